#include "desktop/open_external.h"

#include <filesystem>

#include <QDesktopServices>
#include <QUrl>

#include "desktop/user_folders.h"

namespace ypk {

namespace fs = std::filesystem;

std::function<void(const std::string&)> openExternalHook;

void openExternal(const std::string& target) {
    if (openExternalHook) {
        openExternalHook(target);
        return;
    }
    // The desktop reports a target it cannot open itself.
    (void)QDesktopServices::openUrl(QUrl::fromUserInput(QString::fromStdString(target)));
}

std::string helpFolder() {
    // Beside the program in a build; under share/ypk when installed.
    const fs::path folder = fs::path(executablePath()).parent_path();
    std::error_code error;
    if (!fs::is_directory(folder / "help", error) &&
        fs::is_directory(folder.parent_path() / "share" / "ypk" / "help", error))
        return (folder.parent_path() / "share" / "ypk" / "help").string();
    return (folder / "help").string();
}

void showHelp(const std::string& topic) {
    openExternal((fs::path(helpFolder()) / (topic.empty() ? "index.html" : topic)).string());
}

} // namespace ypk
