#pragma once

// The entry that starts this program with the user's desktop session (an XDG
// autostart entry). GUI thread only.

#include <string>

#include "engine/result.h"

namespace ypk {

// The autostart entry's path (~/.config/autostart/ypk.desktop).
std::string startupEntryPath();

// Writes the autostart entry that starts this executable. Fails with the
// text to show when the entry cannot be written; a folder that cannot be made
// is no failure (nothing is written then).
Result<> addToStartup();

// Removes that entry; a missing entry or folder is no failure.
Result<> removeFromStartup();

} // namespace ypk
