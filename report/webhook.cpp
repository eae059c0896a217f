/*
 * Turns the report of a check into a JSON text for one of three formats and posts such a text to
 * an endpoint. webhookBody picks the builder for the format. The Slack and Teams builders share
 * headline and listedLinks, while the plain JSON one has its own list of broken links with their
 * age. Posting knows nothing of reports: postWebhook takes the finished text, lets postOnce make
 * each try and decides from the status code whether to try again. The functions keep no state
 * between calls, and a resend is recognized only because the same text hashes to the same key.
 */
#include "report/webhook.h"

#include <memory>
#include <thread>

#include <curl/curl.h>

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include "engine/curl_options.h"
#include "engine/http_client.h"

namespace ypk {

namespace {

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

// Converted to UTC before formatting, so 14:00 at +02:00 is written as 12:00 with a trailing Z. An
// invalid time gives an empty string, not an error.
QString moment(const QDateTime& time) {
    return time.isValid() ? time.toUTC().toString(Qt::ISODate) : QString();
}

// Slack's mrkdwn takes these three as markup.
QString slackEscaped(const std::string& text) {
    // The ampersand has to go first. Replaced last, it would also hit the ampersands that the
    // other two replacements had just put in, and a "<" would arrive as "&amp;lt;".
    QString out = q(text);
    out.replace('&', "&amp;").replace('<', "&lt;").replace('>', "&gt;");
    return out;
}

struct Counts {
    std::size_t newBroken = 0, fixed = 0, stillBroken = 0;
};

// All zeros when the report has no changes. The callers therefore test report.changes before they
// show these numbers, or an unknown history would read as "nothing new".
Counts countsOf(const CheckReport& report) {
    if (!report.changes)
        return {};
    return {report.changes->newBroken.size(), report.changes->fixed.size(),
            report.changes->stillBroken.size()};
}

// Reads like "site: 3 broken URLs of 120, 2 timed out (1 new broken, 0 fixed)". Timed-out and
// unverified counts are left out at zero, but the part in brackets shows its zeros whenever a
// history exists.
QString headline(const CheckReport& report, bool test) {
    const Counts counts = countsOf(report);
    QString text = QString("%1%2: %3 broken URLs of %4")
                       .arg(test ? "Test: " : "", q(report.homeUrl))
                       .arg(report.counts.brokenUrls)
                       .arg(report.counts.urls);
    if (report.counts.timedOut > 0)
        text += QString(", %1 timed out").arg(report.counts.timedOut);
    if (report.counts.unverified > 0)
        text += QString(", %1 unverified").arg(report.counts.unverified);
    if (report.changes)
        text += QString(" (%1 new broken, %2 fixed)").arg(counts.newBroken).arg(counts.fixed);
    return text;
}

// A name for the message of one check that stays the same when it is sent
// again: its site and the moment the check started.
QString messageId(const CheckReport& report, bool test) {
    // The "|test" suffix keeps the id of a test apart from that of a real check with the same site
    // and time. Of the 64 hex digits of the hash the first 32 are kept, which is 128 bits.
    const QByteArray seed =
        (q(report.homeUrl) + "|" + moment(report.startTime) + (test ? "|test" : "")).toUtf8();
    return QString::fromLatin1(
        QCryptographicHash::hash(seed, QCryptographicHash::Sha256).toHex().left(32));
}

// When the run of failures of the link to url on page began, by the
// history; invalid when it does not know.
QDateTime brokenSince(const CheckReport& report, const std::string& url, const std::string& page) {
    if (!report.changes)
        return {};
    // The address alone is not enough for a match: the same URL may be broken on several pages,
    // each with its own firstSeen. The list of fixed links is not searched, as a link found broken
    // now is in one of these two.
    for (const auto* links : {&report.changes->stillBroken, &report.changes->newBroken}) {
        for (const LinkChange& link : *links) {
            if (link.url == url && link.parent == page)
                return link.firstSeen;
        }
    }
    return {};
}

// The broken links of the check, at most WebhookBrokenLinks, with their
// pages: there whether or not a history knows what changed.
QJsonArray brokenLinks(const CheckReport& report) {
    QJsonArray links;
    for (const BrokenGroup& group : report.groups) {
        for (const BrokenLink& link : group.links) {
            // Tested before each append, so the array stops at exactly WebhookBrokenLinks entries
            // and the return leaves both loops at once. The entries kept are the first in the
            // order of the report's groups.
            if (links.size() == WebhookBrokenLinks)
                return links;
            QJsonObject entry{{"url", q(link.url)},
                              {"page", q(group.pageUrl)},
                              {"label", q(link.linkLabel)},
                              {"code", q(link.httpCode)}};
            // How long it has been broken, where the history knows.
            if (const QDateTime since = brokenSince(report, link.url, group.pageUrl);
                since.isValid()) {
                entry["brokenSince"] = moment(since);
                // Counted up to the start of the check, not up to the present moment. The same
                // report thus gives the same body however late it is sent, and with it the same
                // Idempotency-Key.
                entry["brokenForDays"] = brokenForDays(since, report.startTime);
            }
            links.append(entry);
        }
    }
    return links;
}

QJsonObject jsonBody(const CheckReport& report, bool test) {
    // These defaults are what a report without changes sends: empty arrays and zeros, so that the
    // keys are there in either case. Unlike brokenLinks, the two arrays of changes are not cut to
    // a maximum.
    QJsonArray newBroken;
    QJsonArray fixed;
    int stillBroken = 0;
    int notChecked = 0;
    bool rulesChanged = false;
    if (report.changes) {
        notChecked = report.changes->notChecked;
        rulesChanged = report.changes->rulesChanged;
        for (const LinkChange& link : report.changes->newBroken)
            newBroken.append(QJsonObject{{"url", q(link.url)},
                                         {"page", q(link.parent)},
                                         {"label", q(link.linkLabel)},
                                         {"code", q(link.httpCode)}});
        for (const LinkChange& link : report.changes->fixed)
            fixed.append(QJsonObject{{"url", q(link.url)}, {"page", q(link.parent)}});
        stillBroken = static_cast<int>(report.changes->stillBroken.size());
    }
    QJsonObject body{{"id", messageId(report, test)},
                     {"brokenLinks", brokenLinks(report)},
                     {"site", q(report.homeUrl)},
                     {"checkedAt", moment(report.startTime)},
                     {"urls", report.counts.urls},
                     {"brokenUrls", report.counts.brokenUrls},
                     {"timedOut", report.counts.timedOut},
                     {"unverified", report.counts.unverified},
                     {"newBroken", newBroken},
                     {"fixed", fixed},
                     {"stillBroken", stillBroken},
                     {"notChecked", notChecked}};
    // This key and "test" are sent only when true; a receiver has to take a missing one as false.
    if (rulesChanged)
        body["rulesChanged"] = true;
    if (test)
        body["test"] = true;
    return body;
}

// The new broken links as lines, at most WebhookListedLinks, and how many
// more there are.
std::vector<QString> listedLinks(const CheckReport& report, bool slack, int* more) {
    std::vector<QString> lines;
    *more = 0;
    const auto add = [&](const std::string& url, const std::string& page,
                         const std::string& httpCode) {
        // Past the limit links are only counted: with 23 links the caller gets 20 lines and *more
        // is 3.
        if (static_cast<int>(lines.size()) == WebhookListedLinks) {
            ++*more;
            return;
        }
        const QString code = httpCode.empty() ? QString() : " (" + q(httpCode) + ")";
        // The three texts go in through one arg call, which fills the markers in a single pass.
        // With chained calls a percent escape inside a URL, such as "%20", could be taken for a
        // marker by the next call.
        lines.push_back(
            slack ? QString("• <%1> on <%2>%3").arg(slackEscaped(url), slackEscaped(page), code)
                  : QString("%1 on %2%3").arg(q(url), q(page), code));
    };
    if (report.changes) {
        for (const LinkChange& link : report.changes->newBroken)
            add(link.url, link.parent, link.httpCode);
        // Returns even when the list is empty: with a history and nothing new, the message lists
        // no links, and the loop below must not add the old ones.
        return lines;
    }
    // Without a history every broken link is news.
    for (const BrokenGroup& group : report.groups) {
        for (const BrokenLink& link : group.links)
            add(link.url, group.pageUrl, link.httpCode);
    }
    return lines;
}

// The title of the listed links.
const char* listTitle(const CheckReport& report) {
    return report.changes ? "New broken links" : "Broken links";
}

// The headline is always the first block. With no lines the loop adds no section, so the list
// title does not appear either.
QJsonObject slackBody(const CheckReport& report, bool test) {
    const QString text = headline(report, test);
    QJsonArray blocks{QJsonObject{
        {"type", "section"},
        {"text", QJsonObject{{"type", "mrkdwn"}, {"text", slackEscaped(text.toStdString())}}}}};
    int more = 0;
    const std::vector<QString> lines = listedLinks(report, true, &more);
    // Sections of five lines: a section's text holds 3,000 characters.
    for (std::size_t i = 0; i < lines.size(); i += 5) {
        // Only the first section carries the title. Twelve lines make sections of 5, 5 and 2, and
        // the full 20 make four.
        QString part = i == 0 ? QString("*%1*\n").arg(listTitle(report)) : QString();
        for (std::size_t j = i; j < std::min(lines.size(), i + 5); ++j)
            part += lines[j] + "\n";
        blocks.append(
            QJsonObject{{"type", "section"},
                        {"text", QJsonObject{{"type", "mrkdwn"}, {"text", part.trimmed()}}}});
    }
    if (more > 0)
        blocks.append(QJsonObject{
            {"type", "context"},
            {"elements", QJsonArray{QJsonObject{{"type", "mrkdwn"},
                                                {"text", QString("... and %1 more").arg(more)}}}}});
    // Slack shows the blocks as the message and uses the top-level text where blocks are not
    // displayed, as in notifications.
    return QJsonObject{{"text", text}, {"blocks", blocks}};
}

QJsonObject teamsBody(const CheckReport& report, bool test) {
    const Counts counts = countsOf(report);
    // Numbers go out as strings, since a fact of a card is a pair of texts.
    const auto fact = [](const char* name, qint64 value) {
        return QJsonObject{{"name", name}, {"value", QString::number(value)}};
    };
    QJsonArray facts{fact("URLs", report.counts.urls),
                     fact("Broken URLs", report.counts.brokenUrls)};
    if (report.counts.timedOut > 0)
        facts.append(fact("Timed out", report.counts.timedOut));
    if (report.counts.unverified > 0)
        facts.append(fact("Unverified", report.counts.unverified));
    // The three change facts appear only with a history, zeros included; without one they are left
    // out.
    if (report.changes) {
        facts.append(fact("New broken", static_cast<qint64>(counts.newBroken)));
        facts.append(fact("Fixed", static_cast<qint64>(counts.fixed)));
        facts.append(fact("Still broken", static_cast<qint64>(counts.stillBroken)));
    }
    QJsonArray sections{QJsonObject{{"activityTitle", q(report.homeUrl)},
                                    {"activitySubtitle", moment(report.startTime)},
                                    {"facts", facts}}};
    int more = 0;
    const std::vector<QString> lines = listedLinks(report, false, &more);
    if (!lines.empty()) {
        QStringList text;
        for (const QString& line : lines)
            text << "- " + line;
        if (more > 0)
            text << QString("... and %1 more").arg(more);
        // An empty line between the items keeps each on a line of its own in the card's Markdown
        // text.
        sections.append(QJsonObject{{"title", listTitle(report)}, {"text", text.join("\n\n")}});
    }
    // The color is red as soon as one URL is broken and green otherwise; timed-out or unverified
    // URLs alone leave it green.
    return QJsonObject{{"@type", "MessageCard"},
                       {"@context", "https://schema.org/extensions"},
                       {"summary", headline(report, test)},
                       {"title", headline(report, test)},
                       {"themeColor", report.counts.brokenUrls > 0 ? "D70000" : "2EB886"},
                       {"sections", sections}};
}

using CurlPtr = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using ListPtr = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

// Has to report every byte as taken: libcurl treats a smaller number as a write error and fails
// the transfer. Without any callback it would print the answer to standard output.
size_t discard(char*, size_t size, size_t count, void*) {
    return size * count;
}

// One try: the status code, or nothing with why in *why.
std::optional<long> postOnce(const std::string& url, const std::string& body,
                             std::chrono::milliseconds deadline, std::string* why) {
    CurlPtr curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) {
        *why = "no HTTP client";
        return std::nullopt;
    }
    // The same message sent again carries the same key, so that a receiver
    // that took the first one can tell.
    const std::string key =
        QCryptographicHash::hash(QByteArray::fromStdString(body), QCryptographicHash::Sha256)
            .toHex()
            .left(32)
            .toStdString();
    ListPtr headers(curl_slist_append(nullptr, "Content-Type: application/json"),
                    &curl_slist_free_all);
    // release gives up the list before reset runs; otherwise reset would free the very list that
    // the append has just extended.
    headers.reset(curl_slist_append(headers.release(), ("Idempotency-Key: " + key).c_str()));
    char errorText[CURL_ERROR_SIZE] = {};
    CurlOptions options(curl.get());
    options.set(CURLOPT_URL, url.c_str());
    // Other schemes libcurl may know, such as file, are refused. Redirects are not followed, which
    // is libcurl's default, so a 3xx comes back as the status code.
    options.set(CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps libcurl from using signals for its timeouts, which is needed when requests run on
    // threads other than the main one.
    options.set(CURLOPT_NOSIGNAL, 1L);
    options.set(CURLOPT_POST, 1L);
    // libcurl keeps only the pointer and does not copy the body, so body must stay unchanged until
    // the transfer is over. The size is given separately and no terminating zero is looked for.
    options.set(CURLOPT_POSTFIELDS, body.data());
    options.set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    options.set(CURLOPT_HTTPHEADER, headers.get());
    options.set(CURLOPT_TIMEOUT_MS, static_cast<long>(deadline.count()));
    options.set(CURLOPT_ERRORBUFFER, errorText);
    options.set(CURLOPT_WRITEFUNCTION, &discard);
    options.set(CURLOPT_USERAGENT, "Zelmo Website Monitor");
    if (!options.ok()) {
        *why = "the request could not be set up";
        return std::nullopt;
    }
    const CURLcode result = curl_easy_perform(curl.get());
    // An HTTP error status still counts as CURLE_OK here; this branch is for transfers that
    // failed. libcurl does not fill the buffer for every error, hence the general text as a
    // fallback.
    if (result != CURLE_OK) {
        *why = errorText[0] ? errorText : curl_easy_strerror(result);
        return std::nullopt;
    }
    long code = 0;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &code);
    return code;
}

} // namespace

std::optional<WebhookFormat> webhookFormatNamed(std::string_view name) {
    if (name == "json")
        return WebhookFormat::Json;
    if (name == "slack")
        return WebhookFormat::Slack;
    if (name == "teams")
        return WebhookFormat::Teams;
    return std::nullopt;
}

const char* webhookFormatName(WebhookFormat format) {
    switch (format) {
    case WebhookFormat::Slack:
        return "slack";
    case WebhookFormat::Teams:
        return "teams";
    // Leaves the switch for the return below, which also covers a value outside the enum. Without
    // a default label the compiler can warn when a new format is not handled.
    case WebhookFormat::Json:
        break;
    }
    return "json";
}

std::string webhookBody(const CheckReport& report, WebhookFormat format, bool test) {
    QJsonObject body;
    switch (format) {
    case WebhookFormat::Json:
        body = jsonBody(report, test);
        break;
    case WebhookFormat::Slack:
        body = slackBody(report, test);
        break;
    case WebhookFormat::Teams:
        body = teamsBody(report, test);
        break;
    }
    // QJsonObject keeps its keys sorted, so equal reports give equal bytes, whatever order the
    // builders insert in. postOnce relies on that when it hashes the body.
    return QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString();
}

// Goes through webhookBody like a real report, with no groups and no changes, so the lists stay
// empty. The current time gives tests sent at different seconds different ids.
std::string webhookTestBody(WebhookFormat format) {
    CheckReport report;
    report.homeUrl = "Zelmo Website Monitor";
    report.startTime = QDateTime::currentDateTime();
    return webhookBody(report, format, true);
}

std::string webhookShown(const std::string& url) {
    const QUrl parsed(q(url));
    // A text that parses but has no host, such as a bare word, is refused here as well.
    if (!parsed.isValid() || parsed.host().isEmpty())
        return "(an invalid address)";
    QString shown = parsed.scheme() + "://" + parsed.host();
    if (parsed.port() != -1)
        shown += ":" + QString::number(parsed.port());
    const QString path = parsed.path();
    // A path "/services/abc" is shown as "/serv...", while "/hook" fits whole and gets no dots. A
    // query is never shown, only hinted at by the dots; user name, password and fragment are left
    // out without a hint.
    shown += path.left(5);
    if (path.size() > 5 || parsed.hasQuery())
        shown += "...";
    return shown.toStdString();
}

// Blocks the calling thread. With the defaults the worst case is two tries of 10 seconds and the
// pause of half a second, 20.5 seconds in all.
Result<> postWebhook(const std::string& url, const std::string& body,
                     std::chrono::milliseconds deadline, std::chrono::milliseconds retryPause) {
    httpGlobalInit();
    std::string why;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (attempt > 0)
            std::this_thread::sleep_for(retryPause);
        why.clear();
        const std::optional<long> code = postOnce(url, body, deadline, &why);
        if (code && *code >= 200 && *code < 300)
            return done();
        if (code)
            why = "HTTP " + std::to_string(*code);
        // A refusal (4xx) stays one; a server that failed or did not answer
        // is asked once more.
        if (code && *code < 500)
            break;
    }
    return failure("Webhook to " + webhookShown(url) + " failed: " + why);
}

} // namespace ypk
