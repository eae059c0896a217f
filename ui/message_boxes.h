#pragma once

// Message boxes and the save-file dialog, with the answers tests give in
// advance instead of a person. GUI thread only.

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ypk {

// The captions of the message boxes.
inline constexpr const char* InformationCaption = "Information";
inline constexpr const char* WarningCaption = "Warning";
inline constexpr const char* ConfirmCaption = "Confirm";
inline constexpr const char* ErrorCaption = "Error";

// The seam through which tests answer message boxes instead of a person: a
// box shown while answers are queued takes the next one and is recorded,
// and no window appears.
struct ShownBox {
    std::string caption;
    std::string text;
};
class MessageBoxAnswers {
public:
    static void setNextAnswer(bool yes);
    static bool hasAnswer();
    static bool takeAnswer();
    static void record(const std::string& caption, const std::string& text);
    // Unattended (tests): a box without a queued answer is recorded and
    // answered No instead of waiting for a person.
    static void setUnattended(bool unattended);
    static bool unattended();
    // Boxes shown through the seam since the last Clear.
    static const std::vector<ShownBox>& shown();
    static void clear();
};

// The text, caption "Information", an OK button.
void showInformation(const std::string& text);
// The text, caption "Warning", an OK button.
void showWarning(const std::string& text);
// The text, caption "Error", an OK button.
void showError(const std::string& text);
// The text, caption "Confirm", Yes and No; true exactly when Yes was chosen.
bool askYesNo(const std::string& text);

// The text, caption "Confirm", a button yes and a button no; true exactly
// when yes was chosen. Tests answer it like askYesNo.
bool askChoice(const std::string& text, const std::string& yes, const std::string& no);

// Asks for the name of a file to save, proposing proposed, with the default
// extension and one filter ("HTML File (*.htm)"); the caller asks before
// overwriting. Nothing when the user cancels. Tests answer it in advance.
std::optional<std::string> askSaveFileName(const std::string& proposed,
                                           const std::string& extension, const std::string& filter);
// Where a save dialog starts: the folder of the last file saved, else
// Documents, else the home folder; always one that exists.
std::string saveFolder();
// Remembers the folder of a file the user chose to save.
void rememberSaveFolder(const std::string& savedFile);

// Asks where to save a CSV file, proposing name in saveFolder(), and writes
// csv there whole or not at all; a failure is shown. Nothing when the user
// cancels.
void exportCsv(const std::string& name, const std::string& csv);

// Asks for a folder, starting at current; nothing when the user cancels.
// Tests answer it in advance.
std::optional<std::string> askFolder(const std::string& current);
class FolderDialogAnswers {
public:
    static void setNextAnswer(std::optional<std::string> folder);
    static bool hasAnswer();
    static std::optional<std::string> takeAnswer();
};

class FileDialogAnswers {
public:
    // The name the last question proposed, folder included.
    static const std::string& lastProposed();
    static void setNextAnswer(std::optional<std::string> fileName);
    static bool hasAnswer();
    static std::optional<std::string> takeAnswer();
};

} // namespace ypk
