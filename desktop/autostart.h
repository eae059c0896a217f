#pragma once

// The entry that starts this program with the user's desktop session (an XDG
// autostart entry). GUI thread only.

#include <optional>
#include <string>

namespace ypk {

// The autostart entry's path (~/.config/autostart/ypk.desktop).
std::string startupEntryPath();

// Writes the autostart entry that starts this executable. Fails with the
// text to show when the entry cannot be written; a folder that cannot be made
// is no failure (nothing is written then).
[[nodiscard]] std::optional<std::string> addToStartup();

// Removes that entry; a missing entry or folder is no failure.
[[nodiscard]] std::optional<std::string> removeFromStartup();

} // namespace ypk
