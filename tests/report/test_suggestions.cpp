#include "report/suggestions.h"

#include <QDateTime>

#include "report/check_report.h"

#include <gtest/gtest.h>

using namespace ypk;

namespace {

const std::vector<std::string> Pages = {
    "http://h/",
    "http://h/docs/v2/install-guide.html",
    "http://h/docs/intro/",
    "http://h/docs/faq.html",
    "http://h/docs/Changes.html",
    "http://h/about",
    "http://h/a/setup.html",
    "http://h/b/setup.html",
    "http://h/blog/announcing-release-candidate.html",
    "http://other/docs/lonely.html",
};

} // namespace

// What a dead address on the site may have meant, among the pages that
// answered; nothing where no page is close.
TEST(Suggestions, ADeadAddressGetsThePageItMeantOrNone) {
    const PageIndex index(Pages);
    const struct {
        const char* dead;
        const char* address; // empty: no suggestion
        int confidence;
    } cases[] = {
        {"http://h/docs/install-guide.html", "http://h/docs/v2/install-guide.html", 85},
        {"http://h/docs/FAQ.html", "http://h/docs/faq.html", 95},
        {"http://h/docs/changes.html", "http://h/docs/Changes.html", 95},
        {"http://h/docs/faq", "http://h/docs/faq.html", 95},
        {"http://h/docs/intro/index.html", "http://h/docs/intro/", 95},
        {"http://h/docs/intro", "http://h/docs/intro/", 95},
        {"http://h/about.html", "http://h/about", 95},
        {"http://h/c/setup.html", "http://h/a/setup.html", 70}, // two as near: less sure
        {"http://h/blog/announcing-release-candidat.html",
         "http://h/blog/announcing-release-candidate.html", 71},
        {"http://h/docs/retired-widget.html", "", 0},
        {"http://h/docs/lonely.html", "", 0}, // another server's page
        {"http://h/", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dead);
        const std::optional<Suggestion> found = index.suggestFor(c.dead, 60);
        if (!*c.address) {
            EXPECT_FALSE(found) << found->address;
            continue;
        }
        ASSERT_TRUE(found);
        EXPECT_EQ(found->address, c.address);
        EXPECT_EQ(found->confidence, c.confidence);
        EXPECT_FALSE(found->why.empty());
    }
    // Asked to be surer, a guess is left out.
    EXPECT_FALSE(index.suggestFor("http://h/c/setup.html", 80));
    EXPECT_TRUE(index.suggestFor("http://h/docs/install-guide.html", 80));
}

// How long a link has been broken, in the words the report and the mail use.
TEST(BrokenFor, SaysHoursOrDays) {
    const QDateTime now(QDate(2026, 12, 16), QTime(8, 30), Qt::UTC);
    const struct {
        qint64 secondsAgo;
        const char* text;
        int days;
    } cases[] = {
        {0, "broken for under an hour", 0},   {3599, "broken for under an hour", 0},
        {3600, "broken for 1 hour", 0},       {5 * 3600, "broken for 5 hours", 0},
        {86400, "broken for 1 day", 1},       {12 * 86400 + 3600, "broken for 12 days", 12},
        {-60, "broken for under an hour", 0}, // a clock that went back
    };
    for (const auto& c : cases) {
        EXPECT_EQ(brokenForText(now.addSecs(-c.secondsAgo), now), c.text) << c.secondsAgo;
        EXPECT_EQ(brokenForDays(now.addSecs(-c.secondsAgo), now), c.days) << c.secondsAgo;
    }
    EXPECT_EQ(brokenForText(QDateTime(), now), "");
    EXPECT_EQ(brokenForDays(QDateTime(), now), -1);
}
