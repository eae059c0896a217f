#pragma once

// The per-user work-offline value, kept in ~/.config/ypk/internet.ini. GUI
// thread only.

namespace ypk {

// Sets the work-offline value to 0; false when it cannot be written.
bool setOnlineMode();

} // namespace ypk
