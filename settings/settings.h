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
    bool checkAll = checkDefaults().checkAll;           // examine pages at any depth
    std::int32_t checkLevel = checkDefaults().maxLevel; // depth limit when checkAll is false
    bool autoExpand = true;                             // stored preference no code acts on
    bool autoStart = false;                             // start with the desktop session
    bool checkAtStart = false;                          // check the last address at start
    bool autoCheck = false;                             // repeat the check on a timer
    std::int32_t interval = 10;                         // minutes between timed checks
    std::int32_t clearInterval = 21;                    // days after which the history is cleared
    QDateTime lastDay;                                  // start of the history period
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
    std::string password; // plain text; only the settings file holds the scrambled form
    std::int32_t maxThread = checkDefaults().maxReaders; // reader threads per check
    std::string localPath; // folder served for the local check; the home folder by default
    // milliseconds the link walk pauses per page element
    std::int32_t walkDelay = static_cast<std::int32_t>(checkDefaults().walkPause.count());
    // seconds after which a URL without an answer is given up
    std::int32_t giveUp = static_cast<std::int32_t>(
        std::chrono::duration_cast<std::chrono::seconds>(checkDefaults().giveUpAfter).count());
    // requests in flight to one server, and the least milliseconds between two
    std::int32_t hostConnections = checkDefaults().hostLimits.connections;
    std::int32_t hostInterval =
        static_cast<std::int32_t>(checkDefaults().hostLimits.interval.count());
    bool resources = checkDefaults().resources; // also check what pages load
    bool fragments = checkDefaults().fragments; // a link's #name must name a place in its page
    std::string userAgent;     // sent with every request; empty: the program's own name
    bool outsideLinks = false; // a checked folder's symbolic links may lead outside it
    std::string caFile;        // authorities trusted besides the system's (PEM)
    bool insecure = false;     // certificates are not verified (a test site)
    std::int32_t certWarnDays = checkDefaults().certWarnDays; // days before expiry warned of
    // An archive's availability service asked for copies of broken outside
    // pages (BASE?url=ADDRESS); empty: none.
    std::string archive;
    // How sure a suggested fix for a broken link must be, in percent.
    std::int32_t suggestConfidence = 60;
    std::string redirects = "warn"; // a link through redirects: "allow", "warn" or "error"
    std::string robots = "obey";    // the site's robots.txt: "obey" or "ignore"
    bool siteOnly = false;          // nothing outside the site's host is asked
    bool folderSiteOnly = true;     // the same for a folder check
    // Pages that are the site's not-found page answered 200 are broken; a
    // regular expression of a page's own words that say so, besides.
    bool softNotFoundCheck = checkDefaults().lookForSoftNotFound;
    bool sitemap = checkDefaults().sitemap; // the sitemaps' pages are checked too
    std::string softNotFound;
    // Regular expressions of addresses to check whatever excludes them, and
    // of addresses to skip.
    std::vector<std::string> include;
    std::vector<std::string> exclude;
    // Sent to the site's own server: request headers ("Name: value"), the
    // cookies of a Netscape cookie file, a basic login ("name:password").
    std::vector<std::string> headers;
    // The sites the timed checks go through, one line each (site_entry.h);
    // empty: the last address checked, as before there was a list.
    std::vector<std::string> sites;
    // A PostgreSQL database whose sites workers check (postgresql://...),
    // shown read-only beside the list; empty: none.
    std::string sharedDatabase;
    std::string cookieFile;
    std::string siteLogin;
    // Links taken from one page, and MiB read of one page, at most.
    std::int32_t maxLinks = checkDefaults().maxLinksPerPage;
    std::int32_t maxPageSize =
        static_cast<std::int32_t>(checkDefaults().pageReadLimit / (1024 * 1024));
    // seconds before failed links are asked once more; 0: never
    std::int32_t confirmDelay = static_cast<std::int32_t>(
        std::chrono::duration_cast<std::chrono::seconds>(checkDefaults().confirmDelay).count());
    std::int32_t cacheAge = 60; // minutes an outside address that answered 2xx is not asked again
    // The main window's place and size, and its tree's columns (Qt's saved
    // states, base64); empty until the window was closed once.
    std::string windowGeometry;
    std::string treeColumns;

    bool operator==(const Settings&) const = default;
};

// The range of the thread count, which a stored number outside it is
// brought into; every other range is the option table's.
inline constexpr std::int32_t MinThreads = 1;
inline constexpr std::int32_t MaxThreads = 100;

// The options of a check made from settings: readers, depth, politeness,
// what is checked, the give-up time and the proxy; the tick keeps its default.
CheckOptions checkOptionsFrom(const Settings& settings);

// A record holding every default, localPath included (the user's home folder).
Settings defaultSettings();

} // namespace ypk
