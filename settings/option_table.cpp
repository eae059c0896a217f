/*
 * Holds one constant array of rows, each tying a settings key to a member pointer into Settings,
 * and the functions that interpret a row. The type held in a row's field decides whether it is
 * handled as a flag, number, text, list or date, and form adds the rules for texts. Values come in
 * one at a time through takeFlagValue or are looked over in bulk by checkSettingValues; both leave
 * texts to checkOptionValue and put their own words before its message. optionHelp and
 * settingsTable turn the same rows into help lines and a reference table. The rows are constant,
 * so no state passes from one call to the next.
 */
#include "settings/option_table.h"
#include "settings/site_entry.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>

#include <QFileInfo>

#include "engine/address_scope.h"

namespace ypk {

namespace {

using S = Settings;
using Form = Option::Form;

// The predicates from here to whenDated are what the written fields of Table point to. This one
// guards the proxy's address and port.
bool whenProxy(const S& s) {
    return s.useProxy;
}
// The inverse of checkAll, as a depth matters only while links are not followed to any depth. The
// level row's given hook turns checkAll off, so a level taken from the command line meets this
// condition.
bool whenLevel(const S& s) {
    return !s.checkAll;
}
// Guards interval, which has a meaning only while timed checks are on.
bool whenAutoCheck(const S& s) {
    return s.autoCheck;
}
// Guards the user name and the password alike, so the condition never holds for one of the pair
// without the other.
bool whenAuth(const S& s) {
    return s.needAuth;
}
// Guards the mail's addresses and server, among others. webhookUrl does not use it, so the webhook
// does not depend on mail being on.
bool whenMail(const S& s) {
    return s.emailNotify;
}
// Guards the column layout as well as the geometry: an empty geometry holds back the columns too,
// even if they are filled.
bool whenWindowKnown(const S& s) {
    return !s.windowGeometry.empty();
}
// A default-constructed QDateTime is invalid, so until lastDay has been set there is no date to
// write.
bool whenDated(const S& s) {
    return s.lastDay.isValid();
}

// The array's size is deduced, so a new row needs no count changed. Designated initializers must
// name the fields in the order Option declares them, or the row does not compile. A number's row
// must give low and high: both start as 0, which would leave 0 as the only number takeFlagValue
// accepts. numberIn reads nine digits at most, which bounds high as well; the largest here,
// 1000000, has seven.
const std::array Table = {
    Option{.section = "Proxy",
           .key = "autoCheck",
           .field = &S::autoCheckProxy,
           .about = "Use the system's proxy settings (http_proxy, https_proxy, no_proxy); wins "
                    "over useproxy."},
    Option{.section = "Proxy",
           .key = "useproxy",
           .field = &S::useProxy,
           .about = "Ask through the proxy of address and port."},
    Option{.section = "Proxy",
           .key = "address",
           .field = &S::proxyAddress,
           .written = whenProxy,
           .about = "The proxy's host name or IP address."},
    Option{.section = "Proxy",
           .key = "port",
           .field = &S::proxyPort,
           .low = 1,
           .high = 65535,
           .written = whenProxy,
           .widget = "PortEdit",
           .about = "The proxy's port."},
    Option{.section = "display",
           .key = "autoExpand",
           .field = &S::autoExpand,
           .about = "Expand every page's row as its links come in."},
    Option{.section = "check",
           .key = "autoStart",
           .field = &S::autoStart,
           .about = "Start the window when the desktop session starts."},
    Option{.section = "check",
           .key = "checkAtStart",
           .field = &S::checkAtStart,
           .about = "Check the last address when the window starts."},
    Option{.section = "check",
           .key = "autoCheck",
           .field = &S::autoCheck,
           .about = "Check again every interval minutes (timed checks)."},
    Option{.section = "check",
           .key = "interval",
           .field = &S::interval,
           .low = 1,
           .high = 10080, // a week, in minutes
           .written = whenAutoCheck,
           .widget = "edtCheckInterval",
           .about = "Minutes between timed checks."},
    Option{.section = "check",
           .key = "clearinterval",
           .field = &S::clearInterval,
           .low = 0,
           .high = 3650,
           .widget = "edtClearInterval",
           .about = "Days after which the address history is cleared; 0: never."},
    Option{.section = "check",
           .key = "lastday",
           .field = &S::lastDay,
           .written = whenDated,
           .about = "When the address history was last cleared (kept by the program)."},
    Option{.section = "Notify",
           .key = "NeedAuth",
           .field = &S::needAuth,
           .about = "The SMTP server needs a login."},
    Option{.section = "Notify",
           .key = "Username",
           .field = &S::username,
           .written = whenAuth,
           .about = "The SMTP login's user name."},
    Option{.section = "Notify",
           .key = "Password",
           .field = &S::password,
           .written = whenAuth,
           .form = Form::Scrambled,
           .about = "The SMTP login's password, kept scrambled."},
    Option{.section = "Notify",
           .key = "EmailNotify",
           .field = &S::emailNotify,
           .about = "Mail the report after a check that found broken links."},
    Option{.section = "Notify",
           .key = "EmailFrom",
           .field = &S::emailFrom,
           .written = whenMail,
           .about = "The mail's sender address."},
    Option{.section = "Notify",
           .key = "EmailTo",
           .field = &S::emailTo,
           .written = whenMail,
           .about = "Where the report is mailed."},
    Option{.section = "Notify",
           .key = "SMTP",
           .field = &S::smtp,
           .written = whenMail,
           .about = "The SMTP server, host or host:port."},
    Option{.section = "Notify",
           .key = "SMTPPort",
           .field = &S::smtpPort,
           .low = 0,
           .high = 65535,
           .written = whenMail,
           .about = "The SMTP port; 0: 25 (465 with tls)."},
    Option{.section = "Notify",
           .key = "SMTPSecurity",
           .field = &S::smtpSecurity,
           .written = whenMail,
           .about = "none, starttls or tls; empty: STARTTLS when the server offers it."},
    Option{.section = "Notify",
           .key = "onlyOnChange",
           .field = &S::onlyOnChange,
           .written = whenMail,
           .about = "Mail and post only when a link broke or was mended since the last check."},
    Option{.section = "Notify",
           .key = "webhookUrl",
           .field = &S::webhookUrl,
           .secret = true,
           .about = "Post the result of each completed check there (kept obscured)."},
    Option{.section = "Notify",
           .key = "webhookFormat",
           .field = &S::webhookFormat,
           .about = "json, slack or teams."},
    Option{.section = "Notify",
           .key = "failuresBeforeAlert",
           .field = &S::failuresBeforeAlert,
           .low = 1,
           .high = 100,
           .written = whenMail,
           .widget = "spnFailures",
           .about = "Failed checks in a row before a link counts as newly broken."},
    Option{.section = "check",
           .key = "allURLs",
           .field = &S::history,
           .about = "The address box's history (kept by the program)."},
    Option{.section = "check",
           .key = "lasturl",
           .field = &S::lastUrl,
           .about = "The address checked last (kept by the program)."},
    Option{.section = "sites",
           .key = "list",
           .field = &S::sites,
           .form = Form::Site,
           .about = "The sites of the timed checks, one a line: site1=, site2=, ... (MINUTES "
                    "on|off mail|nomail webhook|nowebhook [siteonly] ADDRESS)."},
    Option{.section = "sites",
           .key = "database",
           .field = &S::sharedDatabase,
           .form = Form::Line,
           .secret = true,
           .about = "A PostgreSQL database whose shared sites the Sites dialog shows (kept "
                    "obscured)."}, // its address may hold a password
    Option{.section = "check",
           .key = "localpath",
           .field = &S::localPath,
           .about = "The folder checked last (kept by the program)."},
    Option{.section = "check",
           .key = "maxThread",
           .field = &S::maxThread,
           .low = MinThreads,
           .high = MaxThreads,
           .form = Form::Clamped,
           .widget = "rsMaxThread",
           .flag = "threads",
           .valueName = "N",
           .help = "Reader threads, {range} (default {default})."},
    Option{.section = "level",
           .key = "checkAll",
           .field = &S::checkAll,
           .about = "Follow the site's links to any depth; off: down to level."},
    // Deeper than this, "all" is the same for any real site.
    Option{.section = "level",
           .key = "level",
           .field = &S::checkLevel,
           .low = 1,
           .high = 100,
           .written = whenLevel,
           .widget = "edtLevel",
           .flag = "level",
           .valueName = "N",
           .help = "Examine pages down to depth N, {range} (default: all).",
           .given = [](S& s) { s.checkAll = false; }},
    // Only read, as the walk's pause: kept by hand in the file.
    Option{.section = "check",
           .key = "giveUp",
           .field = &S::giveUp,
           .low = 1,
           .high = 86400,
           .saved = false,
           .flag = "give-up",
           .valueName = "SECONDS",
           .help = "Give up a URL without an answer after this, {range} ({default})."},
    Option{.section = "check",
           .key = "walkDelay",
           .field = &S::walkDelay,
           .low = 0,
           .high = 10000,
           .saved = false,
           .flag = "walk-delay",
           .valueName = "MS",
           .help = "Pause per page element while collecting links, {range} ({default})."},
    // Bounds of memory, kept by hand in the file too.
    Option{.section = "check",
           .key = "maxLinks",
           .field = &S::maxLinks,
           .low = 1,
           .high = 1000000,
           .saved = false,
           .flag = "max-links",
           .valueName = "N",
           .help = "Links taken from one page at most; the rest are left out and the page says "
                   "so, {range} ({default})."},
    Option{.section = "check",
           .key = "maxPageSize",
           .field = &S::maxPageSize,
           .low = 1,
           .high = 1024,
           .saved = false,
           .flag = "max-page-size",
           .valueName = "MIB",
           .help = "MiB read of one page or stylesheet at most; the rest is left out and the "
                   "page says so, {range} ({default})."},
    Option{.section = "check",
           .key = "hostConnections",
           .field = &S::hostConnections,
           .low = MinThreads,
           .high = MaxThreads,
           .widget = "spnHostConnections",
           .flag = "host-connections",
           .valueName = "N",
           .help = "Requests in flight to one server at most, {range} ({default})."},
    Option{.section = "check",
           .key = "hostInterval",
           .field = &S::hostInterval,
           .low = 0,
           .high = 60000,
           .widget = "spnHostInterval",
           .flag = "host-interval",
           .valueName = "MS",
           .help = "Least gap between two requests to one server, {range} ({default})."},
    Option{.section = "check",
           .key = "resources",
           .field = &S::resources,
           .flag = "resources",
           .help = "Check what pages load: stylesheets, scripts, frames, media, srcset and CSS "
                   "url()s ({default}).",
           .offHelp = "Do not check what pages load."},
    Option{.section = "check",
           .key = "fragments",
           .field = &S::fragments,
           .flag = "fragments",
           .help = "A link's #name must name an id or <a name> of its page ({default}).",
           .offHelp = "Do not check #names."},
    Option{.section = "check",
           .key = "userAgent",
           .field = &S::userAgent,
           .form = Form::Line,
           .flag = "user-agent",
           .valueName = "TEXT",
           .help = "Send this User-Agent (default: ypk-check and its version)."},
    Option{.section = "check",
           .key = "outsideLinks",
           .field = &S::outsideLinks,
           .about = "In a checked folder, follow symbolic links that lead outside it."},
    Option{.section = "check",
           .key = "caFile",
           .field = &S::caFile,
           .form = Form::File,
           .flag = "ca-file",
           .valueName = "FILE",
           .help = "Trust the certificate authorities in this PEM file too (a private or test "
                   "one); the system's stay trusted."},
    Option{.section = "check",
           .key = "redirects",
           .field = &S::redirects,
           .form = Form::Choice,
           .flag = "redirects",
           .valueName = "allow|warn|error",
           .help = "A link that answers through redirects: fine (allow), fine and listed with "
                   "where it ends (warn, the default), or broken (error).",
           .choices = "allow|warn|error"},
    Option{.section = "check",
           .key = "robots",
           .field = &S::robots,
           .form = Form::Choice,
           .flag = "robots",
           .valueName = "obey|ignore",
           .help = "The site's robots.txt: skip the pages it disallows and keep to its "
                   "Crawl-delay (obey, the default), or check them all (ignore).",
           .choices = "obey|ignore"},
    Option{.section = "check",
           .key = "siteOnly",
           .field = &S::siteOnly,
           .flag = "site-only",
           .help = "Ask nothing outside the site, the home page's host (whose pages are walked "
                   "on any port): outside links show SKIP \"outside the site\" ({default})."},
    Option{.section = "check",
           .key = "folderSiteOnly",
           .field = &S::folderSiteOnly,
           .about = "In a checked folder, ask only its own pages."},
    Option{.section = "check",
           .key = "sitemap",
           .field = &S::sitemap,
           .flag = "sitemap",
           .help = "Check every page of the site's sitemaps (named in robots.txt, else "
                   "/sitemap.xml), and list those no page links to ({default}).",
           .offHelp = "Do not read sitemaps."},
    Option{.section = "check",
           .key = "softNotFoundCheck",
           .field = &S::softNotFoundCheck,
           .flag = "soft-404",
           .help = "Ask the site once for an address it cannot have; when that answers with a "
                   "page, the site's pages that are that page are broken, \"soft 404\" "
                   "({default}).",
           .offHelp = "Do not look for soft 404s."},
    Option{.section = "check",
           .key = "softNotFound",
           .field = &S::softNotFound,
           .form = Form::Pattern,
           .flag = "soft-404-text",
           .valueName = "REGEX",
           .help = "A page of the site whose text matches this regular expression (letter case "
                   "ignored) is broken, \"soft 404\", whatever its code."},
    Option{.section = "check",
           .key = "include",
           .field = &S::include,
           .form = Form::Pattern,
           .flag = "include",
           .valueName = "REGEX",
           .help = "Check the addresses that match this regular expression, even where "
                   "--exclude matches (repeatable); once given, an address that matches none is "
                   "skipped. One outside the site is checked, not walked."},
    Option{.section = "check",
           .key = "exclude",
           .field = &S::exclude,
           .form = Form::Pattern,
           .flag = "exclude",
           .valueName = "REGEX",
           .help = "Skip the addresses that match this regular expression (repeatable): they "
                   "show SKIP \"excluded\"."},
    Option{.section = "check",
           .key = "headers",
           .field = &S::headers,
           .form = Form::Header,
           .secret = true,
           .flag = "header",
           .valueName = "NAME: VALUE",
           .help = "Send this header with every request to the site's own server, the home "
                   "page's scheme, host and port, and to no other, after a redirect either "
                   "(repeatable)."},
    Option{.section = "check",
           .key = "cookieFile",
           .field = &S::cookieFile,
           .form = Form::File,
           .flag = "cookie-file",
           .valueName = "FILE",
           .help = "Send the cookies of this file (Netscape format, as curl and browser "
                   "add-ons write it) to the servers they are for."},
    Option{.section = "check",
           .key = "siteLogin",
           .field = &S::siteLogin,
           .form = Form::Login,
           .secret = true,
           .flag = "user",
           .valueName = "NAME:PASSWORD",
           .help = "Log in to the site's own server (its scheme, host and port) with HTTP basic "
                   "authentication; never sent to another server, never shown."},
    Option{.section = "check",
           .key = "certWarnDays",
           .field = &S::certWarnDays,
           .low = 0,
           .high = 365,
           .flag = "cert-warn-days",
           .valueName = "DAYS",
           .help = "Warn of a site's certificate that expires within this many days, {range} "
                   "({default})."},
    Option{.section = "check",
           .key = "archive",
           .field = &S::archive,
           .form = Form::Line,
           .flag = "archive",
           .valueName = "URL",
           .help = "For each broken link outside the site, ask this archive's availability "
                   "service (URL?url=ADDRESS, as https://archive.org/wayback/available "
                   "answers) once for a copy to suggest; --no-archive asks none (the default)."},
    Option{.section = "check",
           .key = "suggestConfidence",
           .field = &S::suggestConfidence,
           .low = 0,
           .high = 100,
           .flag = "suggest-confidence",
           .valueName = "PERCENT",
           .help = "Suggest what to link instead of a broken link (a page of the site with its "
                   "name) only when at least this sure, {range} (default {default})."},
    Option{.section = "check",
           .key = "insecure",
           .field = &S::insecure,
           .flag = "insecure",
           .help = "Do not verify certificates (a test site with one of its own making); the "
                   "output and the report say so."},
    Option{.section = "check",
           .key = "confirmDelay",
           .field = &S::confirmDelay,
           .low = 0,
           .high = 300,
           .widget = "spnConfirmDelay",
           .flag = "confirm-delay",
           .valueName = "SECONDS",
           .help = "Ask every failed URL once more this long after the check, {range}; 0: never "
                   "({default})."},
    Option{.section = "check",
           .key = "cacheAge",
           .field = &S::cacheAge,
           .low = 0,
           .high = 10080, // a week, in minutes
           .widget = "spnCacheAge",
           .flag = "cache-age",
           .valueName = "MINUTES",
           .help = "With --history: an outside URL that answered 2xx is not asked again for this "
                   "long, {range}; 0: always asked ({default})."},
    Option{.section = "Window",
           .key = "geometry",
           .field = &S::windowGeometry,
           .written = whenWindowKnown,
           .about = "The window's place and size (kept by the program)."},
    Option{.section = "Window",
           .key = "columns",
           .field = &S::treeColumns,
           .written = whenWindowKnown,
           .about = "The tree's column widths and order (kept by the program)."},
};

// A decimal whole number within [low, high]; nothing for any other text.
std::optional<long> numberIn(const std::string& text, long low, long high) {
    // Nine digits give at most 999999999, which fits even a 32-bit long (up to 2147483647), so the
    // sum below cannot overflow. The limit counts characters, not the value: "007" passes as 7,
    // but "0000000007" is turned down for its ten characters.
    if (text.empty() || text.size() > 9)
        return std::nullopt;
    long value = 0;
    for (const char c : text) {
        // Signs, spaces and letters all end the reading, so "-1", " 5" and "5s" give nothing. No
        // negative number can come out, whatever low is.
        if (c < '0' || c > '9')
            return std::nullopt;
        // Moves the digits read so far up one decimal place and adds the new one: "250" goes 2,
        // 25, 250.
        value = value * 10 + (c - '0');
    }
    // Both ends belong to the range: with 1 to 65535, the numbers 1 and 65535 pass while 0 and
    // 65536 do not.
    if (value < low || value > high)
        return std::nullopt;
    return value;
}

// Works in place, from left to right. from must not be empty: an empty text is found at every
// position, and the loop would not end.
void replaceAll(std::string& text, std::string_view from, const std::string& to) {
    // The search goes on behind the inserted text, so a replacement may itself contain from. With
    // "|" turned into "\|", "a|b" is changed at 1 and the search resumes at 3, the b; resuming at
    // 1 would find the same bar again and add backslashes without end.
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

} // namespace

// Judges a text by the option's form alone and stores nothing; the ranges of numbers are kept by
// takeFlagValue through numberIn. An empty text is judged like any other: Line and File accept it,
// while Header, Login and the Choice rows of this table refuse it, which is why checkSettingValues
// steps over empty values before calling this.
Result<> checkOptionValue(const Option& option, const std::string& text) {
    // Shared by Line, Header and Login. Carriage return and line feed both count, since a line
    // break inside a request header would start another line of the request.
    const bool oneLine = text.find_first_of("\r\n") == std::string::npos;
    switch (option.form) {
    case Form::Line:
        if (!oneLine)
            return failure("takes one line of text");
        break;
    case Form::File:
        // An empty name means that no file is given, and passes. A directory fails isFile(), even
        // one that can be read.
        if (!text.empty()) {
            const QFileInfo file(QString::fromStdString(text));
            if (!file.isFile() || !file.isReadable())
                return failure("takes a file that can be read, not '" + text + "'");
        }
        break;
    case Form::Pattern:
        // The one text is handed over as a list of one. The error that comes back follows the
        // semicolon, so the message tells both what is wanted and why this expression is not it.
        if (Result<> compiles = checkPatterns({text}); !compiles)
            return failure("takes a regular expression; " + compiles.error());
        break;
    case Form::Header: {
        // The name is a token: letters, digits and !#$%&'*+-.^_`|~.
        const std::size_t colon = text.find(':');
        // The colon must be at 1 or later, so a text without one or with an empty name fails
        // before a character is looked at. In "X-Test: 1" the colon is at 6 and characters 0 to 5
        // are tested; "X Test: 1" fails at its space. What follows the colon is not examined
        // beyond being on the same line.
        const bool tokenName =
            colon != std::string::npos && colon > 0 &&
            std::all_of(
                text.begin(), text.begin() + static_cast<std::ptrdiff_t>(colon), [](char c) {
                    // std::isalnum is undefined for negative values other than EOF, and a char
                    // outside ASCII is negative where char is signed; hence the cast.
                    return std::isalnum(static_cast<unsigned char>(c)) ||
                           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
                });
        if (!oneLine || !tokenName)
            return failure("takes a header as NAME: VALUE on one line, not '" + text + "'");
        break;
    }
    case Form::Login:
        // Only a colon is asked for: the name or the password may be empty, and the password may
        // hold more colons. The message does not quote the text, as that would show the password.
        if (!oneLine || text.find(':') == std::string::npos)
            return failure("takes NAME:PASSWORD on one line");
        break;
    case Form::Site:
        // The entry is parsed only to learn whether it can be, then dropped; callers keep the text
        // itself. The parser's message goes out unchanged.
        if (Result<SiteEntry> site = parseSiteEntry(text); !site)
            return failure(site.error());
        break;
    case Form::Choice: {
        // A row without choices gives an empty text here, as building a std::string from a null
        // pointer is undefined.
        const std::string words = option.choices ? option.choices : "";
        bool known = false;
        // Walks the words between the bars; min() turns the npos found after the last word into
        // the end of the text. For "obey|ignore", 11 characters long, the pieces are 0 to 4 and 5
        // to 11, then at is 12 and the loop ends. The bound also keeps compare() from throwing,
        // which it does for a position past the end.
        for (std::size_t at = 0; at <= words.size();) {
            const std::size_t end = std::min(words.find('|', at), words.size());
            // The whole piece must equal the text, letter case included: "warn" is known, "war",
            // "Warn" and "warn|error" are not.
            known = known || words.compare(at, end - at, text) == 0;
            at = end + 1;
        }
        if (!known) {
            // "allow|warn|error": "allow, warn or error"
            std::string listed = words;
            // The last bar is replaced first, while it can still be told from the others:
            // "allow|warn|error" becomes "allow|warn or error", and the bars left over are all
            // commas. "obey|ignore" is finished here as "obey or ignore", and a single word has no
            // bar to replace.
            const std::size_t last = listed.rfind('|');
            if (last != std::string::npos)
                listed.replace(last, 1, " or ");
            // Searching again from the same position is enough, because the inserted ", " holds no
            // bar.
            for (std::size_t at = listed.find('|'); at != std::string::npos;
                 at = listed.find('|', at))
                listed.replace(at, 1, ", ");
            return failure("takes " + listed + ", not '" + text + "'");
        }
        break;
    }
    // Plain, Scrambled and Clamped put no rule on the text. A form added to the enum ends up here
    // too, and accepts every text, until it has a case of its own.
    default:
        break;
    }
    return done();
}

// Gives a view without copying. Table lives as long as the program, so the span and references to
// its rows can be kept.
std::span<const Option> optionTable() {
    return Table;
}

// Compares the key alone, letter case included; the section plays no part. Where two sections
// share a key the earlier row is returned: "autoCheck" gives the row of Proxy, not the one of
// check.
const Option& optionNamed(std::string_view key) {
    for (const Option& option : Table) {
        if (key == option.key)
            return option;
    }
    std::abort();
}

// Only flags and numbers have a value for {default}; with another type it would become an empty
// text, so the rows of texts say their default in words. In giveUp's help {range} becomes "1 to
// 86400". A row without help gives an empty string.
std::string optionHelp(const Option& option) {
    std::string help = option.help ? option.help : "";
    // A fresh Settings carries the initial values of its fields, so the help follows when one of
    // those is changed.
    const Settings defaults;
    std::string shown;
    // get_if returns a pointer to the member pointer, hence the two stars below: *flag yields the
    // member pointer and .* applies it to the object.
    if (const auto* flag = std::get_if<bool S::*>(&option.field))
        shown = defaults.**flag ? "on" : "off";
    else if (const auto* number = std::get_if<std::int32_t S::*>(&option.field))
        shown = std::to_string(defaults.**number);
    // Nothing happens where a help text lacks the placeholder, so both replacements can run for
    // any row.
    replaceAll(help, "{range}", std::to_string(option.low) + " to " + std::to_string(option.high));
    replaceAll(help, "{default}", shown);
    return help;
}

// Writes one line for each row, in the table's order. It reads the defaults only and takes no
// settings of a user, so a stored password or address cannot get into the text.
std::string settingsTable() {
    const Settings defaults = defaultSettings();
    // A table cell: "|" kept as text.
    const auto cell = [](std::string text) {
        // A bare bar would end the cell and push the rest into the next column, so "obey|ignore"
        // is written as "obey\|ignore".
        replaceAll(text, "|", "\\|");
        return text;
    };
    std::string table =
        "| Key | Values | Default | ypk-check | What it is |\n|---|---|---|---|---|\n";
    for (const Option& option : optionTable()) {
        std::string values;
        std::string shown;
        if (const auto* flag = std::get_if<bool S::*>(&option.field)) {
            values = "true, false";
            shown = defaults.**flag ? "true" : "false";
        } else if (const auto* number = std::get_if<std::int32_t S::*>(&option.field)) {
            values = std::to_string(option.low) + " to " + std::to_string(option.high);
            shown = std::to_string(defaults.**number);
        } else if (const auto* text = std::get_if<std::string S::*>(&option.field)) {
            // A Choice shows its words, with bars that are escaped when the cell is made; other
            // texts, file names and patterns among them, just say "text".
            values = option.choices ? std::string(option.choices) : "text";
            shown = defaults.**text;
        } else if (std::holds_alternative<std::vector<std::string> S::*>(option.field)) {
            // shown stays empty for a list, and for a date too, which leaves the Default cell
            // blank.
            values = "a list";
        } else {
            // Only QDateTime is left of the types in Option::Field. Another type added there would
            // be called a date unless it gets a branch before this one.
            values = "a date";
        }
        std::string flag;
        // The --no- form is listed only for a row with offHelp: resources gets `--resources`,
        // `--no-resources`, while insecure gets `--insecure` alone.
        if (option.flag) {
            flag = "`--" + std::string(option.flag) + "`";
            if (option.offHelp)
                flag += ", `--no-" + std::string(option.flag) + "`";
        }
        // help goes first, with its placeholders filled in; about is used only for a row without
        // help.
        const std::string what = option.help    ? optionHelp(option)
                                 : option.about ? option.about
                                                : "";
        // The backticks are added only around a default that is not empty, as an empty pair would
        // appear as two plain characters. Sections, keys and flags hold no bar and so are not
        // passed through cell.
        table += "| `[" + std::string(option.section) + "] " + option.key + "` | " + cell(values) +
                 " | " + cell(shown.empty() ? std::string() : "`" + shown + "`") + " | " + flag +
                 " | " + cell(what) + " |\n";
    }
    return table;
}

// Each failure returns before the field is assigned and before given runs, so a refused value
// leaves settings as they were. The one row with a date, lastday, has no flag, so there is no
// branch for dates.
Result<> takeFlagValue(const Option& option, const std::string& arg, const std::string& text,
                       Settings& settings) {
    // Naming the flag is enough: text is not looked at, and this branch can only turn the field
    // on.
    if (const auto* flag = std::get_if<bool S::*>(&option.field)) {
        settings.** flag = true;
    } else if (const auto* number = std::get_if<std::int32_t S::*>(&option.field)) {
        // The form plays no part for a number: threads is Clamped, yet a value outside its range
        // is refused here instead of being moved to the nearest end. "12x" gets the same message,
        // since numberIn gives nothing for it either.
        const std::optional<long> value = numberIn(text, option.low, option.high);
        if (!value) {
            return failure("option " + arg + " takes a whole number from " +
                           std::to_string(option.low) + " to " + std::to_string(option.high) +
                           ", not '" + text + "'");
        }
        // The cast loses nothing, as the value lies between two std::int32_t bounds.
        settings.** number = static_cast<std::int32_t>(*value);
    } else if (const auto* line = std::get_if<std::string S::*>(&option.field)) {
        // The message reads on from the flag, as in "option --redirects takes allow, warn or
        // error, not 'maybe'".
        if (Result<> valid = checkOptionValue(option, text); !valid)
            return failure("option " + arg + " " + valid.error());
        // Replaces what was there, so when a flag is given twice the later text counts.
        settings.** line = text;
    } else if (const auto* list = std::get_if<std::vector<std::string> S::*>(&option.field)) {
        // Only the new entry is checked. It is added behind the ones already held, so a second
        // --exclude joins the first and any patterns that settings came with.
        if (Result<> valid = checkOptionValue(option, text); !valid)
            return failure("option " + arg + " " + valid.error());
        (settings.**list).push_back(text);
    }
    // Comes after the field is set. For "--level 3" it leaves checkLevel at 3 and checkAll false,
    // whatever checkAll was before.
    if (option.given)
        option.given(settings);
    return done();
}

// Goes through the rows in table order and stops at the first failure, changing nothing. Only
// texts and lists are gathered for checking; flags, numbers and dates leave values empty and so
// pass unexamined.
Result<> checkSettingValues(const Settings& settings) {
    for (const Option& option : Table) {
        std::vector<std::string> values;
        if (const auto* line = std::get_if<std::string S::*>(&option.field))
            values.push_back(settings.**line);
        else if (const auto* list = std::get_if<std::vector<std::string> S::*>(&option.field))
            values = settings.**list;
        for (const std::string& value : values) {
            // An empty text stands for a setting that is not given. Without this step an empty
            // redirects would fail as none of the listed words, though checkOptionsFrom takes it
            // as warn.
            if (value.empty())
                continue;
            // The key completes the message, as in "The setting siteLogin takes NAME:PASSWORD on
            // one line".
            if (Result<> valid = checkOptionValue(option, value); !valid)
                return failure("The setting " + std::string(option.key) + " " + valid.error());
        }
    }
    return done();
}

} // namespace ypk
