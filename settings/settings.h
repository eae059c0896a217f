#pragma once

// The in-memory record of all user settings. The window's monitor holds the
// one in use and hands copies to whoever edits or reads them.

#include <cstdint>
#include <string>
#include <vector>

#include <QDateTime>

#include "engine/check_options.h"

namespace ypk {

struct Settings {
    bool useProxy = true;       // use proxyAddress:proxyPort for http
    bool autoCheckProxy = true; // use the system's proxy settings; wins over useProxy
    std::string proxyAddress = "127.0.0.1";
    std::int32_t proxyPort = 80;
    bool checkAll = true;            // examine pages at any depth
    std::int32_t checkLevel = 3;     // depth limit when checkAll is false
    bool autoExpand = true;          // stored preference no code acts on
    bool autoStart = false;          // start with the desktop session
    bool checkAtStart = false;       // check the last address at start
    bool autoCheck = false;          // repeat the check on a timer
    std::int32_t interval = 10;      // minutes between timed checks
    std::int32_t clearInterval = 21; // days after which the history is cleared
    QDateTime lastDay;               // start of the history period
    std::string lastUrl;
    std::vector<std::string> history; // addresses checked, sorted without case
    bool emailNotify = false;
    bool onlyOnChange = false;            // mail only when a link broke or was mended
    std::int32_t failuresBeforeAlert = 1; // failed checks in a row before a link counts as new
    bool needAuth = false;
    // Empty until the user gives them; the dialog shows examples as
    // placeholders, never as values that would be sent.
    std::string emailFrom;
    std::string emailTo;
    std::string smtp;          // the server's name; "name:port" in older files
    std::int32_t smtpPort = 0; // 0: the port after the name, else 25
    std::string smtpSecurity;  // "none", "starttls", "tls"; empty: STARTTLS when offered
    // Where the report is posted after a check; empty: nowhere. It may hold
    // a secret token: the file keeps it scrambled, like the password.
    std::string webhookUrl;
    std::string webhookFormat = "json"; // "json", "slack" or "teams"
    std::string username;
    std::string password;        // plain text; only the settings file holds the scrambled form
    std::int32_t maxThread = 10; // reader threads per check
    std::string localPath;       // folder served for the local check; the home folder by default
    std::int32_t walkDelay = 0;  // milliseconds the link walk pauses per page element
    std::int32_t hostConnections = 10; // requests in flight to one server
    std::int32_t hostInterval = 0;     // least milliseconds between two requests to one server
    bool resources = true;             // also check what pages load
    bool fragments = false;            // a link's #name must name a place in its page
    std::string userAgent;             // sent with every request; empty: the program's own name
    bool outsideLinks = false;         // a checked folder's symbolic links may lead outside it
    std::int32_t confirmDelay = 5;     // seconds before failed links are asked once more; 0: never
    std::int32_t cacheAge = 60; // minutes an outside address that answered 2xx is not asked again
    // The main window's place and size, and its tree's columns (Qt's saved
    // states, base64); empty until the window was closed once.
    std::string windowGeometry;
    std::string treeColumns;

    bool operator==(const Settings&) const = default;
};

// The ranges of the numbers; a stored number outside its range reads as
// its default (the thread count is brought into its range instead).
inline constexpr std::int32_t MinThreads = 1;
inline constexpr std::int32_t MaxThreads = 100;
inline constexpr std::int32_t MaxHostInterval = 60000;
inline constexpr std::int32_t MaxFailuresBeforeAlert = 100;
inline constexpr std::int32_t MaxInterval = 10080; // a week, in minutes
inline constexpr std::int32_t MaxLevel = 100;
inline constexpr std::int32_t MaxClearInterval = 3650;
inline constexpr std::int32_t MaxWalkDelay = 10000;
inline constexpr std::int32_t MaxConfirmDelay = 300;
inline constexpr std::int32_t MaxCacheAge = 10080; // a week, in minutes

// The options of a check made from settings: readers, depth, politeness,
// what is checked and the proxy; the timings keep their defaults.
CheckOptions checkOptionsFrom(const Settings& settings);

// A record holding every default, localPath included (the user's home folder).
Settings defaultSettings();

} // namespace ypk
