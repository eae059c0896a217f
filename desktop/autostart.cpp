/*
 * Adds or removes the desktop file that starts this program with the user's session. Both
 * operations work on the path from startupEntryPath, and adding writes a neighbouring ".new" file
 * first and renames it over the entry.
 */
#include "desktop/autostart.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "desktop/user_folders.h"

namespace ypk {

namespace fs = std::filesystem;

std::string startupEntryPath() {
    return (configHome() / "autostart" / "ypk.desktop").string();
}

Result<> addToStartup() {
    std::error_code error;
    fs::create_directories(configHome() / "autostart", error);
    if (error)
        return done();
    const std::string path = startupEntryPath();
    std::ofstream out(path + ".new", std::ios::trunc);
    if (!out)
        return done();
    out << "[Desktop Entry]\nType=Application\nName=Zelmo Website Monitor\n"
        << "Exec=\"" << executablePath() << "\"\nX-GNOME-Autostart-enabled=true\n";
    // Closing flushes the buffer, so a write error shows in the stream state before the rename; a
    // half-written file never replaces a good entry.
    out.close();
    if (!out || std::rename((path + ".new").c_str(), path.c_str()) != 0)
        return failure("Failed to set data for 'ZelmoWebsiteMonitor'");
    return done();
}

Result<> removeFromStartup() {
    std::error_code error;
    if (!fs::is_directory(configHome() / "autostart", error)) {
        fs::create_directories(configHome() / "autostart", error);
        if (error)
            return done();
    }
    // The error_code overload keeps a failed removal from throwing.
    fs::remove(startupEntryPath(), error);
    return done();
}

} // namespace ypk
