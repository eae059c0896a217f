/*
 * Shows the program's message boxes, asks for files and folders, and writes CSV text to a file the
 * user picks. A box or dialog opens a window only when no prepared answer is queued and the
 * unattended flag is off. The answer queues, the recorded boxes and the last save folder live in
 * function-local statics, so they last as long as the program. exportCsv() joins the parts:
 * saveFolder() gives the starting folder, askSaveFileName() the target, rememberSaveFolder() keeps
 * its folder, and showError() reports a failed write.
 */
#include "ui/message_boxes.h"

#include <QDir>
#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QSaveFile>
#include <QStandardPaths>

namespace ypk {

namespace {

// First in, first out: setNextAnswer() appends and takeAnswer() removes from the front, so several
// boxes are answered in the order in which their answers were queued.
std::deque<bool>& answers() {
    static std::deque<bool> answers;
    return answers;
}

// Empty until rememberSaveFolder() runs for the first time; it is not stored between runs.
QString& lastSaveFolder() {
    static QString folder;
    return folder;
}

std::vector<ShownBox>& shownBoxes() {
    static std::vector<ShownBox> shown;
    return shown;
}

// Shows a box, or answers it from the seam. Returns true for Yes or OK.
bool showBox(QMessageBox::Icon icon, const char* caption, const std::string& text,
             QMessageBox::StandardButtons buttons) {
    // The box is recorded before an answer is taken, so it is listed even when the queue is empty.
    // In that unattended case the && stops at hasAnswer() and gives false, and takeAnswer() is not
    // reached.
    if (MessageBoxAnswers::hasAnswer() || MessageBoxAnswers::unattended()) {
        MessageBoxAnswers::record(caption, text);
        return MessageBoxAnswers::hasAnswer() && MessageBoxAnswers::takeAnswer();
    }
    QMessageBox box(icon, QString::fromUtf8(caption), QString::fromStdString(text), buttons);
    const int answer = box.exec();
    // Closing the box by other means, such as Escape on a question, counts as No.
    return answer == QMessageBox::Yes || answer == QMessageBox::Ok;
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
    answers().push_back(yes);
}
bool MessageBoxAnswers::hasAnswer() {
    return !answers().empty();
}
// Call only after hasAnswer() gave true: front() of an empty deque is undefined behaviour.
bool MessageBoxAnswers::takeAnswer() {
    const bool answer = answers().front();
    answers().pop_front();
    return answer;
}
void MessageBoxAnswers::record(const std::string& caption, const std::string& text) {
    shownBoxes().push_back({caption, text});
}
const std::vector<ShownBox>& MessageBoxAnswers::shown() {
    return shownBoxes();
}
// Leaves the unattended flag and the queues of the file and folder dialogs as they are.
void MessageBoxAnswers::clear() {
    answers().clear();
    shownBoxes().clear();
}

// The result is dropped, but a queued answer is still used up. A test that queues answers for
// questions must count these OK boxes too.
void showInformation(const std::string& text) {
    showBox(QMessageBox::Information, InformationCaption, text, QMessageBox::Ok);
}

void showWarning(const std::string& text) {
    showBox(QMessageBox::Warning, WarningCaption, text, QMessageBox::Ok);
}

void showError(const std::string& text) {
    showBox(QMessageBox::Critical, ErrorCaption, text, QMessageBox::Ok);
}

bool askYesNo(const std::string& text) {
    return showBox(QMessageBox::Question, ConfirmCaption, text, QMessageBox::Yes | QMessageBox::No);
}

bool askChoice(const std::string& text, const std::string& yes, const std::string& no) {
    if (MessageBoxAnswers::hasAnswer() || MessageBoxAnswers::unattended()) {
        MessageBoxAnswers::record(ConfirmCaption, text);
        return MessageBoxAnswers::hasAnswer() && MessageBoxAnswers::takeAnswer();
    }
    QMessageBox box(QMessageBox::Question, ConfirmCaption, QString::fromStdString(text));
    QPushButton* accept = box.addButton(QString::fromStdString(yes), QMessageBox::AcceptRole);
    box.addButton(QString::fromStdString(no), QMessageBox::RejectRole);
    box.exec();
    // With buttons added by hand the result of exec() is no standard button, so the clicked button
    // itself is compared.
    return box.clickedButton() == accept;
}

namespace {
std::deque<std::optional<std::string>>& fileAnswers() {
    static std::deque<std::optional<std::string>> answers;
    return answers;
}

std::deque<std::optional<std::string>>& folderAnswers() {
    static std::deque<std::optional<std::string>> answers;
    return answers;
}

std::string& proposedName() {
    static std::string name;
    return name;
}
} // namespace

const std::string& FileDialogAnswers::lastProposed() {
    return proposedName();
}

void FileDialogAnswers::setNextAnswer(std::optional<std::string> fileName) {
    fileAnswers().push_back(std::move(fileName));
}
bool FileDialogAnswers::hasAnswer() {
    return !fileAnswers().empty();
}
// The optional carries a cancel: a queued nullopt plays a user who cancels, which differs from an
// empty queue.
std::optional<std::string> FileDialogAnswers::takeAnswer() {
    std::optional<std::string> answer = fileAnswers().front();
    fileAnswers().pop_front();
    return answer;
}

std::optional<std::string> askSaveFileName(const std::string& proposed,
                                           const std::string& extension,
                                           const std::string& filter) {
    // Kept before any return, so lastProposed() is right for prepared answers and unattended runs
    // as well.
    proposedName() = proposed;
    if (FileDialogAnswers::hasAnswer())
        return FileDialogAnswers::takeAnswer();
    if (MessageBoxAnswers::unattended())
        return std::nullopt;
    QFileDialog dialog(QApplication::activeModalWidget() ? QApplication::activeModalWidget()
                                                         : QApplication::activeWindow());
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // Added when the typed name has no extension: with "csv", links becomes links.csv.
    dialog.setDefaultSuffix(QString::fromStdString(extension));
    dialog.setNameFilter(QString::fromStdString(filter));
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    dialog.selectFile(QString::fromStdString(proposed));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().front().toStdString();
}

void FolderDialogAnswers::setNextAnswer(std::optional<std::string> folder) {
    folderAnswers().push_back(std::move(folder));
}
bool FolderDialogAnswers::hasAnswer() {
    return !folderAnswers().empty();
}
std::optional<std::string> FolderDialogAnswers::takeAnswer() {
    std::optional<std::string> answer = folderAnswers().front();
    folderAnswers().pop_front();
    return answer;
}

std::optional<std::string> askFolder(const std::string& current) {
    if (FolderDialogAnswers::hasAnswer())
        return FolderDialogAnswers::takeAnswer();
    if (MessageBoxAnswers::unattended())
        return std::nullopt;
    const QString folder =
        QFileDialog::getExistingDirectory(nullptr, "Local Check", QString::fromStdString(current));
    if (folder.isEmpty())
        return std::nullopt;
    return folder.toStdString();
}

std::string saveFolder() {
    QString folder = lastSaveFolder();
    // Tested at each call, because the remembered folder may have been removed since the last
    // save.
    if (folder.isEmpty() || !QDir(folder).exists()) {
        folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        if (folder.isEmpty() || !QDir(folder).exists())
            folder = QDir::homePath();
    }
    return folder.toStdString();
}

void rememberSaveFolder(const std::string& savedFile) {
    // Only the folder part is kept: /tmp/out/links.csv gives /tmp/out.
    lastSaveFolder() = QFileInfo(QString::fromStdString(savedFile)).absolutePath();
}

void exportCsv(const std::string& name, const std::string& csv) {
    const std::optional<std::string> target =
        askSaveFileName(QDir(QString::fromStdString(saveFolder()))
                            .filePath(QString::fromStdString(name))
                            .toStdString(),
                        "csv", "CSV File (*.csv)");
    if (!target)
        return;
    rememberSaveFolder(*target);
    QSaveFile file(QString::fromStdString(*target));
    // QSaveFile writes to a temporary file and commit() puts it in the target's place. When open()
    // or write() fails, the || chain skips commit(), and an existing target keeps its old content.
    // A short write counts as a failure too.
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(csv.data(), static_cast<qint64>(csv.size())) !=
            static_cast<qint64>(csv.size()) ||
        !file.commit())
        showError("Unable to write to " + *target);
}

} // namespace ypk
