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
struct TOptionsData {
    // Normal tab
    bool AutoStart = false;
    bool CheckAtStart = false;
    bool AutoCheck = true;
    std::string CheckInterval = "10";
    std::string Level = "3";
    bool CheckAll = true;
    std::string ClearInterval = "21";
    int MaxThread = 10; // the slider, 1 to 100
    bool AutoExpand = true;
    // Proxy tab
    bool AutoCheckProxy = true;
    bool UseProxy = true;
    std::string ProxyAddress = "127.0.0.1";
    std::string ProxyPort = "80";
    // Notify tab
    bool EmailNotify = false;
    std::string EmailTo = "someone@example.com";
    std::string EmailFrom = "someone@example.com";
    std::string Smtp = "mail.example.com";
    bool NeedAuth = false;
    std::string Username = "someone";
    std::string Password; // plain text
    // without a control
    QDateTime LastDay; // start of the history period
    std::string LastUrl;
    std::string AllURLs; // the address history, comma form
};

// What saving does besides writing the file: the start-up entry.
struct TSaveHooks {
    std::function<bool()> AddToStartup;
    std::function<bool()> RemoveFromStartup;
};

// Where config.ini lives: beside the executable when that folder already
// holds one or can be written, else in the user's configuration folder
// ($XDG_CONFIG_HOME or ~/.config) under "ypk".
std::string ConfigFilePath();

// The date-and-time text of lastday ("2026-12-15 08:30:00"; the time is left
// out at midnight), and its reading; nothing when the text is no such date.
std::string FormatLastDay(const QDateTime& time);
std::optional<QDateTime> ParseLastDay(const std::string& text);

// Reads the file into data (defaults for absent keys), runs the history
// expiry (which writes lastday and allURLs when it fires), sets
// config.LocalPath and ends with UpdateConfig. now is the moment of loading.
void LoadSettings(TOptionsData& data, TIniFile& file, TConfig& config,
                  const QDateTime& now = QDateTime::currentDateTime());

// Writes data to the file, keys in their order, some only under their
// conditions; updates the start-up entry; ends with UpdateConfig. Fails at
// the first key that cannot be written, with "Unable to write to <path>",
// and leaves config as it was.
[[nodiscard]] std::optional<std::string> SaveSettings(const TOptionsData& data, TIniFile& file,
                                                      TConfig& config,
                                                      const TSaveHooks& hooks = {});

// Writes one value; false when the file cannot be written.
[[nodiscard]] bool WriteSetting(TIniFile& file, const std::string& section, const std::string& key,
                                const std::string& value);

// Copies data into config (all but LocalPath and LastCheckTime). Numbers are
// read from their text; a text that is no whole number keeps the default.
void UpdateConfig(const TOptionsData& data, TConfig& config);

// The maxThread text as a number: "0x.." hexadecimal, anything else that is
// not an integer 10; then brought into 1..100.
int ReadMaxThread(const std::string& text);

// The 34-character scrambled form of a password, and back. A text that is
// not a scrambled password reads as the empty password.
std::string ScramblePass(const std::string& plain);
std::string UnscramblePass(const std::string& scrambled);

// The address history's comma form: entries with a blank, a control
// character, a quote or a comma are quoted, quotes doubled.
std::string JoinHistory(const std::vector<std::string>& entries);
std::vector<std::string> SplitHistory(const std::string& text);

} // namespace ypk
