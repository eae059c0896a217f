#include "ui/message_boxes.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>

#include <jpeglib.h>

#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QImage>
#include <QMessageBox>
#include <QNetworkInterface>
#include <QUrl>

#include "settings/ini_file.h"

namespace ypk {

namespace {

namespace fs = std::filesystem;

std::deque<bool>& Answers() {
    static std::deque<bool> answers;
    return answers;
}

std::vector<ShownBox>& ShownBoxes() {
    static std::vector<ShownBox> shown;
    return shown;
}

// Shows a box, or answers it from the seam. Returns true for Yes or OK.
bool Box(QMessageBox::Icon icon, const char* caption, const std::string& text,
         QMessageBox::StandardButtons buttons) {
    if (MessageBoxAnswers::hasAnswer() || MessageBoxAnswers::unattended()) {
        MessageBoxAnswers::record(caption, text);
        return MessageBoxAnswers::hasAnswer() && MessageBoxAnswers::takeAnswer();
    }
    QMessageBox box(icon, QString::fromUtf8(caption), QString::fromStdString(text), buttons);
    const int answer = box.exec();
    return answer == QMessageBox::Yes || answer == QMessageBox::Ok;
}

fs::path ConfigHome() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    return xdg && *xdg ? fs::path(xdg) : fs::path(QDir::homePath().toStdString()) / ".config";
}

std::string ExecutablePath() {
    std::error_code error;
    const fs::path exe = fs::read_symlink("/proc/self/exe", error);
    return error ? std::string() : exe.string();
}

struct JpegError : jpeg_error_mgr {
    char message[JMSG_LENGTH_MAX] = {};
};

[[noreturn]] void ThrowJpegError(j_common_ptr info) {
    auto* error = static_cast<JpegError*>(info->err);
    (*info->err->format_message)(info, error->message);
    throw std::runtime_error(std::string("JPEG encoding failed: ") + error->message);
}

} // namespace

namespace {
bool g_unattended = false;
}

void MessageBoxAnswers::setUnattended(bool unattended) {
    g_unattended = unattended;
}
bool MessageBoxAnswers::unattended() {
    return g_unattended;
}
void MessageBoxAnswers::setNextAnswer(bool yes) {
    Answers().push_back(yes);
}
bool MessageBoxAnswers::hasAnswer() {
    return !Answers().empty();
}
bool MessageBoxAnswers::takeAnswer() {
    const bool answer = Answers().front();
    Answers().pop_front();
    return answer;
}
void MessageBoxAnswers::record(const std::string& caption, const std::string& text) {
    ShownBoxes().push_back({caption, text});
}
const std::vector<ShownBox>& MessageBoxAnswers::shown() {
    return ShownBoxes();
}
void MessageBoxAnswers::clear() {
    Answers().clear();
    ShownBoxes().clear();
}

void showInformation(const std::string& text) {
    Box(QMessageBox::Information, InformationCaption, text, QMessageBox::Ok);
}

void showWarning(const std::string& text) {
    Box(QMessageBox::Warning, WarningCaption, text, QMessageBox::Ok);
}

void showError(const std::string& text) {
    Box(QMessageBox::Critical, ErrorCaption, text, QMessageBox::Ok);
}

bool askYesNo(const std::string& text) {
    return Box(QMessageBox::Question, ConfirmCaption, text, QMessageBox::Yes | QMessageBox::No);
}

namespace {
std::deque<std::optional<std::string>>& FileAnswers() {
    static std::deque<std::optional<std::string>> answers;
    return answers;
}
} // namespace

void FileDialogAnswers::setNextAnswer(std::optional<std::string> fileName) {
    FileAnswers().push_back(std::move(fileName));
}
bool FileDialogAnswers::hasAnswer() {
    return !FileAnswers().empty();
}
std::optional<std::string> FileDialogAnswers::takeAnswer() {
    std::optional<std::string> answer = FileAnswers().front();
    FileAnswers().pop_front();
    return answer;
}

std::optional<std::string> askSaveFileName(const std::string& proposed,
                                           const std::string& extension,
                                           const std::string& filter) {
    if (FileDialogAnswers::hasAnswer())
        return FileDialogAnswers::takeAnswer();
    if (MessageBoxAnswers::unattended())
        return std::nullopt;
    QFileDialog dialog;
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(QString::fromStdString(extension));
    dialog.setNameFilter(QString::fromStdString(filter));
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    dialog.selectFile(QString::fromStdString(proposed));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().front().toStdString();
}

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
    return (fs::path(ExecutablePath()).parent_path() / "help").string();
}

void showHelp(const std::string& topic) {
    openExternal((fs::path(helpFolder()) / (topic.empty() ? "index.html" : topic)).string());
}

bool setOnlineMode() {
    std::error_code error;
    fs::create_directories(ConfigHome() / "ypk", error);
    IniFile store((ConfigHome() / "ypk" / "internet.ini").string());
    return store.write("Internet Settings", "GlobalUserOffline", "0");
}

std::string startupEntryPath() {
    return (ConfigHome() / "autostart" / "ypk.desktop").string();
}

bool addToStartup() {
    std::error_code error;
    fs::create_directories(ConfigHome() / "autostart", error);
    if (error)
        return false;
    const std::string path = startupEntryPath();
    std::ofstream out(path + ".new", std::ios::trunc);
    if (!out)
        return false;
    out << "[Desktop Entry]\nType=Application\nName=Zelmo Website Monitor\n"
        << "Exec=\"" << ExecutablePath() << "\"\nX-GNOME-Autostart-enabled=true\n";
    out.close();
    if (!out || std::rename((path + ".new").c_str(), path.c_str()) != 0)
        throw std::runtime_error("Failed to set data for 'ZelmoWebsiteMonitor'");
    return true;
}

bool removeFromStartup() {
    std::error_code error;
    if (!fs::is_directory(ConfigHome() / "autostart", error)) {
        fs::create_directories(ConfigHome() / "autostart", error);
        if (error)
            return false;
    }
    fs::remove(startupEntryPath(), error);
    return true;
}

void convertToJpeg(const std::string& source, const std::string& dest) {
    QImage picture;
    if (!picture.load(QString::fromStdString(source)))
        throw std::runtime_error("Cannot read the picture " + source);
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);

    const std::string temporary = dest + ".new";
    std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(temporary.c_str(), "wb"),
                                                            &std::fclose);
    if (!file)
        throw std::runtime_error("Cannot write " + dest);

    jpeg_compress_struct info{};
    JpegError error;
    info.err = jpeg_std_error(&error);
    error.error_exit = ThrowJpegError;
    std::unique_ptr<jpeg_compress_struct, decltype(&jpeg_destroy_compress)> guard(
        &info, &jpeg_destroy_compress);
    try {
        jpeg_create_compress(&info);
        jpeg_stdio_dest(&info, file.get());
        info.image_width = static_cast<JDIMENSION>(rgb.width());
        info.image_height = static_cast<JDIMENSION>(rgb.height());
        info.input_components = 3;
        info.in_color_space = JCS_RGB;
        jpeg_set_defaults(&info);
        jpeg_set_quality(&info, 90, TRUE);
        jpeg_start_compress(&info, TRUE);
        while (info.next_scanline < info.image_height) {
            JSAMPROW row =
                const_cast<JSAMPROW>(rgb.constScanLine(static_cast<int>(info.next_scanline)));
            jpeg_write_scanlines(&info, &row, 1);
        }
        jpeg_finish_compress(&info);
    } catch (...) {
        file.reset();
        std::remove(temporary.c_str());
        throw;
    }
    const bool written = std::fflush(file.get()) == 0 && !std::ferror(file.get());
    file.reset();
    if (!written || std::rename(temporary.c_str(), dest.c_str()) != 0) {
        std::remove(temporary.c_str());
        throw std::runtime_error("Cannot write " + dest);
    }
    std::remove(source.c_str());
}

std::string tempFolder() {
    return QDir::tempPath().toStdString() + "/";
}

bool isConnected() {
    for (const QNetworkInterface& face : QNetworkInterface::allInterfaces()) {
        const auto flags = face.flags();
        if (!flags.testFlag(QNetworkInterface::IsUp) ||
            !flags.testFlag(QNetworkInterface::IsRunning) ||
            flags.testFlag(QNetworkInterface::IsLoopBack))
            continue;
        if (!face.addressEntries().isEmpty())
            return true;
    }
    return false;
}

} // namespace ypk
