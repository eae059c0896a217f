#pragma once

// Loading and saving the settings file: the working copy that the options
// dialog shows, its keys and defaults, the history expiry, the address
// history's comma form and the scrambled SMTP password. No widgets, so the
// command line loads its settings with the same code. GUI thread only.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QDateTime>

#include "settings/settings.h"
#include "settings/ini_file.h"

namespace ypk {

// The settings as the options dialog holds them: edits as typed text, check
// boxes as flags, the slider as its number; plus the three values without a
// control.
struct OptionsData {
    // Normal tab
    bool autoStart = false;
    bool checkAtStart = false;
    bool autoCheck = true;
    std::string checkInterval = "10";
    std::string level = "3";
    bool checkAll = true;
    std::string clearInterval = "21";
    int maxThread = 10;       // the slider, 1 to 100
    int hostConnections = 10; // requests in flight to one server, 1 to 100
    int hostInterval = 0;     // least gap between two requests to one server, ms
    bool resources = true;    // also check what pages load
    bool fragments = false;   // check that a link's #name is in its page
    bool autoExpand = true;
    // Proxy tab
    bool autoCheckProxy = true;
    bool useProxy = true;
    std::string proxyAddress = "127.0.0.1";
    std::string proxyPort = "80";
    // Notify tab
    bool emailNotify = false;
    std::string emailTo = "someone@example.com";
    std::string emailFrom = "someone@example.com";
    std::string smtp = "mail.example.com";
    bool needAuth = false;
    std::string username = "someone";
    std::string password; // plain text
    bool onlyOnChange = false;
    int failuresBeforeAlert = 1; // 1 to 100
    // without a control
    QDateTime lastDay; // start of the history period
    std::string lastUrl;
    std::string allUrls; // the address history, comma form
};

// What saving does besides writing the file: the start-up entry. A hook
// returns the text of a failure that ends the save.
struct SaveHooks {
    std::function<std::optional<std::string>()> addToStartup;
    std::function<std::optional<std::string>()> removeFromStartup;
};

// Where config.ini lives: beside the executable when that folder already
// holds one or can be written, else in the user's configuration folder
// ($XDG_CONFIG_HOME or ~/.config) under "ypk".
std::string configFilePath();

// The date-and-time text of lastday ("2026-12-15 08:30:00"; the time is left
// out at midnight), and its reading; nothing when the text is no such date.
std::string formatLastDay(const QDateTime& time);
std::optional<QDateTime> parseLastDay(const std::string& text);

// Reads the file into data (defaults for absent keys), runs the history
// expiry (which writes lastday and allURLs when it fires), sets
// config.localPath and ends with updateSettings. now is the moment of loading.
void loadSettings(OptionsData& data, IniFile& file, Settings& config,
                  const QDateTime& now = QDateTime::currentDateTime());

// Writes data to the file, keys in their order, some only under their
// conditions; updates the start-up entry; ends with updateSettings. Fails at
// the first key that cannot be written, with "Unable to write to <path>",
// and leaves config as it was.
[[nodiscard]] std::optional<std::string>
saveSettings(const OptionsData& data, IniFile& file, Settings& config, const SaveHooks& hooks = {});

// Writes one value; false when the file cannot be written.
[[nodiscard]] bool writeSetting(IniFile& file, const std::string& section, const std::string& key,
                                const std::string& value);

// Highest number of failed checks before a broken link is reported as new.
inline constexpr int MaxFailuresBeforeAlert = 100;

// Copies data into config (all but localPath and lastCheckTime). Numbers are
// read from their text; a text that is no whole number keeps the default.
void updateSettings(const OptionsData& data, Settings& config);

// The maxThread text as a number: "0x.." hexadecimal, anything else that is
// not an integer 10; then brought into 1..100.
int readMaxThread(const std::string& text);

// The 34-character scrambled form of a password, and back. A text that is
// not a scrambled password reads as the empty password.
std::string scramblePassword(const std::string& plain);
std::string unscramblePassword(const std::string& scrambled);

// The address history's comma form: entries with a blank, a control
// character, a quote or a comma are quoted, quotes doubled.
std::string joinHistory(const std::vector<std::string>& entries);
std::vector<std::string> splitHistory(const std::string& text);

} // namespace ypk
