// Servers that limit, drop or wall off a checker: every link ends OK,
// broken, or "could not tell", and nothing that failed is counted as fine.

#include <atomic>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "engine/site_check.h"
#include "tests/support/check_runner.h"
#include "tests/support/raw_server.h"
#include "tests/support/test_server.h"

using namespace ypk;
using namespace ypk::test;
using namespace std::chrono_literals;

namespace {

// The test loop makes a new pair for each case, so routes, scripts and request counts start from
// nothing. The checked home page is on pages; raw is for connections that must fail below HTTP.
struct Servers {
    TestServer pages;
    RawServer raw;
};

// address is called with 0 to count - 1, and its result goes into the href unescaped, so it must
// hold no quote.
std::string links(const std::function<std::string(int)>& address, int count) {
    std::string html;
    for (int i = 0; i < count; ++i)
        html += "<a href=\"" + address(i) + "\">" + std::to_string(i) + "</a>\n";
    return html;
}

// count pages /p0... on the page server, each answering as route does.
void pagesLike(Servers& s, const Route& route, int count) {
    for (int i = 0; i < count; ++i)
        s.pages.setRoute("/p" + std::to_string(i), route);
    // The home page links to each of the pages and is counted itself: a count of 30 gives 31
    // checked addresses.
    s.pages.setRoute("/", htmlRoute(links([](int i) { return "/p" + std::to_string(i); }, count)));
}

// A raw server path whose connections alternate: every second one ends
// without an answer, by a close or by a reset.
void everySecondConnectionFails(Servers& s, bool reset, int count) {
    // One counter serves all the paths, since they share this script: connections alternate across
    // the whole raw server, not per path. The lambda holds the pointer by value because it
    // outlives this function.
    auto seen = std::make_shared<std::atomic<int>>(0);
    const RawScript flaky = [seen, reset](RawConnection& c) {
        // fetch_add returns the value before the addition, so connections 0, 2, 4 fail and 1, 3, 5
        // are answered. Being atomic, it counts right even when connections overlap.
        if (seen->fetch_add(1) % 2 == 0) {
            if (reset)
                c.reset();
            return;
        }
        // Content-Length matches the two bytes of "ok". "Connection: close" keeps the client from
        // reusing the connection, so the next request opens a new one and moves the counter on.
        c.send("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n"
               "Connection: close\r\n\r\nok");
    };
    for (int i = 0; i < count; ++i)
        s.raw.setScript("/d" + std::to_string(i), flaky);
    // The home page comes from the page server, so the failing connections hit only the links and
    // never the start of the check.
    s.pages.setRoute(
        "/", htmlRoute(links([&s](int i) { return s.raw.url("/d" + std::to_string(i)); }, count)));
}

// The first request for the page gets status and the Retry-After text; the next one gets the page
// "fine".
Route busyOnce(int status, const std::string& retryAfter) {
    Route route = htmlRoute("fine");
    route.busyAnswers = 1;
    route.busyStatus = status;
    route.retryAfter = retryAfter;
    return route;
}

// The cases fill this by position, as in {1, 0, 0, 2}, so the order of the members must not
// change. EXPECT_EQ needs the comparison.
struct Counts {
    int good;
    int broken;
    int timedOut;
    int unverified;
    bool operator==(const Counts&) const = default;
};

// GoogleTest finds this through the namespace of Counts, so the two must stay together; without it
// a failed comparison would print raw bytes.
void PrintTo(const Counts& c, std::ostream* os) {
    *os << "{good " << c.good << ", broken " << c.broken << ", timed out " << c.timedOut
        << ", unverified " << c.unverified << "}";
}

} // namespace

TEST(Verdicts, EachServerGetsItsVerdictInTime) {
    const struct Case {
        const char* name;
        // Runs before the check: it sets the routes and changes only the options its case is
        // about.
        std::function<void(Servers&, CheckOptions&)> setUp;
        Counts want;
        // An upper bound on the whole check, which shows that waits overlap and that hopeless
        // tries are not repeated for each link.
        std::chrono::seconds within;
        std::function<void(Servers&, SiteCheck&)> expect;
    } cases[] = {
        {"429 on the first request of each path, Retry-After: 1",
         [](Servers& s, CheckOptions& o) {
             // Far above the one second the server asks for, so that wait does not run into the
             // give-up time. Each page is then asked twice: the 429 and the real answer.
             o.giveUpAfter = 30s;
             pagesLike(s, busyOnce(429, "1"), 30);
         },
         {31, 0, 0, 0},
         30s,
         [](Servers& s, SiteCheck&) { EXPECT_EQ(s.pages.requests("/p7"), 2); }},
        {"503 on the first request of each path, Retry-After: 2",
         [](Servers& s, CheckOptions& o) {
             o.giveUpAfter = 30s;
             pagesLike(s, busyOnce(503, "2"), 30);
         },
         {31, 0, 0, 0},
         45s,
         nullptr},
        {"a burst of 429s that stops: the pace recovers",
         [](Servers& s, CheckOptions& o) {
             o.giveUpAfter = 30s;
             std::string home;
             for (int i = 0; i < 60; ++i) {
                 const std::string path = "/p" + std::to_string(i);
                 // Pages 0 to 9 are busy once and the other 50 answer at once. With the home page
                 // that makes the 61 good ones expected.
                 s.pages.setRoute(path, i < 10 ? busyOnce(429, "1") : htmlRoute("fine"));
                 home += "<a href=\"" + path + "\">p</a>";
             }
             s.pages.setRoute("/", htmlRoute(home));
         },
         {61, 0, 0, 0},
         // The waits asked for overlap; at a gap of 5 s a request, the 50
         // links after the burst would take minutes.
         6s,
         nullptr},
        {"always 429: unverified, not broken",
         [](Servers& s, CheckOptions& o) {
             Route route = htmlRoute("fine");
             // Far more busy answers than the checker makes tries, so "fine" is never reached; the
             // "0" in Retry-After keeps the case from waiting long.
             route.busyAnswers = 1000;
             route.retryAfter = "0";
             pagesLike(s, route, 2);
         },
         {1, 0, 0, 2},
         20s,
         [](Servers& s, SiteCheck& site) {
             EXPECT_GE(s.pages.requests("/p0"), BusyTries);
             EXPECT_LE(s.pages.requests("/p0"), BusyTries + 1);
             const UrlNode* node = findNode(site.homePage(), s.pages.url("/p0"));
             // A failed ASSERT leaves only this lambda, before the null node is used; the loop
             // goes on with the next case.
             ASSERT_TRUE(node);
             EXPECT_EQ(node->httpCode(), "429");
             // The number of tries is written out in this text, so a change to it has to be made
             // here too.
             EXPECT_EQ(node->error(), "The server was still busy (429) after 3 tries");
         }},
        {"bot walls: a challenge page, a challenge header, 999; a plain 403 is broken",
         [](Servers& s, CheckOptions&) {
             // This page and /forbidden both answer 403; only the body tells the wall from a plain
             // refusal.
             Route challenge = htmlRoute("<html><title>Just a moment...</title>"
                                         "<script src=/cdn-cgi/challenge-platform/x.js></script>");
             challenge.status = 403;
             // The body says nothing here, so the header alone has to mark the wall.
             Route header = htmlRoute("<p>wait</p>");
             header.status = 503;
             header.headers = {{"cf-mitigated", "challenge"}};
             Route linkedIn = htmlRoute("");
             linkedIn.status = 999;
             // The counterpart to the walls: it is the one broken link expected, beside three
             // unverified ones and the good home page.
             Route forbidden = htmlRoute("<h1>Forbidden</h1><p>You may not see this.</p>");
             forbidden.status = 403;
             s.pages.setRoute("/wall", challenge);
             s.pages.setRoute("/header", header);
             s.pages.setRoute("/999", linkedIn);
             s.pages.setRoute("/forbidden", forbidden);
             s.pages.setRoute("/", htmlRoute("<a href=/wall>w</a><a href=/header>h</a>"
                                             "<a href=/999>l</a><a href=/forbidden>f</a>"));
         },
         {1, 1, 0, 3},
         10s,
         [](Servers& s, SiteCheck& site) {
             const UrlNode* wall = findNode(site.homePage(), s.pages.url("/wall"));
             ASSERT_TRUE(wall);
             EXPECT_EQ(wall->httpCode(), "403");
             EXPECT_EQ(wall->error(), "A bot wall: the server answers with a challenge page");
             EXPECT_EQ(findNode(site.homePage(), s.pages.url("/forbidden"))->status.load(),
                       UrlStatus::Lost);
         }},
        {"a refusal that says why keeps its reason",
         [](Servers& s, CheckOptions&) {
             Route refused = htmlRoute("no");
             refused.status = 403;
             // A Warning value is a code, an agent and a quoted text; only the quoted text is
             // expected as the node's error.
             refused.headers = {{"Warning", "299 - \"symbolic link leads outside the folder\""}};
             s.pages.setRoute("/out", refused);
             s.pages.setRoute("/", htmlRoute("<a href=/out>out</a>"));
         },
         {1, 1, 0, 0},
         10s,
         [](Servers& s, SiteCheck& site) {
             const UrlNode* node = findNode(site.homePage(), s.pages.url("/out"));
             ASSERT_TRUE(node);
             EXPECT_EQ(node->httpCode(), "403");
             EXPECT_EQ(node->error(), "symbolic link leads outside the folder");
         }},
        {"a server that closes every second connection without an answer",
         [](Servers& s, CheckOptions& o) {
             // With up to ten readers the links' connections interleave on the shared counter, so
             // a second try for a link may meet a failing connection again.
             o.maxReaders = 10;
             everySecondConnectionFails(s, false, 30);
         },
         {31, 0, 0, 0},
         20s,
         nullptr},
        {"a server that resets every second connection",
         [](Servers& s, CheckOptions& o) {
             o.maxReaders = 10;
             everySecondConnectionFails(s, true, 30);
         },
         {31, 0, 0, 0},
         20s,
         nullptr},
        {"a 500 that then answers 200: fine on the second look, with a note",
         [](Servers& s, CheckOptions& o) {
             o.confirmDelay = 200ms;
             // Both pages get a route that fails once, but the route for /p1 is replaced just
             // below, so only /p0 starts with a 500.
             pagesLike(s, busyOnce(500, ""), 2);
             // A link to it on another page takes the second look's result.
             s.pages.setRoute("/p1", htmlRoute("<a href=/p0>again</a>"));
         },
         {4, 0, 0, 0},
         10s,
         [](Servers& s, SiteCheck& site) {
             // The 500 and the second look make two requests; the link on /p1 adds none. Links are
             // counted, not addresses: home, /p0, /p1 and the second link to /p0 make 4.
             EXPECT_EQ(s.pages.requests("/p0"), 2);
             // /p0 stands in the tree once for each link to it, so all nodes are searched rather
             // than the first match taken.
             for (UrlNode* node : allNodes(site.homePage())) {
                 if (node->urlText() == s.pages.url("/p0")) {
                     EXPECT_EQ(node->error(), RecoveredNote);
                 }
             }
         }},
        {"what fails twice stays broken after the second look",
         [](Servers& s, CheckOptions& o) {
             o.confirmDelay = 100ms;
             s.pages.setRoute("/", htmlRoute("<a href=/gone>g</a>"));
         },
         {1, 1, 0, 0},
         10s,
         [](Servers& s, SiteCheck&) { EXPECT_EQ(s.pages.requests("/gone"), 2); }},
        {"a link that answers after the give-up time is timed out and counted",
         [](Servers& s, CheckOptions& o) {
             o.giveUpAfter = 1s;
             s.pages.setRoute("/slow", hangRoute());
             // The link back to the home page is counted as well, which makes two good ones beside
             // the one timed out.
             s.pages.setRoute("/", htmlRoute("<a href=/slow>s</a><a href=/>h</a>"));
         },
         {2, 0, 1, 0},
         10s,
         nullptr},
        {"a host that refused every try is not asked again for its other addresses",
         [](Servers& s, CheckOptions&) {
             const std::string closed = "http://127.0.0.1:" + std::to_string(closedLoopbackPort());
             s.pages.setRoute(
                 "/", htmlRoute(links(
                          [&closed](int i) { return closed + "/x" + std::to_string(i); }, 20)));
         },
         {1, 20, 0, 0},
         10s,
         [](Servers&, SiteCheck& site) {
             for (UrlNode* node : allNodes(site.homePage())) {
                 if (node != site.homePage()) {
                     EXPECT_EQ(node->error(), "Connection refused");
                 }
             }
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before site, so the servers are destroyed after it and outlive the check that
        // reads from them.
        Servers servers;
        CheckOptions options = testOptions();
        c.setUp(servers, options);
        SiteCheck site;
        const auto start = std::chrono::steady_clock::now();
        // A check that does not finish within 120 s ends the whole test here, and the later cases
        // do not run.
        ASSERT_TRUE(runCheck(site, servers.pages.url("/"), options, 120s));
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_LT(took, c.within)
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
        // The outer parentheses are needed: the macro would take the commas inside the braces as
        // separating its arguments.
        EXPECT_EQ((Counts{site.counts().good, site.counts().broken, site.counts().timedOut,
                          site.counts().unverified}),
                  c.want);
        // Some cases pass nullptr, and calling an empty std::function would throw.
        if (c.expect)
            c.expect(servers, site);
    }
}
