#pragma once

// The in-memory record of all user settings and its one global instance.
// Written on the GUI thread only and never while a check runs; the check
// engine reads it without a lock.

#include <cstdint>
#include <string>

#include <QDateTime>

#include "engine/check_options.h"

namespace ypk {

struct Settings {
    bool useProxy = true;       // use proxyAddress:proxyPort for http
    bool autoCheckProxy = true; // use the system's proxy settings; wins over useProxy
    std::string proxyAddress = "127.0.0.1";
    std::string proxyPort = "80";
    bool checkAll = true;            // examine pages at any depth
    std::int16_t checkLevel = 3;     // depth limit when checkAll is false
    bool autoExpand = true;          // stored preference no code acts on
    bool autoStart = false;          // start with the desktop session
    bool checkAtStart = false;       // check the last address at start
    bool autoCheck = true;           // repeat the check on a timer
    std::int32_t interval = 10;      // minutes between timed checks
    std::int32_t clearInterval = 21; // days after which the history is cleared
    std::string lastUrl;
    std::string allUrls; // address history, comma text
    bool emailNotify = false;
    bool onlyOnChange = false;            // mail only when a link broke or was mended
    std::int32_t failuresBeforeAlert = 1; // failed checks in a row before a link counts as new
    bool needAuth = false;
    std::string emailFrom = "someone@example.com";
    std::string emailTo = "someone@example.com";
    std::string smtp = "mail.example.com";
    std::string username = "someone";
    std::string password;        // plain text; only the settings file holds the scrambled form
    std::int32_t maxThread = 10; // reader threads per check, 1 to 100
    QDateTime lastCheckTime;     // never stored in the file
    std::string localPath;       // folder served for the local check; the home folder by default
    std::int32_t walkDelay = 0;  // milliseconds the link walk pauses per page element, 0 to 10000
    std::int32_t hostConnections = 10; // requests in flight to one server, 1 to 100
    std::int32_t hostInterval = 0;     // least milliseconds between two requests to one server
    bool resources = true;             // also check what pages load
    bool fragments = false;            // a link's #name must name a place in its page
};

// Highest least gap between two requests to one server, in milliseconds.
inline constexpr std::int32_t MaxHostInterval = 60000;

// Lowest and highest number of reader threads.
inline constexpr std::int32_t MinThreads = 1;
inline constexpr std::int32_t MaxThreads = 100;

// The settings of this run.
extern Settings appSettings;

// The options of a check made from settings: readers, depth and proxy; the
// timings keep their defaults.
CheckOptions checkOptionsFrom(const Settings& settings);

// A record holding every default, localPath included (the user's home folder).
Settings defaultSettings();

} // namespace ypk
