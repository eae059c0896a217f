#pragma once

// What one check is told when it starts: how many readers, how deep, which
// proxy and how long to wait. The settings record builds it for the windows;
// the command line and the tests fill it directly.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/http_client.h"

namespace ypk {

// What a link that answers through redirects is: fine and not told (Allow),
// fine and listed (Warn), or broken (Error).
enum class RedirectRule { Allow, Warn, Error };

struct CheckOptions {
    int maxReaders = 10;  // reader threads at once, at least 1
    bool checkAll = true; // examine pages at any depth
    int maxLevel = 3;     // when checkAll is false: pages below this level are examined
    ProxyAccess proxyAccess = ProxyAccess::Preconfig;
    std::string proxyText; // "http=http://host:port" when proxyAccess is Proxy
    std::chrono::milliseconds tickInterval{5000}; // how often the check looks at its readers
    std::chrono::milliseconds giveUpAfter{60000}; // a reader still "Checking" is given up
    std::chrono::milliseconds walkPause{0};       // link walk pause per page element
    HostLimits hostLimits;  // requests in flight to one server, and their least gap
    bool resources = true;  // also check what pages load (stylesheets, scripts, ...)
    bool fragments = false; // a link's #name must name a place in its page
    // Links taken from one page, and bytes read of one page or stylesheet;
    // a page beyond either (a link is a node of about a kilobyte) has the
    // rest left out, and its row says so (CutNote).
    int maxLinksPerPage = 200000;
    std::int64_t pageReadLimit = 32 * 1024 * 1024;
    HttpTimeouts timeouts; // the client layer's own limits
    std::string userAgent = defaultUserAgent();
    // A PEM file of authorities trusted besides the system's (a private or
    // test one); empty: the system's only.
    std::string caFile;
    // Certificates are not verified at all (a test site with a certificate
    // of its own making); every report says so.
    bool insecure = false;
    // A certificate that expires within this many days is warned of.
    int certWarnDays = 14;
    // An archive's availability service (BASE?url=ADDRESS), asked once for
    // each broken address outside the site at the check's end, through the
    // readers; empty: none is asked.
    std::string archiveBase;
    // Regular expressions (Perl's form) of addresses: one that matches an
    // include is checked, else one that matches an exclude is skipped, and
    // once includes are given, so is one that matches none. The home page
    // is always checked.
    RedirectRule redirects = RedirectRule::Warn;
    // The site's robots.txt is read once: the pages it disallows are
    // skipped ("robots.txt"), and its Crawl-delay is kept to; outside
    // links are checked whatever their servers say.
    bool obeyRobots = true;
    // Nothing outside the site's host is asked: such links are skipped
    // with SiteOnlyReason.
    bool siteOnly = false;
    // The site's server is asked once for a made-up address; when that
    // answers with a page, the site's pages that are that same page are
    // broken ("soft 404").
    bool lookForSoftNotFound = true;
    // The site's sitemaps (those robots.txt names, else /sitemap.xml) are
    // read: each of their pages is checked, and once the whole site was
    // walked, those no page links to are told ("orphans").
    bool sitemap = false;
    // A regular expression (Perl's form, letter case ignored) that marks a
    // page of the site as not found whatever its code; empty: none.
    std::string softNotFound;
    std::vector<std::string> include;
    std::vector<std::string> exclude;
    // For the site's own server (that of the home page) only: headers sent
    // with each request ("Name: value"), and a basic login
    // ("name:password"). Cookies of a Netscape cookie file go wherever
    // their domains say.
    std::vector<std::string> headers;
    std::string cookieFile;
    std::string siteLogin;
    // At the end, every address that failed is asked once more after this
    // pause, as a browser asks; what answers then is fine. 0: no second look.
    std::chrono::milliseconds confirmDelay{5000};
    // Addresses that answered 2xx lately (from a history): those outside
    // the site are not asked again, and show "OK" with the note "cached".
    // Address -> its code.
    std::shared_ptr<const std::unordered_map<std::string, std::string>> knownGood;
    // Told each wait a server asks for (429 or 503), for other checks that
    // share its servers; any thread.
    ServerHeldHook onServerHeld;
};

// The defaults of a check, made once: the settings take theirs from here.
inline const CheckOptions& checkDefaults() {
    static const CheckOptions defaults;
    return defaults;
}

} // namespace ypk
