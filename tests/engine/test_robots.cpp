// robots.txt as crawlers read it: our group or else everyone's, the longest
// match, an allow winning a tie, "*" and "$".

#include "engine/robots.h"

#include <gtest/gtest.h>

#include "engine/site_check.h"
#include "tests/support/check_runner.h"
#include "tests/support/test_server.h"

using namespace ypk;
using namespace ypk::test;
using namespace std::chrono_literals;

namespace {

TEST(RobotsRules, TheLongestMatchOfTheRightGroupDecides) {
    const char* const text = "# the site's rules\n"
                             "User-agent: *\n"
                             "Disallow: /private/\n"
                             "Allow: /private/open.html\n"
                             "Disallow: /*.pdf$\n"
                             "Disallow: /tmp\n"
                             "Crawl-delay: 2.5\n"
                             "\n"
                             "User-agent: OtherBot\n"
                             "Disallow: /\n";
    const RobotsRules rules(text, "ypk");
    const struct {
        const char* path;
        bool allowed;
    } cases[] = {
        {"/", true},
        {"/private/", false},
        {"/private/a.html", false},
        {"/private/open.html", true},
        {"/doc.pdf", false},
        {"/doc.pdf?x=1", true}, // "$": the path must end there
        {"/a/b/c.pdf", false},
        {"/tmp", false},
        {"/tmp-notes.html", false}, // a prefix, as written
        {"/robots.txt", true},
        {"/public/p.html", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rules.allows(c.path), c.allowed) << c.path;
    EXPECT_EQ(rules.crawlDelay(), 2500ms);
}

TEST(RobotsRules, OurOwnGroupWinsOverEveryonesAndTiesAllow) {
    const RobotsRules ours("User-agent: *\nDisallow: /\n\nUser-agent: YPK\nUser-agent: other\n"
                           "Disallow: /a\nAllow: /a\nDisallow: /b/*/c\n",
                           "ypk");
    EXPECT_TRUE(ours.allows("/anything")) << "our group, not everyone's";
    EXPECT_TRUE(ours.allows("/a/page")) << "an allow wins a tie";
    EXPECT_FALSE(ours.allows("/b/x/y/c.html"));
    EXPECT_FALSE(ours.crawlDelay());
    // User-agent lines in a row, blank lines between them or not, are one
    // group; without any group for us or for everyone, everything is
    // allowed.
    EXPECT_TRUE(RobotsRules("User-agent: ypk\nAllow: /\n\nUser-agent: *\nDisallow: /\n", "ypk")
                    .allows("/x"));
    EXPECT_FALSE(
        RobotsRules("User-agent: ypk\n\nUser-agent: *\nDisallow: /\n", "ypk").allows("/x"));
    EXPECT_TRUE(RobotsRules("User-agent: other\nDisallow: /\n", "ypk").allows("/x"));
    EXPECT_TRUE(RobotsRules("Disallow:\n", "ypk").allows("/x"));
    EXPECT_TRUE(RobotsRules("garbage \x01\xff no colon\n", "ypk").allows("/x"));
    EXPECT_TRUE(RobotsRules().allows("/x"));
}

} // namespace

namespace {

// A check obeys the site's robots.txt: what it disallows of the site shows
// SKIP "robots.txt", an outside server's pages are checked whatever, and
// its Crawl-delay spaces the site's requests; told to ignore it, every page
// is checked.
TEST(RobotsRules, ACheckSkipsWhatTheSiteDisallows) {
    TestServer site;
    TestServer outside;
    site.setRoute("/robots.txt", Route{.contentType = "text/plain",
                                       .body = "User-agent: *\nDisallow: /private/\n"
                                               "Crawl-delay: 0.3\n"});
    site.setRoute("/", htmlRoute("<a href=private/a.html>P</a><a href=b.html>B</a>"
                                 "<a href=c.html>C</a><a href=\"" +
                                 outside.url("/private/x.html") + "\">X</a>"));
    for (const char* path : {"/private/a.html", "/b.html", "/c.html"})
        site.setRoute(path, htmlRoute("x"));
    outside.setRoute("/private/x.html", htmlRoute("x"));
    const auto statusOf = [](const SiteCheck& check, const std::string& address) {
        const UrlNode* node = findNode(check.homePage(), address);
        return node ? statusName(node->status.load()) + " " + node->error() : "missing";
    };

    SiteCheck obeyed;
    CheckOptions options = testOptions();
    options.obeyRobots = true;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(runCheck(obeyed, site.url("/"), options));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(statusOf(obeyed, site.url("/private/a.html")), "SKIP robots.txt");
    EXPECT_EQ(statusOf(obeyed, site.url("/b.html")), "OK ");
    EXPECT_EQ(statusOf(obeyed, outside.url("/private/x.html")), "OK ");
    EXPECT_EQ(site.requests("/private/a.html"), 0);
    EXPECT_EQ(site.requests("/robots.txt"), 1);
    // robots.txt, then the home page, b and c, 0.3 s apart.
    EXPECT_GE(took, 850ms);

    SiteCheck ignored;
    options.obeyRobots = false;
    ASSERT_TRUE(runCheck(ignored, site.url("/"), options));
    EXPECT_EQ(statusOf(ignored, site.url("/private/a.html")), "OK ");
    EXPECT_EQ(site.requests("/robots.txt"), 1) << "not asked again";
}

} // namespace
