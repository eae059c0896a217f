/*
 * Finds per-user and program paths from the environment, Qt and the proc file system.
 */
#include "desktop/user_folders.h"

#include <cstdlib>

#include <QDir>

namespace ypk {

namespace fs = std::filesystem;

fs::path configHome() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // A variable that is set but empty counts as not set.
    return xdg && *xdg ? fs::path(xdg) : fs::path(QDir::homePath().toStdString()) / ".config";
}

std::string executablePath() {
    std::error_code error;
    // The kernel keeps this link pointing at the running executable.
    const fs::path exe = fs::read_symlink("/proc/self/exe", error);
    return error ? std::string() : exe.string();
}

std::string tempFolder() {
    return QDir::tempPath().toStdString() + "/";
}

} // namespace ypk
