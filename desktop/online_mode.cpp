/*
 * Writes the value into an INI file below configHome, creating the folder first; success is judged
 * by the write alone.
 */
#include "desktop/online_mode.h"

#include <filesystem>

#include "desktop/user_folders.h"
#include "settings/ini_file.h"

namespace ypk {

bool setOnlineMode() {
    std::error_code error;
    std::filesystem::create_directories(configHome() / "ypk", error);
    IniFile store((configHome() / "ypk" / "internet.ini").string());
    return store.write("Internet Settings", "GlobalUserOffline", "0");
}

} // namespace ypk
