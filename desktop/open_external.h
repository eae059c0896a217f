#pragma once

// Opening files, addresses and the help pages with the desktop's default
// programs. GUI thread only.

#include <functional>
#include <string>

namespace ypk {

// Receives what openExternal would open; tests set it, nothing else does.
extern std::function<void(const std::string&)> openExternalHook;

// Opens a file path or an address with the desktop's default program.
void openExternal(const std::string& target);

// The help folder beside the executable.
std::string helpFolder();

// Opens a page of the help shipped beside the executable ("help/" + topic,
// index.html for an empty topic).
void showHelp(const std::string& topic);

} // namespace ypk
