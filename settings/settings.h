#pragma once

// The in-memory record of all user settings and its one global instance.
// Written on the GUI thread only and never while a check runs; the check
// engine reads it without a lock.

#include <cstdint>
#include <string>

#include <QDateTime>

namespace ypk {

struct TConfig {
    bool UseProxy = true;       // use ProxyAddress:ProxyPort for http
    bool AutoCheckProxy = true; // use the system's proxy settings; wins over UseProxy
    std::string ProxyAddress = "127.0.0.1";
    std::string ProxyPort = "80";
    bool CheckAll = true;            // examine pages at any depth
    std::int16_t CheckLevel = 3;     // depth limit when CheckAll is false
    bool AutoExpand = true;          // stored preference no code acts on
    bool AutoStart = false;          // start with the desktop session
    bool CheckAtStart = false;       // check the last address at start
    bool AutoCheck = true;           // repeat the check on a timer
    std::int32_t Interval = 10;      // minutes between timed checks
    std::int32_t ClearInterval = 21; // days after which the history is cleared
    std::string LastUrl;
    std::string AllURLs; // address history, comma text
    bool EmailNotify = false;
    bool NeedAuth = false;
    std::string EmailFrom = "someone@example.com";
    std::string EmailTo = "someone@example.com";
    std::string Smtp = "mail.example.com";
    std::string Username = "someone";
    std::string Password;        // plain text; only the settings file holds the scrambled form
    std::int32_t MaxThread = 10; // reader threads per check, 1 to 100
    QDateTime LastCheckTime;     // never stored in the file
    std::string LocalPath;       // folder served for the local check; the home folder by default
};

// Lowest and highest number of reader threads.
inline constexpr std::int32_t MinThreads = 1;
inline constexpr std::int32_t MaxThreads = 100;

// The settings of this run.
extern TConfig Config;

// A record holding every default, LocalPath included (the user's home folder).
TConfig DefaultConfig();

} // namespace ypk
