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

std::vector<TShownBox>& ShownBoxes() {
    static std::vector<TShownBox> shown;
    return shown;
}

// Shows a box, or answers it from the seam. Returns true for Yes or OK.
bool Box(QMessageBox::Icon icon, const char* caption, const std::string& text,
         QMessageBox::StandardButtons buttons) {
    if (TMessageBoxSeam::HasAnswer() || TMessageBoxSeam::Unattended()) {
        TMessageBoxSeam::Record(caption, text);
        return TMessageBoxSeam::HasAnswer() && TMessageBoxSeam::TakeAnswer();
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

void TMessageBoxSeam::SetUnattended(bool unattended) {
    g_unattended = unattended;
}
bool TMessageBoxSeam::Unattended() {
    return g_unattended;
}
void TMessageBoxSeam::SetNextAnswer(bool yes) {
    Answers().push_back(yes);
}
bool TMessageBoxSeam::HasAnswer() {
    return !Answers().empty();
}
bool TMessageBoxSeam::TakeAnswer() {
    const bool answer = Answers().front();
    Answers().pop_front();
    return answer;
}
void TMessageBoxSeam::Record(const std::string& caption, const std::string& text) {
    ShownBoxes().push_back({caption, text});
}
const std::vector<TShownBox>& TMessageBoxSeam::Shown() {
    return ShownBoxes();
}
void TMessageBoxSeam::Clear() {
    Answers().clear();
    ShownBoxes().clear();
}

void ShowInformation(const std::string& text) {
    Box(QMessageBox::Information, InformationCaption, text, QMessageBox::Ok);
}

void ShowWarning(const std::string& text) {
    Box(QMessageBox::Warning, WarningCaption, text, QMessageBox::Ok);
}

void ShowError(const std::string& text) {
    Box(QMessageBox::Critical, ErrorCaption, text, QMessageBox::Ok);
}

bool AskYesNo(const std::string& text) {
    return Box(QMessageBox::Question, ConfirmCaption, text, QMessageBox::Yes | QMessageBox::No);
}

namespace {
std::deque<std::optional<std::string>>& FileAnswers() {
    static std::deque<std::optional<std::string>> answers;
    return answers;
}
} // namespace

void TFileDialogSeam::SetNextAnswer(std::optional<std::string> fileName) {
    FileAnswers().push_back(std::move(fileName));
}
bool TFileDialogSeam::HasAnswer() {
    return !FileAnswers().empty();
}
std::optional<std::string> TFileDialogSeam::TakeAnswer() {
    std::optional<std::string> answer = FileAnswers().front();
    FileAnswers().pop_front();
    return answer;
}

std::optional<std::string> AskSaveFileName(const std::string& proposed,
                                           const std::string& extension,
                                           const std::string& filter) {
    if (TFileDialogSeam::HasAnswer())
        return TFileDialogSeam::TakeAnswer();
    if (TMessageBoxSeam::Unattended())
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

std::function<void(const std::string&)> ShellOpenHook;

void ShellOpen(const std::string& target) {
    if (ShellOpenHook) {
        ShellOpenHook(target);
        return;
    }
    // The desktop reports a target it cannot open itself.
    (void)QDesktopServices::openUrl(QUrl::fromUserInput(QString::fromStdString(target)));
}

std::string HelpFolder() {
    return (fs::path(ExecutablePath()).parent_path() / "help").string();
}

void ShowHelp(const std::string& topic) {
    ShellOpen((fs::path(HelpFolder()) / (topic.empty() ? "index.html" : topic)).string());
}

bool SetOnlineMode() {
    std::error_code error;
    fs::create_directories(ConfigHome() / "ypk", error);
    TIniFile store((ConfigHome() / "ypk" / "internet.ini").string());
    return store.Write("Internet Settings", "GlobalUserOffline", "0");
}

std::string StartupEntryPath() {
    return (ConfigHome() / "autostart" / "ypk.desktop").string();
}

bool AddToStartup() {
    std::error_code error;
    fs::create_directories(ConfigHome() / "autostart", error);
    if (error)
        return false;
    const std::string path = StartupEntryPath();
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

bool RemoveFromStartup() {
    std::error_code error;
    if (!fs::is_directory(ConfigHome() / "autostart", error)) {
        fs::create_directories(ConfigHome() / "autostart", error);
        if (error)
            return false;
    }
    fs::remove(StartupEntryPath(), error);
    return true;
}

void ConvertToJpeg(const std::string& source, const std::string& dest) {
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

std::string GetTempFolder() {
    return QDir::tempPath().toStdString() + "/";
}

bool IsConnected() {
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
