/*
 * Gathers a check into a CheckReport and renders it as an HTML page, plain text, a CSV table and a
 * mail subject. makeCheckReport takes the broken links from the site's own collector and the rest
 * from a walk of the tree; the renderers then read the report and not the tree, so a report passed
 * through rebaseReport shows its new addresses everywhere they were replaced. saveReport drives
 * the file output: it settles the target path, writes the chart, has reportPage fill the template
 * and renames the finished page into place. reportPage asks reportTemplateTag for the text of a
 * tag, and the badlist tag strings the section builders together in display order.
 */
#include "report/check_report.h"

#include <algorithm>
#include <unordered_map>
#include <filesystem>
#include <fstream>

#include <QFile>
#include <QUrl>
#include <QLocale>
#include <QRegularExpression>

#include "engine/url_row.h"
#include "desktop/jpeg_writer.h"
#include "engine/site_check.h"
#include "engine/text.h"
#include "engine/url_reader.h"
#include "engine/url_tree.h"
#include "report/report_chart.h"

// The template is a resource of a static library: it must be registered.
static void initReportResources() {
    // The macro declares a function named after the resource and must be used at global scope, so
    // this helper has to stay outside namespace ypk.
    Q_INIT_RESOURCE(report);
}

namespace ypk {

namespace {

namespace fs = std::filesystem;

// An address as the report shows it: a link when it is http or https, else
// only its text, so that no script address becomes something to click.
std::string addressCell(const std::string& address) {
    const std::string text = htmlEscape(trimText(address));
    const std::string lower = lowerAscii(trimText(address));
    if (lower.rfind("http://", 0) != 0 && lower.rfind("https://", 0) != 0)
        return text;
    return "<a href=\"" + text + "\">" + text + "</a>";
}

// Unlike the sections that follow it on the page, this one returns its table with the header row
// even when the report has no broken links.
std::string brokenTable(const CheckReport& report) {
    std::string table =
        "<table border=\"0\" width=\"100%\" style=\"border-style: solid\" cellspacing=\"0\" "
        "cellpadding=\"0\"> <TR>\t<TD width=\"60%\" bgcolor=\"#C0C0C0\" align=\"center\" "
        "colspan=\"2\">URL</td>\t<TD width=\"30%\" bgcolor=\"#C0C0C0\" "
        "align=\"center\">Name</td>\t<TD width=\"10%\" bgcolor=\"#C0C0C0\" "
        "align=\"center\">Code</td></tr>";
    for (const BrokenGroup& group : report.groups) {
        // groupOf leaves the page address empty for a link without a parent node. Such a group
        // gets no page row, but its links are still listed.
        if (!trimText(group.pageUrl).empty()) {
            table +=
                "<TR><TD width=\"60%\" colspan=\"2\">" + addressCell(group.pageUrl) + "</td></TR>";
        }
        for (const BrokenLink& link : group.links) {
            table += "<TR><TD width=\"2%\"> |-</TD><TD width=\"58%\">" + addressCell(link.url) +
                     "</td><TD width=\"30%\">" + htmlEscape(link.linkLabel) +
                     (link.line > 0 ? " (line " + std::to_string(link.line) + ")" : "") +
                     "</td><TD width=\"10%\">" + htmlEscape(link.httpCode) + "</td></TR>";
        }
    }
    return table + "</table>";
}

// The links that ended neither fine nor broken, after the broken ones;
// nothing when there are none.
std::string untoldSection(const CheckReport& report) {
    if (report.untold.empty())
        return {};
    std::string text = "<h3>Links that could not be checked</h3><p>" +
                       std::to_string(report.counts.timedOut) + " timed out, " +
                       std::to_string(report.counts.unverified) +
                       " unverified (the server would not tell).</p>"
                       "<table border=\"0\" width=\"100%\" style=\"border-style: solid\" "
                       "cellspacing=\"0\" cellpadding=\"0\"><TR>";
    for (const char* head : {"URL", "Linked from", "Name", "Status"})
        text += std::string("<TD bgcolor=\"#C0C0C0\" align=\"center\">") + head + "</td>";
    text += "</tr>";
    for (const BrokenGroup& group : report.untold) {
        // httpCode holds more than a code in these groups: makeCheckReport puts the status name
        // there, followed by the detail if there is one. That is why the column is headed Status.
        for (const BrokenLink& link : group.links) {
            text += "<TR><TD>" + addressCell(link.url) + "</td><TD>" + addressCell(group.pageUrl) +
                    "</td><TD>" + htmlEscape(link.linkLabel) + "</td><TD>" +
                    htmlEscape(link.httpCode) + "</td></TR>";
        }
    }
    return text + "</table>";
}

// Said first in a report of a check that did not verify certificates.
constexpr const char* InsecureNote =
    "<p><b>Certificates were not verified in this check:</b> an HTTPS site's identity was "
    "taken on trust.</p>";

// The pages cut at a limit; nothing when there are none.
std::string cutSection(const CheckReport& report) {
    if (report.cutPages.empty())
        return {};
    std::string text = "<h3>Pages cut at a limit</h3><p>What was left out of these pages was "
                       "not checked.</p><ul>";
    for (const auto& [page, note] : report.cutPages)
        text += "<li>" + addressCell(page) + ": " + htmlEscape(note) + "</li>";
    return text + "</ul>";
}

// What pages read over https load over http; nothing when there is none.
std::string mixedSection(const CheckReport& report) {
    if (report.mixedContent.empty())
        return {};
    std::string text = "<h3>Mixed content</h3><p>Pages read over https load these over http: "
                       "browsers block or warn of them. Load them over https.</p><ul>";
    for (const auto& [address, page] : report.mixedContent)
        text += "<li>" + addressCell(address) + " on " + addressCell(page) + "</li>";
    return text + "</ul>";
}

// The certificates of the HTTPS servers asked; nothing without any.
std::string certificateSection(const CheckReport& report) {
    if (report.certificates.empty())
        return {};
    std::string text = "<h3>Certificates</h3><ul>";
    for (const CheckReport::Certificate& c : report.certificates) {
        // Zero days is not expired yet: it means less than a full day is left and reads "0 days
        // left". makeCheckReport rounds down, so a certificate past its date is negative even by a
        // minute.
        const std::string left =
            c.daysLeft < 0 ? "expired" : std::to_string(c.daysLeft) + " days left";
        text += "<li>" + htmlEscape(c.server) + ": expires " +
                htmlEscape(reportDateTime(c.expires)) + ", " +
                (c.warned ? "<b>" + left + "</b>" : left) + "</li>";
    }
    return text + "</ul>";
}

// What the sitemaps list that is not as it should be, and the pages no
// page links to; nothing when no sitemap was read.
std::string sitemapSection(const CheckReport& report) {
    if (!report.sitemap)
        return {};
    const SitemapFindings& sitemap = *report.sitemap;
    std::string text = "<h3>Sitemap</h3><p>" + std::to_string(sitemap.read.pages.size()) +
                       " pages listed in " + std::to_string(sitemap.read.files.size()) +
                       (sitemap.read.files.size() == 1 ? " file" : " files") +
                       (sitemap.read.cut ? "; not all were read" : "") + ".</p>";
    // The files that failed are gathered before anything is written, so that the "Not read"
    // heading appears only when at least one of them has an error.
    std::string unread;
    for (const SitemapFile& file : sitemap.read.files) {
        if (!file.error.empty())
            unread += "<li>" + addressCell(file.address) + ": " + htmlEscape(file.error) + "</li>";
    }
    if (!unread.empty())
        text += "<p>Not read:</p><ul>" + unread + "</ul>";
    if (!sitemap.problems.empty()) {
        text += "<p>Listed, but not a page that answers 200: list the address it ends at, or "
                "mend the page.</p><ul>";
        for (const SitemapFindings::Entry& entry : sitemap.problems)
            text += "<li>" + addressCell(entry.url) + ": " + htmlEscape(entry.what) + "</li>";
        text += "</ul>";
    }
    if (!sitemap.orphans.empty()) {
        text += "<p>Orphans: listed, but no page of the site links to them.</p><ul>";
        for (const std::string& orphan : sitemap.orphans)
            text += "<li>" + addressCell(orphan) + "</li>";
        text += "</ul>";
    }
    // The note is tested apart from the list above, so it is shown with or without orphans.
    if (!sitemap.orphansNote.empty())
        text += "<p>Orphans: " + htmlEscape(sitemap.orphansNote) + ".</p>";
    return text;
}

// The links through redirects; nothing when there are none.
std::string redirectSection(const CheckReport& report) {
    // The list is filled only when the check ran under the Warn rule for redirects. Under the
    // other rules it stays empty and the page has no such section.
    if (report.redirected.empty())
        return {};
    std::string text = "<h3>Links through redirects</h3><p>Each works, through a redirect: point "
                       "its links at the address it ends at.</p><ul>";
    for (const CheckReport::Redirected& link : report.redirected) {
        text += "<li>" + addressCell(link.url) + " (" + std::to_string(link.code) +
                "): point it at " + addressCell(link.finalUrl) +
                (link.leavesHttps ? " <b>from https to http</b>" : "") + "</li>";
    }
    return text + "</ul>";
}

// The changes since the earlier check, after the broken links; nothing when
// no earlier check is known, so such a page stays as it always was.
} // namespace

// Gives the tail of a sentence about changes. It brings its own separators, so a caller appends it
// straight after the counts: with 3 unchecked links and new rules, "1 fixed" goes on as ", 3 not
// checked this time; the check's rules changed since that check". It is empty when neither
// applies.
std::string notCheckedText(const CheckChanges& changes) {
    std::string text;
    if (changes.notChecked > 0)
        text = ", " + std::to_string(changes.notChecked) + " not checked this time";
    if (changes.rulesChanged)
        text += "; the check's rules changed since that check";
    return text;
}

namespace {

// Needs a comparison whose earlier check has a valid time. Without one it returns nothing, so a
// first check gives a page without this section.
std::string changesSection(const CheckReport& report) {
    if (!report.changes || !report.changes->since.isValid())
        return {};
    const CheckChanges& changes = *report.changes;
    std::string text = "<h3>Changes since the last check</h3><p>Compared with the check of " +
                       htmlEscape(reportDateTime(changes.since)) + ": " +
                       std::to_string(changes.newBroken.size()) + " new broken, " +
                       std::to_string(changes.stillBroken.size()) + " still broken, " +
                       std::to_string(changes.fixed.size()) + " fixed" + notCheckedText(changes) +
                       ".</p>";
    // With all three lists empty the sentence with its zero counts stands alone, and no table with
    // a bare header row follows it.
    const bool any =
        !changes.newBroken.empty() || !changes.stillBroken.empty() || !changes.fixed.empty();
    if (!any)
        return text;
    text += "<table border=\"0\" width=\"100%\" style=\"border-style: solid\" cellspacing=\"0\" "
            "cellpadding=\"0\"><TR>";
    for (const char* head :
         {"Change", "URL", "Linked from", "Name", "Code", "Broken since", "Checks"})
        text += std::string("<TD bgcolor=\"#C0C0C0\" align=\"center\">") + head + "</td>";
    text += "</tr>";
    // How long each has been broken, by this check's start.
    const QDateTime now = report.startTime;
    // Appends a row per link, the three kinds sharing one layout that must match the seven
    // headings above. The "for ..." part needs both times to be valid. A first sighting later than
    // this check's start, as after a clock was set back, counts as zero seconds and reads "under
    // an hour".
    auto rows = [&text, &now](const char* kind, const std::vector<LinkChange>& links) {
        for (const LinkChange& link : links) {
            text += std::string("<TR><TD>") + kind + "</td><TD>" + addressCell(link.url) +
                    "</td><TD>" + addressCell(link.parent) + "</td><TD>" +
                    htmlEscape(link.linkLabel) + "</td><TD>" + htmlEscape(link.httpCode) +
                    "</td><TD>" + htmlEscape(reportDateTime(link.firstSeen)) +
                    (link.firstSeen.isValid() && now.isValid()
                         ? " (for " +
                               durationText(std::max<qint64>(0, link.firstSeen.secsTo(now))) + ")"
                         : std::string()) +
                    "</td><TD>" + std::to_string(link.failedChecks) + "</td></TR>";
        }
    };
    rows("New broken", changes.newBroken);
    rows("Still broken", changes.stillBroken);
    rows("Fixed", changes.fixed);
    return text + "</table>";
}

} // namespace

// Whole days between the two times, rounded down: 47 hours give 1. The result is -1 when either
// time is invalid, which keeps "unknown" apart from 0, less than a day. A first sighting after now
// also gives 0.
int brokenForDays(const QDateTime& firstSeen, const QDateTime& now) {
    if (!firstSeen.isValid() || !now.isValid())
        return -1;
    return static_cast<int>(std::max<qint64>(0, firstSeen.secsTo(now)) / 86400);
}

// Uses the largest unit that fits and drops the remainder: 90000 seconds (25 hours) read "1 day",
// 7199 read "1 hour" and 3599 read "under an hour". A negative value would also read "under an
// hour"; the callers here clamp to zero first.
std::string durationText(qint64 seconds) {
    if (seconds >= 86400) {
        const qint64 days = seconds / 86400;
        return std::to_string(days) + (days == 1 ? " day" : " days");
    }
    if (seconds >= 3600) {
        const qint64 hours = seconds / 3600;
        return std::to_string(hours) + (hours == 1 ? " hour" : " hours");
    }
    return "under an hour";
}

// Empty when either time is invalid, so a caller that puts a separator before the text has to
// allow for nothing coming after it.
std::string brokenForText(const QDateTime& firstSeen, const QDateTime& now) {
    if (!firstSeen.isValid() || !now.isValid())
        return {};
    return "broken for " + durationText(std::max<qint64>(0, firstSeen.secsTo(now)));
}

// Puts the number of rows before the number of addresses behind them: 12 rows of one address read
// "12 (1 URL)". The plural follows the second number, not the first.
std::string rowsAndUrls(std::int32_t rows, std::int32_t urls) {
    return std::to_string(rows) + " (" + std::to_string(urls) + (urls == 1 ? " URL)" : " URLs)");
}

bool worthTelling(const CheckReport& report, bool onlyOnChange) {
    // In this mode links that are still broken, timeouts and expiring certificates are not enough:
    // something must have broken or been fixed since the check before. A report without a
    // comparison gives false.
    if (onlyOnChange)
        return report.changes &&
               (!report.changes->newBroken.empty() || !report.changes->fixed.empty());
    // A link that never answered is told like a broken one; one whose server
    // would not tell is not.
    return report.counts.brokenUrls > 0 || report.counts.timedOut > 0 ||
           std::any_of(report.certificates.begin(), report.certificates.end(),
                       [](const CheckReport::Certificate& c) { return c.warned; });
}

namespace {

// The links of groups by address, addresses first in the order of order.
std::vector<BrokenTarget> targetsOf(const std::vector<std::string>& order,
                                    const std::vector<BrokenGroup>& groups) {
    // Turns groups by page into a list by address: a link found on pages A and B becomes one
    // target with two sources. The map holds places in the vector rather than pointers, because
    // the vector may move its elements as it grows.
    std::vector<BrokenTarget> targets;
    std::unordered_map<std::string, std::size_t> at;
    // Sets the order of the result before any source is known. An address that is repeated in the
    // list keeps its first place, since emplace refuses the second.
    for (const std::string& url : order) {
        if (at.emplace(url, targets.size()).second)
            targets.push_back({url, {}, {}});
    }
    // Pages come in the order of their first broken link, links in tree
    // pre-order within each: a link's sources keep that order.
    for (const BrokenGroup& group : groups) {
        for (const BrokenLink& link : group.links) {
            // An address the order did not name is appended when it is first met. With an empty
            // order, as untoldTargets passes, this alone decides the sequence.
            auto found = at.find(link.url);
            if (found == at.end()) {
                found = at.emplace(link.url, targets.size()).first;
                targets.push_back({link.url, {}, {}});
            }
            BrokenTarget& target = targets[found->second];
            // The first link met gives the target its code; later links to the same address add a
            // source but leave the code as it is. The test has to come before the push below,
            // which ends the empty state.
            if (target.linkedFrom.empty())
                target.httpCode = link.httpCode;
            target.linkedFrom.push_back({link.linkLabel, group.pageUrl});
        }
    }
    return targets;
}

} // namespace

std::vector<BrokenTarget> brokenTargets(const CheckReport& report) {
    return targetsOf(report.brokenUrls, report.groups);
}

std::vector<BrokenTarget> untoldTargets(const CheckReport& report) {
    return targetsOf({}, report.untold);
}

// Writes a line per source, so an address linked from three pages takes three lines that repeat
// its URL and code. A target without sources gives no line, and an empty list gives just the
// header.
std::string brokenTargetsCsv(const std::vector<BrokenTarget>& targets) {
    std::string csv = csvLine({"Broken URL", "Code", "Link label", "Page"});
    for (const BrokenTarget& target : targets) {
        for (const BrokenTarget::Source& source : target.linkedFrom)
            csv += csvLine({target.url, target.httpCode, source.linkLabel, source.pageUrl});
    }
    return csv;
}

namespace {

// The group of the page that links node, made when first met.
BrokenGroup& groupOf(std::vector<BrokenGroup>& groups,
                     std::unordered_map<std::int32_t, std::size_t>& byPage, const UrlNode& node) {
    // Groups are keyed by the parent's node id, not by its address. A node without a parent, such
    // as the home page itself, goes into a group with an empty page address, which the renderers
    // treat specially.
    const std::int32_t pageId = node.parentId();
    // The size before the append is the place the new group will get, so the map entry is right
    // only because the append below follows at once. The reference returned is good until the next
    // call that adds a group, as the vector may then move; use it immediately.
    const auto [at, made] = byPage.try_emplace(pageId, groups.size());
    if (!made)
        return groups[at->second];
    // A page is named by its address, whichever #fragment the walk met it by
    // first.
    return groups.emplace_back(BrokenGroup{
        pageId,
        node.parent ? std::string(withoutFragment(node.parent->urlText())) : std::string(),
        {}});
}

// Adds address once; true when it was not there.
bool addOnce(AddressSet& set, std::string_view address) {
    if (set.contains(address))
        return false;
    set.emplace(address);
    return true;
}

} // namespace

// The options that decide which addresses are asked, in a form that stays
// the same from one version to the next for the same choices.
static std::string scopeText(const CheckOptions& options) {
    // Gives a text such as "depth=3;resources=1;robots=1;site-only=0;exclude=*.pdf". When checkAll
    // is set the depth reads "all" and maxLevel does not matter. Patterns stand in the order they
    // were given, so the same patterns in another order make another text. Changing a word or the
    // order of the parts here changes the text for unchanged options.
    std::string text =
        "depth=" + (options.checkAll ? std::string("all") : std::to_string(options.maxLevel));
    text += std::string(";resources=") + (options.resources ? "1" : "0");
    text += std::string(";robots=") + (options.obeyRobots ? "1" : "0");
    text += std::string(";site-only=") + (options.siteOnly ? "1" : "0");
    for (const std::string& pattern : options.include)
        text += ";include=" + pattern;
    for (const std::string& pattern : options.exclude)
        text += ";exclude=" + pattern;
    return text;
}

// Copies what the renderers need out of the site. The comparison with an earlier check is not made
// here: changes stays unset, and until a caller fills it in the change sections stay out of the
// page and the text.
CheckReport makeCheckReport(const SiteCheck& site, int suggestConfidence) {
    CheckReport report;
    report.homeUrl = site.homePage() ? site.homePage()->urlText() : std::string();
    report.startTime = site.startTime();
    report.endTime = site.endTime();
    report.elapsedText = site.elapsedText();
    report.stopped = site.cancelled();
    report.insecure = site.options().insecure;
    report.fragments = site.options().fragments;
    report.rules = scopeText(site.options());
    // Days left are counted from the end of the check, so that building the report later does not
    // alter them. The current time stands in when no end is recorded.
    const QDateTime now = site.endTime().isValid() ? site.endTime() : QDateTime::currentDateTime();
    for (const ServerCertificate& certificate : site.certificates()) {
        const QDateTime expires = QDateTime::fromSecsSinceEpoch(certificate.expires);
        // Rounding must go down, not towards zero: 36 hours left are 1.5 and give 1, while an hour
        // past the date is about -0.04 and gives -1. A cast alone would turn that into 0, and the
        // certificate would read as still valid.
        const int daysLeft = static_cast<int>(std::floor(now.secsTo(expires) / 86400.0));
        // The limit itself does not warn: with certWarnDays at 14, 13 days left are marked and 14
        // are not. An expired certificate is below even a limit of 0.
        report.certificates.push_back(
            {certificate.server, expires, daysLeft, daysLeft < site.options().certWarnDays});
    }
    report.counts = site.counts();
    report.sitemap = site.sitemap();
    report.fixes = FixSuggestions(site, suggestConfidence);
    report.archived = site.archivedThisCheck();

    std::vector<UrlNode*> broken;
    site.collectBrokenUrls(broken);
    // Holds places in report.groups and must not be shared with the untold groups, which have a
    // map of their own further down: the same page can stand at different places in the two lists.
    std::unordered_map<std::int32_t, std::size_t> brokenByPage;
    for (const UrlNode* node : broken) {
        report.brokenUrls.emplace_back(node->urlText());
        const UrlRow row = urlRow(*node);
        groupOf(report.groups, brokenByPage, *node)
            .links.push_back({std::string(node->urlText()), std::string(node->label()),
                              resultDetail(row), node->line});
    }

    const UrlNode* home = site.homePage();
    const std::string homeHost = home ? UrlParts(home->urlText()).host : std::string();
    // Under "error" they are broken links already; under "allow" not told.
    const bool listRedirects = site.options().redirects == RedirectRule::Warn;
    // The same address can be met at several nodes of the tree. These two sets belong to the walk
    // alone and let the redirect and mixed content lists name an address once.
    AddressSet listedRedirects;
    AddressSet mixedSeen;
    std::unordered_map<std::int32_t, std::size_t> untoldByPage;
    // The cast is there for the walk's parameter type; the callback reads the nodes and fills the
    // report, and it should stay that way because the site was passed as const.
    forEachInPreOrder(const_cast<UrlNode*>(home), [&](UrlNode* node) {
        // The sets below hold addresses without their fragment, so "page#a" and "page#b" count as
        // one. The lists of broken and untold links keep the full text, fragment included.
        const std::string_view address = withoutFragment(node->urlText());
        const UrlStatus status = node->status.load();
        if (status == UrlStatus::Skipped && node != home)
            addOnce(report.skippedUrls, address);
        if (status == UrlStatus::Ok) {
            // outsideGood looks at the first fine node of an address and no later one. That node
            // needs a code starting with 2, a note other than CachedNote and a host different from
            // the home page's.
            if (addOnce(report.fineUrls, address)) {
                const std::string code = node->httpCode();
                if (!code.empty() && code.front() == '2' && node->error() != CachedNote &&
                    UrlParts(address).host != homeHost)
                    report.outsideGood.emplace_back(address, code);
            }
            // Stands outside the test above on purpose: the first fine node of an address may have
            // no content type while a later one does, and that later one must still mark the page
            // as read.
            if (!report.readPages.contains(address) && !node->contentType().empty())
                report.readPages.emplace(address);
        }
        if (pageWasCut(*node))
            report.cutPages.emplace_back(node->urlText(), node->error());
        // Once each: the first page that loads it.
        if (node->mixedContent && node->parent && addOnce(mixedSeen, address))
            report.mixedContent.emplace_back(node->urlText(), node->parent->urlText());
        if (status == UrlStatus::Ok && listRedirects) {
            // The order of the two conditions matters. An address is marked as listed only once
            // redirects were found on it, so a node without any does not hide a later node of the
            // same address that has them.
            if (const std::vector<RedirectHop> hops = redirectHops(node->redirects());
                !hops.empty() && addOnce(listedRedirects, address)) {
                // A chain is reduced to its ends: for A to B with 301 and B to C with 302, the
                // entry is A, final address C, code 301.
                report.redirected.push_back({std::string(address), hops.back().to,
                                             hops.front().code,
                                             leavesHttps(std::string(address), hops)});
            }
        }
        // What follows is for links that ended neither fine nor broken. Anything meant for nodes
        // of other states has to go above this return.
        if (status != UrlStatus::TimedOut && status != UrlStatus::Unverified)
            return;
        // The status name goes into httpCode with the detail after it, and without a trailing
        // blank when there is no detail. Both the page and the plain text print this field as it
        // is.
        const UrlRow row = urlRow(*node);
        const std::string detail = resultDetail(row);
        groupOf(report.untold, untoldByPage, *node)
            .links.push_back({std::string(node->urlText()), std::string(node->label()),
                              row.statusName + (detail.empty() ? "" : " " + detail)});
    });
    return report;
}

// Replaces the start of the report's addresses, so that links to a served folder can be shown by
// the names of its files. A field that comes to hold such addresses needs a line here, or it goes
// on showing the served ones.
void rebaseReport(CheckReport& report, const std::string& from, const std::string& to) {
    const auto rebase = [&from, &to](std::string& address) {
        // Matches at the start only: with from "S/" and to "F/", "S/a.html" becomes "F/a.html" and
        // "T/S/a.html" is left alone. An empty from would match everything and put to in front of
        // it.
        if (address.rfind(from, 0) == 0)
            address.replace(0, from.size(), to);
    };
    // Elements of a set cannot be edited in place, as their order or hash depends on the value.
    // The loop therefore changes copies and builds a new set, which then replaces the old one.
    const auto rebaseSet = [&rebase](AddressSet& addresses) {
        AddressSet out;
        for (std::string address : addresses) {
            rebase(address);
            out.insert(std::move(address));
        }
        addresses = std::move(out);
    };
    rebase(report.homeUrl);
    // The suggestions must move together with the links, because reportPlainText looks them up by
    // the link's address as it stands in the report. Rebasing one without the other would lose
    // them.
    report.fixes.rebase(from, to);
    for (std::string& url : report.brokenUrls)
        rebase(url);
    for (std::vector<BrokenGroup>* groups : {&report.groups, &report.untold}) {
        for (BrokenGroup& group : *groups) {
            rebase(group.pageUrl);
            for (BrokenLink& link : group.links)
                rebase(link.url);
        }
    }
    for (auto& cut : report.cutPages)
        rebase(cut.first);
    for (CheckReport::Redirected& link : report.redirected) {
        rebase(link.url);
        rebase(link.finalUrl);
    }
    for (auto& [address, page] : report.mixedContent) {
        rebase(address);
        rebase(page);
    }
    rebaseSet(report.fineUrls);
    rebaseSet(report.readPages);
    rebaseSet(report.skippedUrls);
}

// Starts with its own separator so that it can be added to a finished subject: " - 2 new broken, 1
// fixed". Links that are still broken are not mentioned.
std::string changesSubjectSuffix(const CheckChanges& changes) {
    return " - " + std::to_string(changes.newBroken.size()) + " new broken, " +
           std::to_string(changes.fixed.size()) + " fixed";
}

std::string reportDateTime(const QDateTime& time) {
    // An invalid time gives an empty text, which the callers put into their sentences unchecked.
    if (!time.isValid())
        return {};
    const QLocale locale;
    // Qt's long time format ends in the zone ("t"); the stamp has none.
    QString timeFormat = locale.timeFormat(QLocale::LongFormat);
    // Takes out the zone letters with the blanks before them, so "h:mm:ss AP t" becomes "h:mm:ss
    // AP". Where a locale puts the zone first a blank is left at the start, which the trim below
    // removes.
    timeFormat.remove(QRegularExpression("\\s*\\bt+\\b"));
    return (locale.toString(time.date(), QLocale::ShortFormat) + " " +
            locale.toString(time.time(), timeFormat.trimmed()))
        .toStdString();
}

// Answers one template tag; letter case in the name does not matter. An unknown name gives an
// empty text, so a misspelt tag vanishes from the page without an error.
std::string reportTemplateTag(const CheckReport& report, const std::string& name, bool forMail,
                              const std::string& chartFile) {
    const std::string lower = lowerAscii(name);
    if (lower == "starttime")
        return reportDateTime(report.startTime);
    if (lower == "endtime")
        return report.stopped ? StoppedText : reportDateTime(report.endTime);
    if (lower == "totaltime")
        return report.elapsedText;
    if (lower == "goodurl")
        return std::to_string(report.counts.good);
    if (lower == "badurl")
        return rowsAndUrls(report.counts.broken, report.counts.brokenUrls);
    if (lower == "totalurl")
        return rowsAndUrls(report.counts.total, report.counts.urls);
    if (lower == "homeurl")
        return htmlEscape(report.homeUrl);
    if (lower == "skipurl")
        return std::to_string(report.counts.skipped);
    // In a mail the picture is an attached part, found by its content id. On disk it is a relative
    // link, encoded so that a blank, "#" or "%" in the file name does not break it. The encoding
    // also turns "/" into "%2F", so chartFile has to be a bare file name, as saveReport passes it.
    if (lower == "image")
        return forMail ? std::string("cid:") + MailChartId
                       : QUrl::toPercentEncoding(QString::fromStdString(chartFile)).toStdString();
    // This chain is the order of the sections on the page. A new section shows up only once it is
    // added here, and plain text needs its own lines in reportPlainText.
    if (lower == "badlist")
        return std::string(report.insecure ? InsecureNote : "") + brokenTable(report) +
               untoldSection(report) + cutSection(report) + redirectSection(report) +
               mixedSection(report) + certificateSection(report) + sitemapSection(report) +
               changesSection(report);
    return {};
}

std::string reportPage(const CheckReport& report, bool forMail, const std::string& chartFile) {
    // Has to run before the file below is opened, or the path of the resource may not exist yet.
    // An empty result means the template could not be read; saveReport turns it into an error.
    initReportResources();
    QFile resource(":/report/report_template.htm");
    if (!resource.open(QIODevice::ReadOnly))
        return {};
    const std::string source = resource.readAll().toStdString();

    // Every "<#name...>" is replaced by its tag's text; the name ends at the
    // first character that cannot be part of it.
    std::string page;
    std::size_t pos = 0;
    // The search runs over the template and not over the page being built, so text put in for a
    // tag is not scanned for tags again, whatever a link's label contains.
    for (std::size_t tag = source.find("<#"); tag != std::string::npos;
         tag = source.find("<#", pos)) {
        const std::size_t close = source.find('>', tag);
        // A "<#" without a closing ">" ends the search; the append after the loop copies it and
        // the rest of the template as they are.
        if (close == std::string::npos)
            break;
        page.append(source, pos, tag - pos);
        std::string name;
        // Reads letters, digits and underscores up to the first other character: "<#badlist rest>"
        // gives "badlist", and what follows the name is dropped with the tag. The cast is needed
        // because isalnum is undefined for negative char values, which bytes outside ASCII can be.
        for (std::size_t i = tag + 2;
             i < close && (std::isalnum(static_cast<unsigned char>(source[i])) || source[i] == '_');
             ++i)
            name += source[i];
        page += reportTemplateTag(report, name, forMail, chartFile);
        pos = close + 1;
    }
    page.append(source, pos, std::string::npos);

    // Brings the lines to one ending, whether the template or the inserted text used "\n" or
    // "\r\n": "a\r\nb" becomes "a\r\nb\r\n". The last line gets an ending even if it had none, and
    // an empty page stays empty.
    std::string text;
    std::size_t start = 0;
    while (start < page.size()) {
        std::size_t end = page.find('\n', start);
        if (end == std::string::npos)
            end = page.size();
        std::string line = page.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        text += line + "\r\n";
        start = end + 1;
    }
    return text;
}

// Writes the page and its chart side by side. The path is checked in full before anything is
// written, so a bad target leaves the folder untouched. With forMail set the page refers to the
// chart by content id, which a browser opening the file cannot follow.
Result<> saveReport(const CheckReport& report, const std::string& requested, bool forMail) {
    std::error_code fsError;
    // A link is written through to its target, as curl -o does, a dangling
    // one too (its target is made); anything but a regular file (a folder,
    // a device, a pipe) is never replaced.
    std::string fileName = requested;
    // Follows a chain of links one step at a time and ends at the first name that is not a link,
    // whether or not it exists. The limit of 40 steps ends a circle of links, which would
    // otherwise loop forever.
    for (int hops = 0; fs::is_symlink(fileName, fsError); ++hops) {
        fs::path target = fs::read_symlink(fileName, fsError);
        if (fsError || hops == 40)
            return failure("Cannot write " + requested + ": a link that leads nowhere");
        // A relative target counts from the folder of the link, not from the current one:
        // "out/r.htm" pointing at "real/a.htm" means "out/real/a.htm".
        if (target.is_relative())
            target = fs::path(fileName).parent_path() / target;
        fileName = target.lexically_normal().string();
    }
    // A file that does not exist yet passes, since it will be created. Only something that exists
    // and is not a regular file is refused.
    const fs::file_status status = fs::status(fileName, fsError);
    if (fs::exists(status) && !fs::is_regular_file(status))
        return failure("Cannot write " + requested + ": it is not a regular file");
    // What the user asked for is named, and where a link led.
    const std::string named =
        fileName == requested ? requested : requested + " (a link to " + fileName + ")";
    // Made absolute first because a bare name such as "r.htm" has an empty parent path; this way
    // its folder is the current one.
    const fs::path folder = fs::absolute(fs::path(fileName), fsError).parent_path();
    if (fsError)
        return failure("Cannot write " + named);
    if (!fs::is_directory(folder, fsError))
        return failure("Cannot write " + named + ": the folder " + folder.string() +
                       " does not exist");
    // Named after the resolved file, so when a link was followed the chart lands beside the real
    // page and not beside the link. For "site.htm" the names are "site.jpg" and "site.bmp".
    const fs::path chart = chartFileFor(fileName);
    const std::string jpg = (folder / chart.filename()).string();
    const std::string bmp = (folder / chart.filename().replace_extension(".bmp")).string();
    // Clears the bitmap's name so that the save starts a new file instead of writing into an old
    // one or through a link. An error here is ignored, as the save below fails by itself if the
    // name cannot be used.
    fs::remove(bmp, fsError);
    if (!renderReportChart(report).save(QString::fromStdString(bmp), "BMP"))
        return failure("Cannot write " + named + ": its chart " + jpg + " cannot be written");
    if (Result<> converted = convertToJpeg(bmp, jpg); !converted)
        return converted;

    // The page gets the chart's bare name, so the two files can be moved to another folder
    // together and still fit.
    const std::string text = reportPage(report, forMail, chart.filename().string());
    if (text.empty())
        return failure("The report template is missing");
    // The page is written under a second name in the same folder and then renamed. Staying in one
    // folder keeps the rename within one file system, and a failed write leaves the earlier report
    // as it was.
    const std::string temporary = fileName + ".new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        // Closing comes before the test because the last bytes may be written only then; a full
        // disk can show up here and not at the write.
        out.close();
        if (!out) {
            fs::remove(temporary, fsError);
            return failure("Cannot write " + fileName);
        }
    }
    fs::rename(temporary, fileName, fsError);
    if (fsError) {
        fs::remove(temporary, fsError);
        return failure("Cannot write " + fileName);
    }
    return done();
}

// Swaps the last extension, so "a.b.htm" gives "a.b.jpg"; a name without one gets ".jpg" added.
std::string chartFileFor(const std::string& reportFile) {
    return fs::path(reportFile).replace_extension(".jpg").string();
}

// Says in plain text what the page says in HTML, so addresses and labels go in unescaped. The text
// must not be placed in an HTML page as it is.
std::string reportPlainText(const CheckReport& report) {
    std::string text = "Result of the check of " + report.homeUrl + "\n\n";
    text += "Started:   " + reportDateTime(report.startTime) + "\n";
    if (report.insecure)
        text += "Certificates were not verified in this check.\n";
    text += "Took:      " + (report.stopped ? std::string(StoppedText) : report.elapsedText) + "\n";
    text += "Checked:   " + rowsAndUrls(report.counts.total, report.counts.urls) + "\n";
    text += "Good:      " + std::to_string(report.counts.good) + "\n";
    text += "Broken:    " + rowsAndUrls(report.counts.broken, report.counts.brokenUrls) + "\n";
    text += "Skipped:   " + std::to_string(report.counts.skipped) + "\n";
    // The four counts above are printed even when zero; timeouts and unverified links get a line
    // only when there are some.
    if (report.counts.timedOut > 0)
        text += "Timed out: " + std::to_string(report.counts.timedOut) + "\n";
    if (report.counts.unverified > 0)
        text += "Unverified: " + std::to_string(report.counts.unverified) + "\n";
    for (const BrokenGroup& group : report.untold) {
        for (const BrokenLink& link : group.links)
            text += "  " + link.httpCode + ": " + link.url + " (on " + group.pageUrl + ")\n";
    }
    for (const auto& [page, note] : report.cutPages)
        text += "Cut:       " + page + " (" + note + ")\n";
    for (const CheckReport::Certificate& c : report.certificates) {
        // Shorter than the page here: certificates that are not near their end are left out, while
        // certificateSection lists them all.
        if (c.warned)
            text += "Certificate: " + c.server + " expires " + reportDateTime(c.expires) + " (" +
                    (c.daysLeft < 0 ? std::string("expired")
                                    : std::to_string(c.daysLeft) + " days left") +
                    ")\n";
    }
    for (const auto& [address, page] : report.mixedContent)
        text += "Mixed:     " + address + " (on " + page + ")\n";
    for (const CheckReport::Redirected& link : report.redirected)
        text += "Redirect:  " + link.url + " -> " + link.finalUrl + " (" +
                std::to_string(link.code) + (link.leavesHttps ? ", from https to http" : "") +
                ")\n";
    if (report.sitemap) {
        for (const SitemapFile& file : report.sitemap->read.files) {
            if (!file.error.empty())
                text += "Sitemap:   " + file.address + " not read: " + file.error + "\n";
        }
        for (const SitemapFindings::Entry& entry : report.sitemap->problems)
            text += "Sitemap:   " + entry.url + " (" + entry.what + ")\n";
        for (const std::string& orphan : report.sitemap->orphans)
            text += "Orphan:    " + orphan + "\n";
        if (!report.sitemap->orphansNote.empty())
            text += "Orphans:   " + report.sitemap->orphansNote + "\n";
    }
    if (report.changes && report.changes->since.isValid()) {
        const CheckChanges& changes = *report.changes;
        text += "\nSince the check of " + reportDateTime(changes.since) + ": " +
                std::to_string(changes.newBroken.size()) + " newly broken, " +
                std::to_string(changes.fixed.size()) + " fixed.\n";
        for (const LinkChange& link : changes.newBroken)
            text += "  new:   " + link.url + " (" + link.httpCode + ")\n";
        // The time a link has been broken is counted up to the start of this check, as in the
        // page's table, and not up to the moment the text is made.
        for (const LinkChange& link : changes.stillBroken)
            text += "  still: " + link.url + " (" + link.httpCode + ", " +
                    brokenForText(link.firstSeen, report.startTime) + ")\n";
        for (const LinkChange& link : changes.fixed)
            text += "  fixed: " + link.url + "\n";
    }
    // Ends the text early, so whatever must appear without broken links has to be added above this
    // point, as the timeouts, certificates and changes are.
    if (report.groups.empty()) {
        text += "\nNo broken links.\n";
        return text;
    }
    text += "\nBroken links, by the page that links to them:\n";
    for (const BrokenGroup& group : report.groups) {
        text +=
            "\n" + (group.pageUrl.empty() ? std::string("(unknown page)") : group.pageUrl) + "\n";
        for (const BrokenLink& link : group.links) {
            text +=
                "  " + (link.httpCode.empty() ? std::string("-") : link.httpCode) + "  " + link.url;
            if (!link.linkLabel.empty())
                text += "  \"" + link.linkLabel + "\"";
            // A null result means there is no suggestion for this address, and the link then takes
            // a single line.
            if (const Suggestion* fix = report.fixes.forAddress(link.url))
                text += "\n      try " + fix->address + " (" + fix->why + ")";
            text += "\n";
        }
    }
    return text;
}

// The counts are of distinct addresses, not of links: one broken address linked from ten pages
// reads "1 broken URL of 120" if 120 were met. The singular follows the broken count.
std::string reportMailSubject(const CheckReport& report, bool withChanges) {
    std::string subject = std::string("Result of Website Checking(By YPK): ") + report.homeUrl +
                          " - " + std::to_string(report.counts.brokenUrls) + " broken " +
                          (report.counts.brokenUrls == 1 ? "URL" : "URLs") + " of " +
                          std::to_string(report.counts.urls);
    // Asking for changes is not enough: without a comparison in the report the subject stays as it
    // is.
    if (withChanges && report.changes)
        subject += changesSubjectSuffix(*report.changes);
    return subject;
}

} // namespace ypk
