#pragma once

// Where this program and the user's per-user files are. Any thread.

#include <filesystem>
#include <string>

namespace ypk {

// $XDG_CONFIG_HOME, or ~/.config when it is not set.
std::filesystem::path configHome();

// The full path of the running executable; empty when it cannot be read.
std::string executablePath();

// The temporary folder, ending in "/".
std::string tempFolder();

} // namespace ypk
