/*
 * Turns settings into the options of one check. defaultSettings gives a starting set, and
 * checkOptionsFrom copies field by field into a CheckOptions, changing units and words into the
 * engine's types on the way. It refuses nothing, so texts that cannot be used have to be caught
 * before, as checkSettingValues does.
 */
#include "settings/settings.h"

#include <QDir>

namespace ypk {

// Only localPath is filled at run time, from the home directory; the other fields keep their
// initial values.
Settings defaultSettings() {
    Settings config;
    config.localPath = QDir::homePath().toStdString();
    return config;
}

CheckOptions checkOptionsFrom(const Settings& settings) {
    CheckOptions options;
    options.maxReaders = settings.maxThread;
    options.checkAll = settings.checkAll;
    options.maxLevel = settings.checkLevel;
    options.walkPause = std::chrono::milliseconds(settings.walkDelay);
    options.hostLimits.connections = settings.hostConnections;
    options.hostLimits.interval = std::chrono::milliseconds(settings.hostInterval);
    options.resources = settings.resources;
    options.fragments = settings.fragments;
    // An empty text leaves the user agent that CheckOptions starts with.
    if (!settings.userAgent.empty())
        options.userAgent = settings.userAgent;
    options.confirmDelay = std::chrono::seconds(settings.confirmDelay);
    options.giveUpAfter = std::chrono::seconds(settings.giveUp);
    options.caFile = settings.caFile;
    options.insecure = settings.insecure;
    options.certWarnDays = settings.certWarnDays;
    options.archiveBase = settings.archive;
    // Any word but allow and error, an empty one included, means Warn.
    options.redirects = settings.redirects == "allow"   ? RedirectRule::Allow
                        : settings.redirects == "error" ? RedirectRule::Error
                                                        : RedirectRule::Warn;
    options.obeyRobots = settings.robots != "ignore";
    options.siteOnly = settings.siteOnly;
    options.lookForSoftNotFound = settings.softNotFoundCheck;
    options.softNotFound = settings.softNotFound;
    options.sitemap = settings.sitemap;
    options.include = settings.include;
    options.exclude = settings.exclude;
    options.headers = settings.headers;
    options.cookieFile = settings.cookieFile;
    options.siteLogin = settings.siteLogin;
    options.maxLinksPerPage = settings.maxLinks;
    // Widened before multiplying, as 2048 MiB would overflow 32 bits.
    options.pageReadLimit = std::int64_t{settings.maxPageSize} * 1024 * 1024;
    // autoCheckProxy is asked first and so wins over useProxy. proxyText is filled only in the
    // last case, where "gate" and 8080 make it end in "gate:8080".
    if (settings.autoCheckProxy) {
        options.proxyAccess = ProxyAccess::Preconfig;
    } else if (!settings.useProxy) {
        options.proxyAccess = ProxyAccess::Direct;
    } else {
        options.proxyAccess = ProxyAccess::Proxy;
        options.proxyText =
            "http=http://" + settings.proxyAddress + ":" + std::to_string(settings.proxyPort);
    }
    return options;
}

} // namespace ypk
