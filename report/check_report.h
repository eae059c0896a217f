#pragma once

// The report of a finished check, without any window: its counts and times,
// the broken URLs grouped by the page that links to them, and the HTML page
// made from the report template with the chart picture beside it. A report
// is a copy: it outlives the check and its nodes. GUI thread only (the chart
// is drawn with Qt's painting classes).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include <QDateTime>

#include "report/suggestions.h"
#include "engine/text.h"
#include "engine/result.h"
#include "engine/sitemap.h"
#include "engine/tree_counts.h"

namespace ypk {

class SiteCheck;

// One broken link as the report lists it.
struct BrokenLink {
    std::string url;
    std::string linkLabel;
    std::string httpCode;
    std::int32_t line = 0; // where the link stands on its page; 0: not known
};

// The broken links found on one page.
struct BrokenGroup {
    std::int32_t pageId = 0;
    std::string pageUrl; // empty when the page is not known
    std::vector<BrokenLink> links;
};

// A broken link as the history knows it.
struct LinkChange {
    std::string url;
    std::string parent; // the referring page; empty for the home page
    std::string linkLabel;
    std::string httpCode;
    QDateTime firstSeen;  // start of the first check of this run of failures
    int failedChecks = 0; // completed checks in a row that found it broken
};

// What changed since the last completed check of the same home address.
struct CheckChanges {
    QDateTime since; // start of that earlier check; invalid when there was none
    std::vector<LinkChange> newBroken;
    std::vector<LinkChange> stillBroken;
    std::vector<LinkChange> fixed; // good now, or no longer linked
    // Broken before and not looked at this time (skipped by a rule, not
    // reached): carried forward as they stood, neither fixed nor new.
    int notChecked = 0;
    // What the check asks (includes, excludes, depth, the site's host,
    // robots.txt) differs from the earlier check's: told once, by the first
    // check under the new rules.
    bool rulesChanged = false;
};

// How long a link has been broken, from when its run of failures began to
// now: "broken for 12 days", "broken for 3 hours", "broken for under an
// hour"; empty when firstSeen is not known.
std::string brokenForText(const QDateTime& firstSeen, const QDateTime& now);
// A span of time as those say it: "12 days", "3 hours", "under an hour".
std::string durationText(qint64 seconds);
// Whole days from firstSeen to now; -1 when firstSeen is not known.
int brokenForDays(const QDateTime& firstSeen, const QDateTime& now);

// How a change line tells the links it did not look at: ", 3 not checked
// this time", and "; the check's rules changed since" when they did; empty
// when neither.
std::string notCheckedText(const CheckChanges& changes);

// A set of addresses that a text of the tree can be looked up in without a
// copy: most nodes repeat an address met before.
using AddressSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;

struct CheckReport {
    std::string homeUrl;
    FixSuggestions fixes; // what to link instead of the broken links, where known
    QDateTime startTime;
    QDateTime endTime;
    std::string elapsedText;             // "1 minutes 5 seconds"
    bool stopped = false;                // stopped before its end: a part of a check
    bool insecure = false;               // certificates were not verified
    TreeCounts counts;                   // the check's, as it ended
    std::vector<std::string> brokenUrls; // below the home page, tree pre-order
    std::vector<BrokenGroup> groups;     // in the order of brokenUrls
    // The timed-out and unverified links by page, their status before the
    // code or reason: what the check could not tell.
    std::vector<BrokenGroup> untold;
    // Pages cut at a limit (address, note), in tree pre-order: fine, but
    // what was left out of them was never checked.
    std::vector<std::pair<std::string, std::string>> cutPages;
    // Addresses that answered through redirects (when the check lists
    // them), once each in tree pre-order: where a link to them should
    // point instead.
    struct Redirected {
        std::string url;
        std::string finalUrl;
        int code = 0;             // the first redirect's
        bool leavesHttps = false; // from https to http on the way
    };
    std::vector<Redirected> redirected;
    // What pages read over https load over http (address, page), in tree
    // pre-order.
    std::vector<std::pair<std::string, std::string>> mixedContent;
    // The certificates of the HTTPS servers asked, with the days they have
    // left (negative: expired) and whether that is within the warning.
    struct Certificate {
        std::string server;
        QDateTime expires;
        int daysLeft = 0;
        bool warned = false;
    };
    std::vector<Certificate> certificates;
    // The site's sitemaps, when the check read them.
    std::optional<SitemapFindings> sitemap;
    // Addresses this check saw to be fine, and those of the pages it read
    // for their links: a broken link of an earlier check is fixed only when
    // this one saw it fine or read its page without finding it.
    AddressSet fineUrls;
    AddressSet readPages;
    // Addresses this check was kept from asking (an include or exclude,
    // robots.txt, the site's host): they settle nothing.
    AddressSet skippedUrls;
    // The check judged links' #fragments: a history keys links with them.
    bool fragments = false;
    // What decides which addresses the check asks, as one text: a history
    // tells when it changed from one check to the next.
    std::string rules;
    // Addresses outside the site that answered 2xx when asked in this
    // check, with their code: a history keeps them a while.
    std::vector<std::pair<std::string, std::string>> outsideGood;
    // The copies an archive named in this check, for the history to keep
    // among the outside answers: address and copy.
    std::vector<std::pair<std::string, std::string>> archived;
    // Shown after the broken links when an earlier check is known.
    std::optional<CheckChanges> changes;
};

// A broken address with every link to it: the view that tells what to mend
// once, and where.
struct BrokenTarget {
    struct Source {
        std::string linkLabel;
        std::string pageUrl; // empty when the page is not known
    };
    std::string url;
    std::string httpCode; // code or reason, as the first link to it shows it
    std::vector<Source> linkedFrom;
};

// The broken links of a report by address, in the order the addresses were
// first met; each with its links in tree pre-order.
std::vector<BrokenTarget> brokenTargets(const CheckReport& report);
// The same for the links that ended timed out or unverified; httpCode starts
// with the status ("Timesout", "Unverified 429 ...").
std::vector<BrokenTarget> untoldTargets(const CheckReport& report);

// Those as CSV (RFC 4180, CR LF): a header, then one line per link.
std::string brokenTargetsCsv(const std::vector<BrokenTarget>& targets);

// Whether a check is worth a mail or a webhook: broken URLs were found, or
// with onlyOnChange, links broke or were mended since the last check.
bool worthTelling(const CheckReport& report, bool onlyOnChange);

// The changes' counts as a mail subject ends: " - 2 new broken, 1 fixed".
std::string changesSubjectSuffix(const CheckChanges& changes);

// A count of rows with the distinct addresses among them: "11 (8 URLs)".
std::string rowsAndUrls(std::int32_t rows, std::int32_t urls);

// What a report shows as the end time of a stopped check.
inline constexpr const char* StoppedText = "Stopped before its end";

// Copies the last check of site into a report, with the fixes suggested at
// or above suggestConfidence percent.
CheckReport makeCheckReport(const SiteCheck& site, int suggestConfidence = 60);

// Every address of report that starts with from starts with to instead: a
// folder served on a port of the moment is reported, and kept in the
// history, as its files ("file:///folder/...").
void rebaseReport(CheckReport& report, const std::string& from, const std::string& to);

// A moment as the report and the log show it: the locale's short date, a
// blank and its long time, without a time-zone name.
std::string reportDateTime(const QDateTime& time);

// The Content-ID of the chart in a report mail, without its angle brackets.
inline constexpr const char* MailChartId = "chart.jpg@ypk";

// The text of one template tag ("homeurl", "badlist", ...; letter case
// ignored); empty for an unknown tag. The picture is chartFile, or in a
// mail (forMail) the chart part "cid:chart.jpg@ypk".
std::string reportTemplateTag(const CheckReport& report, const std::string& name, bool forMail,
                              const std::string& chartFile = "report.jpg");

// The whole HTML page, every line ended by CR LF.
std::string reportPage(const CheckReport& report, bool forMail,
                       const std::string& chartFile = "report.jpg");

// The chart picture that belongs to a report page: NAME.jpg beside NAME.htm.
std::string chartFileFor(const std::string& reportFile);

// Writes the chart as chartFileFor(fileName) and the page as fileName, each
// through a new file renamed over the old one, so that every saved report
// keeps a chart of its own. Fails with the reason (NAME.bmp stays when its
// conversion failed).
Result<> saveReport(const CheckReport& report, const std::string& fileName, bool forMail);

// The report as plain text for the first part of a mail: the site, the
// times, the counts, what changed and the broken links with their pages.
std::string reportPlainText(const CheckReport& report);

// The subject of a report mail: "Result of Website Checking(By YPK): SITE -
// 3 broken URLs of 120", with the changes' counts when known and asked for.
std::string reportMailSubject(const CheckReport& report, bool withChanges);

} // namespace ypk
