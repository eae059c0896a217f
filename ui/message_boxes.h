#pragma once

// Small desktop helpers: message boxes, opening files and addresses, help,
// the work-offline value, the start-up entry, JPEG conversion, the temporary
// folder and the connected state. GUI thread only.

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ypk {

// The captions of the message boxes.
inline constexpr const char* InformationCaption = "Information";
inline constexpr const char* WarningCaption = "Warning";
inline constexpr const char* ConfirmCaption = "确认信息";
inline constexpr const char* ErrorCaption = "Error";

// The seam through which tests answer message boxes instead of a person: a
// box shown while answers are queued takes the next one and is recorded,
// and no window appears.
struct ShownBox {
    std::string Caption;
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
// The text, caption "确认信息", Yes and No; true exactly when Yes was chosen.
bool askYesNo(const std::string& text);

// Asks for the name of a file to save, proposing proposed, with the default
// extension and one filter ("HTML File (*.htm)"); no question before
// overwriting. Nothing when the user cancels. Tests answer it in advance.
std::optional<std::string> askSaveFileName(const std::string& proposed,
                                           const std::string& extension, const std::string& filter);
class FileDialogAnswers {
public:
    static void setNextAnswer(std::optional<std::string> fileName);
    static bool hasAnswer();
    static std::optional<std::string> takeAnswer();
};

// Receives what openExternal would open; tests set it, nothing else does.
extern std::function<void(const std::string&)> openExternalHook;

// Opens a file path or an address with the desktop's default program.
void openExternal(const std::string& target);
// Opens a page of the help shipped beside the executable ("help/" + topic,
// index.html for an empty topic).
void showHelp(const std::string& topic);
// The help folder beside the executable.
std::string helpFolder();

// Sets the per-user work-offline value to 0; true when it was written.
bool setOnlineMode();
// Writes the autostart entry that starts this executable with the desktop
// session; true when its folder could be used.
bool addToStartup();
// Removes that entry (a missing entry is no error); true when its folder
// could be used.
bool removeFromStartup();
// The autostart entry's path.
std::string startupEntryPath();

// Writes source (a picture, its format from its extension) to dest as a
// baseline colour JPEG of quality 90, then deletes source. Throws
// std::runtime_error when the picture cannot be read or dest written; then
// source stays and dest is not written.
void convertToJpeg(const std::string& source, const std::string& dest);

// The temporary folder, ending in "/".
std::string tempFolder();

// True when a network interface other than loopback is up with an address.
bool isConnected();

} // namespace ypk
