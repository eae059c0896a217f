/*
 * Checks what a webhook message says and how it gets delivered. The body tests build a fixed
 * report with reportWith, turn it into a message with webhookBody and read that back through
 * parsed, so they compare fields and not raw JSON text. The posting test leaves reports aside: it
 * sends a small fixed body to a local receiver with scripted answers, then looks at the requests
 * that arrived and at the error returned.
 */
#include "report/webhook.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include "tests/support/raw_server.h"
#include "tests/support/webhook_receiver.h"

using namespace ypk;
using namespace ypk::test;
using namespace std::chrono_literals;

namespace {

// A check of http://site/ that found 3 broken URLs of 40: `newBroken` links
// broke since the last check, one was mended and one is still broken.
CheckReport reportWith(int newBroken) {
    CheckReport report;
    report.homeUrl = "http://site/";
    // Held in UTC so that the expected times, which end in Z, do not depend on the time zone of
    // the machine.
    report.startTime = QDateTime(QDate(2026, 12, 16), QTime(8, 30, 0), Qt::UTC);
    // The counts stay at 3 of 40 whatever newBroken is, so with 25 new links the expected Slack
    // text says both "3 broken URLs" and "25 new broken": the counts and the change lists are
    // independent inputs.
    report.counts.urls = 40;
    report.counts.brokenUrls = 3;
    CheckChanges changes;
    changes.since = report.startTime.addSecs(-600);
    // Addresses are numbered from zero. The angle brackets in the page and the ampersand in the
    // label are there to show how each format treats markup.
    for (int i = 0; i < newBroken; ++i)
        changes.newBroken.push_back({"http://site/gone" + std::to_string(i) + ".html",
                                     "http://site/a<b>.html",
                                     "Gone & away",
                                     "404",
                                     {},
                                     1});
    changes.fixed.push_back({"http://site/back.html", "http://site/", "Back", "", {}, 0});
    // Broken for 12 days and one hour before the check: 16 December 08:30 becomes 4 December
    // 07:30, and the spare hour must not count as a thirteenth day.
    changes.stillBroken.push_back({"http://site/old.html", "http://site/", "Old", "410",
                                   report.startTime.addDays(-12).addSecs(-3600), 3});
    report.changes = changes;
    // The same address as in stillBroken, but with no date here, so a brokenSince in the message
    // has to come from the changes.
    report.groups.push_back({1, "http://site/", {{"http://site/old.html", "Old", "410"}}});
    return report;
}

QJsonObject parsed(const std::string& body) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(body), &error);
    // An EXPECT, since gtest's ASSERT macros need a function returning void. Text that does not
    // parse is recorded as a failure and the caller still gets an object, an empty one.
    EXPECT_EQ(error.error, QJsonParseError::NoError) << body;
    return document.object();
}

TEST(WebhookBody, JsonCarriesTheCountsAndTheChanges) {
    const QJsonObject body = parsed(webhookBody(reportWith(2), WebhookFormat::Json));
    EXPECT_EQ(body["site"], "http://site/");
    EXPECT_EQ(body["checkedAt"], "2026-12-16T08:30:00Z");
    EXPECT_EQ(body["urls"], 40);
    EXPECT_EQ(body["brokenUrls"], 3);
    EXPECT_EQ(body["stillBroken"], 1);
    const QJsonArray found = body["newBroken"].toArray();
    // Stops the test here if the size is wrong, as the lines below read index 1.
    ASSERT_EQ(found.size(), 2);
    EXPECT_EQ(found[1].toObject()["url"], "http://site/gone1.html");
    EXPECT_EQ(found[1].toObject()["page"], "http://site/a<b>.html");
    EXPECT_EQ(found[1].toObject()["label"], "Gone & away");
    EXPECT_EQ(found[1].toObject()["code"], "404");
    // A link still broken says since when, as the history has it.
    const QJsonObject old = body["brokenLinks"].toArray()[0].toObject();
    EXPECT_EQ(old["url"], "http://site/old.html");
    EXPECT_EQ(old["brokenSince"], "2026-12-04T07:30:00Z");
    EXPECT_EQ(old["brokenForDays"], 12);
    ASSERT_EQ(body["fixed"].toArray().size(), 1);
    EXPECT_EQ(body["fixed"].toArray()[0].toObject()["url"], "http://site/back.html");
    EXPECT_FALSE(body.contains("test"));
    EXPECT_EQ(parsed(webhookTestBody(WebhookFormat::Json))["test"], true);
    // Without an earlier check the lists are empty, not missing.
    CheckReport first = reportWith(0);
    first.changes.reset();
    const QJsonObject alone = parsed(webhookBody(first, WebhookFormat::Json));
    EXPECT_TRUE(alone["newBroken"].isArray());
    EXPECT_EQ(alone["stillBroken"], 0);
    // The broken links are there with or without a history, the first 50.
    first.groups = {{1, "http://site/", {}}};
    for (int i = 0; i < 60; ++i)
        first.groups[0].links.push_back({"http://site/x" + std::to_string(i), "X", "404"});
    const QJsonObject listed = parsed(webhookBody(first, WebhookFormat::Json));
    const QJsonArray links = listed["brokenLinks"].toArray();
    // Sixty links went in, so this holds only if the list is cut at the limit.
    ASSERT_EQ(links.size(), WebhookBrokenLinks);
    EXPECT_EQ(links[0].toObject()["url"], "http://site/x0");
    EXPECT_EQ(links[0].toObject()["page"], "http://site/");
    // One id per check, the same when the message is made again.
    EXPECT_EQ(listed["id"].toString().size(), 32);
    // The two messages differ in their links, one against a cut list of sixty, yet share an id: it
    // does not depend on what is listed. A start one minute later is enough to change it.
    EXPECT_EQ(listed["id"], alone["id"]);
    CheckReport later = first;
    later.startTime = later.startTime.addSecs(60);
    EXPECT_NE(parsed(webhookBody(later, WebhookFormat::Json))["id"], listed["id"]);
    // The chat formats list them too when nothing is known of changes.
    const QJsonObject teams = parsed(webhookBody(first, WebhookFormat::Teams));
    const QJsonArray sections = teams["sections"].toArray();
    ASSERT_EQ(sections.size(), 2);
    EXPECT_EQ(sections[1].toObject()["title"], "Broken links");
    // Numbering starts at zero, so x19 is the twentieth link, the last that fits if the chat limit
    // is twenty.
    EXPECT_NE(sections[1].toObject()["text"].toString().indexOf("http://site/x19 on http://site/"),
              -1);
}

TEST(WebhookBody, SlackListsTwentyNewBrokenLinksWithTheirPages) {
    const QJsonObject body = parsed(webhookBody(reportWith(25), WebhookFormat::Slack));
    EXPECT_EQ(body["text"], "http://site/: 3 broken URLs of 40 (25 new broken, 1 fixed)");
    QString listed;
    QString context;
    // Joins the text of all section blocks, so the checks hold however the list is split among
    // them.
    for (const QJsonValue& block : body["blocks"].toArray()) {
        const QJsonObject b = block.toObject();
        if (b["type"] == "section")
            listed += b["text"].toObject()["text"].toString() + "\n";
        else if (b["type"] == "context")
            context = b["elements"].toArray()[0].toObject()["text"].toString();
    }
    // One bullet stands for one listed link. With 25 new links and 20 listed, the context line has
    // to account for the other 5.
    EXPECT_EQ(listed.count(QString::fromUtf8("•")), WebhookListedLinks);
    EXPECT_EQ(context, "... and 5 more");
    // Links as Slack writes them, the page's markup escaped.
    EXPECT_NE(listed.indexOf("• <http://site/gone0.html> on <http://site/a&lt;b&gt;.html> (404)"),
              -1)
        << listed.toStdString();
    // gone0 to gone19 fill the list, which makes gone20 the first one left out.
    EXPECT_EQ(listed.indexOf("gone20.html"), -1);
}

TEST(WebhookBody, TeamsCardHasTheSameFacts) {
    const QJsonObject body = parsed(webhookBody(reportWith(2), WebhookFormat::Teams));
    EXPECT_EQ(body["@type"], "MessageCard");
    EXPECT_EQ(body["themeColor"], "D70000");
    const QJsonArray sections = body["sections"].toArray();
    ASSERT_EQ(sections.size(), 2);
    QStringList facts;
    for (const QJsonValue& fact : sections[0].toObject()["facts"].toArray())
        facts << fact.toObject()["name"].toString() + "=" + fact.toObject()["value"].toString();
    // Compared as a whole list, so the order of the facts matters as well as their values.
    EXPECT_EQ(facts, (QStringList{"URLs=40", "Broken URLs=3", "New broken=2", "Fixed=1",
                                  "Still broken=1"}));
    const QString list = sections[1].toObject()["text"].toString();
    EXPECT_NE(list.indexOf("http://site/gone1.html on http://site/a<b>.html (404)"), -1)
        << list.toStdString();
}

// One try more where a server failed or did not answer; a refusal is final;
// the token in the address is never told.
TEST(WebhookPost, RetriesOnceAndNeverShowsTheToken) {
    WebhookReceiver receiver;
    // Answers are used up one per request, and a request beyond them succeeds: {500} fails once,
    // then the second try gets through. With {503, 502} both tries fail and the error names the
    // last status, 502.
    const struct {
        std::vector<int> answers;
        bool sent;
        std::size_t requests;
        const char* why;
    } cases[] = {
        {{}, true, 1, ""},
        {{500}, true, 2, ""},
        {{503, 502}, false, 2, "HTTP 502"},
        {{404}, false, 1, "HTTP 404"},
    };
    // The receiver keeps its requests from case to case, so the expected totals add up: 1, 3, 5
    // and 6.
    std::size_t seen = 0;
    for (const auto& c : cases) {
        receiver.answerWith(c.answers);
        const Result<> sent = postWebhook(receiver.url(), "{\"a\":1}", 2s, 10ms);
        EXPECT_EQ(sent.ok(), c.sent) << (sent ? "" : sent.error());
        ASSERT_TRUE(receiver.waitFor(seen + c.requests, 1s));
        const auto requests = receiver.requests();
        // The wait above needs the requests to arrive; this also catches one too many, such as a
        // second try after the 404.
        EXPECT_EQ(requests.size(), seen + c.requests);
        seen = requests.size();
        EXPECT_EQ(requests.back().method, "POST");
        EXPECT_EQ(requests.back().path, std::string("/hooks/") + WebhookSecret);
        EXPECT_EQ(requests.back().contentType, "application/json");
        EXPECT_EQ(requests.back().body, "{\"a\":1}");
        // A message sent again keeps its key, so a slow receiver can tell.
        EXPECT_EQ(requests.back().idempotencyKey.size(), 32u);
        // The front request belongs to the first case, so the key must match across separate calls
        // with the same address and body, not just between the two tries of one call.
        EXPECT_EQ(requests.back().idempotencyKey, requests.front().idempotencyKey);
        if (!sent) {
            EXPECT_NE(sent.error().find(c.why), std::string::npos) << sent.error();
            EXPECT_EQ(sent.error().find(WebhookSecret), std::string::npos) << sent.error();
        }
    }
    // Nothing listens on this port, so the failure comes without any HTTP status and its error
    // text is built from the connection problem.
    const std::string closed =
        "http://127.0.0.1:" + std::to_string(closedLoopbackPort()) + "/hooks/" + WebhookSecret;
    const Result<> refused = postWebhook(closed, "{}", 2s, 10ms);
    ASSERT_FALSE(refused);
    // The host must still be named, so that a reader can tell which address failed.
    EXPECT_NE(refused.error().find("http://127.0.0.1:"), std::string::npos) << refused.error();
    EXPECT_EQ(refused.error().find(WebhookSecret), std::string::npos) << refused.error();
    // The host stays whole and the path is cut after its first five characters, "/serv", well
    // before the parts that identify the hook.
    EXPECT_EQ(webhookShown("https://hooks.slack.com/services/T000/B000/XXXX"),
              "https://hooks.slack.com/serv...");
}

} // namespace
