// What real sites and servers do that a checker must read right: links
// written the way generators write them, redirected folders, fragments,
// servers that ask to wait or drop connections, and no server at all.

#include <atomic>
#include <functional>

#include <QDateTime>
#include <QLocale>
#include <gtest/gtest.h>

#include "engine/site_check.h"
#include "tests/support/check_runner.h"
#include "tests/support/raw_server.h"
#include "tests/support/test_server.h"

using namespace ypk;
using namespace ypk::test;
using namespace std::chrono_literals;

namespace {

// Each case gets its own pair, so request and connection counts start afresh. The pages server
// hosts the home page and ordinary routes; the raw one runs a script per path, for answers that
// break off or never come.
struct Servers {
    TestServer pages;
    RawServer raw;
};

// Status, code and error are compared as one value, so a failed expectation shows all three
// together instead of only the first that differs.
struct Outcome {
    UrlStatus status;
    std::string code;
    std::string error;
    bool operator==(const Outcome&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Outcome.
// Without it a failure would print the raw bytes of the struct.
void PrintTo(const Outcome& outcome, std::ostream* os) {
    *os << "{" << statusName(outcome.status) << ", \"" << outcome.code << "\", \"" << outcome.error
        << "\"}";
}

// A null node becomes an outcome of its own, so a link that was never found fails the comparison
// with a readable text instead of crashing the test.
Outcome outcomeOf(const UrlNode* node) {
    if (!node)
        return {UrlStatus::NotChecked, "missing", "no such node"};
    return {node->status.load(), node->httpCode(), node->error()};
}

// The body is 8 KB, so there is something left to read after the status. With chunked set the
// route gives no Content-Length.
Route statusRoute(int status, bool chunked = false) {
    Route route;
    route.status = status;
    route.contentType = "text/plain";
    route.body = std::string(8 * 1024, 'e');
    route.noContentLength = chunked;
    return route;
}

// Appends the numbers from 0 to count - 1 to the prefix: links("/p", 3) links to /p0, /p1 and /p2,
// while links("/same#", 3) gives three fragments of the single page /same.
std::string links(const std::string& prefix, int count) {
    std::string html;
    for (int i = 0; i < count; ++i)
        html += "<a href=\"" + prefix + std::to_string(i) + "\">" + std::to_string(i) + "</a>\n";
    return html;
}

// One row of the table below. setUp runs before the check and may overwrite the options; expect
// runs after the check has ended and reads the servers' counters, the tree of nodes and the log.
struct Fault {
    const char* name;
    // Sets up the site (its home page is the pages server's "/") and the options.
    std::function<void(Servers&, CheckOptions&)> setUp;
    // The log holds the lines passed to onLog during the check, in the order they came.
    std::function<void(Servers&, SiteCheck&, const std::vector<std::string>& log)> expect;
};

TEST(RealSiteFaults, EachEndsRight) {
    const Fault faults[] = {
        {"links whose href is not the first attribute, or on a line of its own",
         [](Servers& s, CheckOptions&) {
             // Three shapes: an attribute before href, a line break right after the tag name, and
             // an empty alt before src. /b.html gets no route on purpose.
             s.pages.setRoute("/", htmlRoute("<a class=\"reference internal\" href=\"a.html\">A</a>"
                                             "<a\n  href=\"b.html\"\n  title=\"b\">B</a>"
                                             "<img alt=\"\" src=\"i.gif\">"));
             s.pages.setRoute("/a.html", htmlRoute("a"));
             s.pages.setRoute("/i.gif", htmlRoute("i"));
         },
         [](Servers& s, SiteCheck& site, const auto&) {
             EXPECT_EQ(outcomeOf(findNode(site.homePage(), s.pages.url("/a.html"))),
                       (Outcome{UrlStatus::Ok, "200", ""}));
             // The 404 is the proof that the link split over several lines was found and asked
             // for; had it been missed, the outcome would be "missing".
             EXPECT_EQ(outcomeOf(findNode(site.homePage(), s.pages.url("/b.html"))),
                       (Outcome{UrlStatus::Lost, "404", ""}));
             EXPECT_EQ(outcomeOf(findNode(site.homePage(), s.pages.url("/i.gif"))),
                       (Outcome{UrlStatus::Ok, "200", ""}));
         }},
        {
            "a folder reached through a redirect resolves its links against the folder",
            [](Servers& s, CheckOptions&) {
                // The base decides where the links lead. Against /es/howto, "intro.html" would be
                // /es/intro.html and "../up.html" would be /up.html, and neither has a route.
                // Against /es/howto/ they become /es/howto/intro.html and /es/up.html, which do.
                s.pages.setRoute("/", htmlRoute("<a href=\"/es/howto\">howto</a>"));
                Route moved;
                moved.status = 301;
                moved.location = "/es/howto/";
                s.pages.setRoute("/es/howto", moved);
                s.pages.setRoute(
                    "/es/howto/",
                    htmlRoute("<a href=\"intro.html\">i</a><a href=\"../up.html\">u</a>"));
                s.pages.setRoute("/es/howto/intro.html", htmlRoute("intro"));
                s.pages.setRoute("/es/up.html", htmlRoute("up"));
            },
            [](Servers& s, SiteCheck& site, const auto&) {
                // The node is looked up under the address as it was linked; the redirect's target
                // shows only in finalAddress().
                const UrlNode* folder = findNode(site.homePage(), s.pages.url("/es/howto"));
                ASSERT_TRUE(folder);
                EXPECT_EQ(folder->finalAddress(), s.pages.url("/es/howto/"));
                EXPECT_EQ(outcomeOf(findNode(site.homePage(), s.pages.url("/es/howto/intro.html"))),
                          (Outcome{UrlStatus::Ok, "200", ""}));
                EXPECT_EQ(outcomeOf(findNode(site.homePage(), s.pages.url("/es/up.html"))),
                          (Outcome{UrlStatus::Ok, "200", ""}));
                EXPECT_EQ(site.counts().broken, 0);
            },
        },
        {"fragments of one page: one request, one walk, every link kept",
         [](Servers& s, CheckOptions&) {
             // Three links lead to one document. They must stay three nodes, yet share a single
             // request.
             s.pages.setRoute("/",
                              htmlRoute("<a href=\"p.html#one\">1</a><a href=\"p.html#two\">2</a>"
                                        "<a href=\"p.html\">p</a>"));
             s.pages.setRoute("/p.html", htmlRoute("<a href=\"q.html#x\">q</a>"));
             s.pages.setRoute("/q.html", htmlRoute("q"));
         },
         [](Servers& s, SiteCheck& site, const auto&) {
             for (const char* path : {"/p.html#one", "/p.html#two", "/p.html", "/q.html#x"}) {
                 SCOPED_TRACE(path);
                 EXPECT_EQ(outcomeOf(findNode(site.homePage(), s.pages.url(path))),
                           (Outcome{UrlStatus::Ok, "200", ""}));
             }
             EXPECT_EQ(s.pages.requests("/p.html"), 1);
             EXPECT_EQ(s.pages.requests("/q.html"), 1);
             // Five nodes: the home page, the three links to p.html, and q.html#x. Without their
             // fragments these are three addresses: the home page, p.html and q.html. Walking
             // p.html once per link would add further q.html#x nodes and raise the total.
             EXPECT_EQ(site.counts().total, 5);
             EXPECT_EQ(site.counts().urls, 3);
         }},
        {"429 and 503 are asked again after the wait they ask for, within the give-up time",
         [](Servers& s, CheckOptions& options) {
             // Room for every wait: the server is asked one request at a time
             // after its first 429, and the waits add up.
             options.giveUpAfter = 30s;
             // An HTTP date about two seconds ahead. The C locale keeps day and month names
             // English whatever the machine's language is, and the quotes make GMT literal text.
             // The date is fixed here, before the check starts, so the time left to wait is
             // somewhat shorter than two seconds.
             const std::string date = QLocale::c()
                                          .toString(QDateTime::currentDateTimeUtc().addSecs(2),
                                                    "ddd, dd MMM yyyy HH:mm:ss 'GMT'")
                                          .toStdString();
             // busy is how many times a route answers with the busy status before it serves
             // "fine". The rows with 100 stay busy for the whole check, as no link is asked that
             // often.
             const struct {
                 const char* path;
                 int status;
                 int busy;
                 std::string retryAfter;
             } routes[] = {{"/seconds", 429, 1, "1"},
                           {"/date", 503, 1, date},
                           {"/no-retry-after", 503, 2, ""},
                           {"/too-long", 429, 100, "3600"},
                           {"/far-date", 503, 100, "Fri, 31 Dec 9999 23:59:59 GMT"},
                           {"/huge", 429, 100, "999999999"},
                           {"/always", 503, 100, "0"}};
             std::string home;
             for (const auto& r : routes) {
                 Route route = htmlRoute("fine");
                 route.busyAnswers = r.busy;
                 route.busyStatus = r.status;
                 route.retryAfter = r.retryAfter;
                 s.pages.setRoute(r.path, route);
                 home += std::string("<a href=\"") + r.path + "\">x</a>";
             }
             s.pages.setRoute("/", htmlRoute(home));
         },
         [](Servers& s, SiteCheck& site, const auto&) {
             for (const char* path : {"/seconds", "/date", "/no-retry-after"}) {
                 SCOPED_TRACE(path);
                 EXPECT_EQ(outcomeOf(findNode(site.homePage(), s.pages.url(path))),
                           (Outcome{UrlStatus::Ok, "200", ""}));
             }
             // One busy answer and then the page make two requests; /no-retry-after is busy twice
             // and so needs three.
             EXPECT_EQ(s.pages.requests("/seconds"), 2);
             EXPECT_EQ(s.pages.requests("/no-retry-after"), 3);
             // A wait past the give-up time is not waited for, and the
             // link is no broken one: the server would not tell.
             EXPECT_EQ(outcomeOf(findNode(site.homePage(), s.pages.url("/too-long"))),
                       (Outcome{UrlStatus::Unverified, "429",
                                "The server asked to wait 3600 s, longer than the give-up time"}));
             // One request only: 3600 s is beyond the 30 s give-up time, so the link is settled on
             // the first answer.
             EXPECT_EQ(s.pages.requests("/too-long"), 1);
             // A date far ahead, or a number of seconds too large for a
             // clock, is as long a wait as any other.
             for (const char* path : {"/far-date", "/huge"}) {
                 SCOPED_TRACE(path);
                 const UrlNode* node = findNode(site.homePage(), s.pages.url(path));
                 ASSERT_TRUE(node);
                 EXPECT_EQ(node->status.load(), UrlStatus::Unverified);
                 // The wait worked out from a date changes with the clock, so only the fixed end
                 // of the message is compared.
                 EXPECT_NE(node->error().find("longer than the give-up time"), std::string::npos)
                     << node->error();
                 EXPECT_EQ(s.pages.requests(path), 1);
             }
             // Asked three times at a pace it could bear; an answer to a
             // request sent at the full pace (before the server was known
             // to limit, or after the other links' answers calmed it) does
             // not count, within the bound of twice the tries.
             EXPECT_EQ(outcomeOf(findNode(site.homePage(), s.pages.url("/always"))),
                       (Outcome{UrlStatus::Unverified, "503",
                                "The server was still busy (503) after 3 tries"}));
             EXPECT_GE(s.pages.requests("/always"), BusyTries);
             EXPECT_LE(s.pages.requests("/always"), 2 * BusyTries);
             EXPECT_EQ(site.counts().broken, 0);
             // The four are /too-long, /far-date, /huge and /always. Being busy must not count as
             // broken.
             EXPECT_EQ(site.counts().unverified, 4);
         }},
        {"a server that allows 5 requests a second: every working link is OK",
         [](Servers& s, CheckOptions& options) {
             // Ten readers in place of the usual four, so that the check is able to ask faster
             // than the server allows.
             options.maxReaders = 10;
             s.pages.setRateLimit(5, "1");
             s.pages.setRoute("/", htmlRoute(links("/p", 24)));
             for (int i = 0; i < 24; ++i)
                 s.pages.setRoute("/p" + std::to_string(i), htmlRoute("fine"));
         },
         [](Servers&, SiteCheck& site, const auto&) {
             // The home page and its 24 links.
             EXPECT_EQ(site.counts().good, 25);
             EXPECT_EQ(site.counts().broken, 0);
         }},
        {"a limiter at 40 requests a second that says nothing of waiting: its pace is "
         "learnt, every working link OK in about the time the limit allows",
         [](Servers& s, CheckOptions& options) {
             options.maxReaders = 10;
             s.pages.setRateLimit(40, "");
             s.pages.setRoute("/", htmlRoute(links("/p", 120)));
             for (int i = 0; i < 120; ++i)
                 s.pages.setRoute("/p" + std::to_string(i), htmlRoute("fine"));
         },
         [](Servers&, SiteCheck& site, const auto&) {
             // The home page and its 120 links. Not one may be left unverified, even though the
             // limiter turns away requests that come too fast.
             EXPECT_EQ(site.counts().good, 121);
             EXPECT_EQ(site.counts().unverified, 0);
             // 121 pages at 40 a second: about 3 s.
             EXPECT_LT(site.startTime().msecsTo(site.endTime()), 7000);
         }},
        {"a server that drops every second connection: asked once more, all OK",
         [](Servers& s, CheckOptions& options) {
             // One reader, so that every drop is followed by an answer.
             options.maxReaders = 1;
             // All eight scripts share this counter, so the alternation runs over every
             // connection, not per path. It is held by shared_ptr because the scripts outlive this
             // set-up function.
             auto count = std::make_shared<std::atomic<int>>(0);
             const RawScript flaky = [count](RawConnection& c) {
                 // fetch_add returns the old value, so connections 0, 2, 4 and so on are dropped
                 // and 1, 3, 5 answered. With one reader, /d0 takes connections 0 and 1, /d1 takes
                 // 2 and 3.
                 if (count->fetch_add(1) % 2 == 0)
                     return; // closed without a word
                 // "Connection: close" makes the next request open a new connection, which keeps
                 // the counter in step with the requests.
                 c.send("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n"
                        "Connection: close\r\n\r\nok");
             };
             std::string home;
             for (int i = 0; i < 8; ++i) {
                 s.raw.setScript("/d" + std::to_string(i), flaky);
                 home += "<a href=\"" + s.raw.url("/d" + std::to_string(i)) + "\">d</a>";
             }
             s.pages.setRoute("/", htmlRoute(home));
         },
         [](Servers& s, SiteCheck& site, const auto&) {
             for (int i = 0; i < 8; ++i) {
                 SCOPED_TRACE(i);
                 EXPECT_EQ(
                     outcomeOf(findNode(site.homePage(), s.raw.url("/d" + std::to_string(i)))),
                     (Outcome{UrlStatus::Ok, "200", ""}));
             }
         }},
        {"no server at all: no code, and the reason",
         [](Servers& s, CheckOptions&) {
             // Two ways to get no answer: a port where nobody listens refuses the connection,
             // while /hang-up accepts it and closes without sending a byte.
             s.pages.setRoute("/", htmlRoute("<a href=\"http://127.0.0.1:" +
                                             std::to_string(closedLoopbackPort()) +
                                             "/x\">x</a>"
                                             "<a href=\"" +
                                             s.raw.url("/hang-up") + "\">h</a>"));
             s.raw.setScript("/hang-up", [](RawConnection&) {});
         },
         [](Servers& s, SiteCheck& site, const auto&) {
             std::vector<UrlNode*> broken;
             site.collectBrokenUrls(broken);
             ASSERT_EQ(broken.size(), 2u);
             // The code is empty because no HTTP status ever arrived. The order is that of the
             // links on the home page.
             EXPECT_EQ(outcomeOf(broken[0]), (Outcome{UrlStatus::Lost, "", "Connection refused"}));
             EXPECT_EQ(outcomeOf(broken[1]),
                       (Outcome{UrlStatus::Lost, "", "Connection closed without an answer"}));
             EXPECT_EQ(broken[1]->urlText(), s.raw.url("/hang-up"));
             // Only /hang-up lives on the raw server, so its connections are exactly the tries
             // spent on that one link.
             EXPECT_EQ(s.raw.connections(), NoAnswerTries);
         }},
        {"unread answers, chunked or not, keep their connection",
         [](Servers& s, CheckOptions& options) {
             options.maxReaders = 2;
             std::string home;
             for (int i = 0; i < 20; ++i) {
                 // Even numbers are chunked and odd ones carry a length, ten of each, so both ways
                 // of finding the end of a body are covered.
                 s.pages.setRoute("/c" + std::to_string(i), statusRoute(404, i % 2 == 0));
                 home += "<a href=\"/c" + std::to_string(i) + "\">c</a>";
             }
             s.pages.setRoute("/", htmlRoute(home));
         },
         [](Servers& s, SiteCheck& site, const auto&) {
             EXPECT_EQ(site.counts().broken, 20);
             EXPECT_EQ(outcomeOf(findNode(site.homePage(), s.pages.url("/c0"))),
                       (Outcome{UrlStatus::Lost, "404", ""}));
             // The home page and 20 links make 21 requests. A new connection after each unread 404
             // would go far beyond six.
             EXPECT_LE(s.pages.connections(), 6);
         }},
        {"a 100 KB page of 5,000 links at the default pace",
         [](Servers& s, CheckOptions& options) {
             // Puts the default pause back in place of the one from testOptions(), since the
             // default pace is what this case measures.
             options.walkPause = CheckOptions().walkPause;
             options.giveUpAfter = 15s; // ample, also for an instrumented build
             s.pages.setRoute("/", htmlRoute(links("/same#", 5000)));
             s.pages.setRoute("/same", htmlRoute("same"));
         },
         [](Servers& s, SiteCheck& site, const auto&) {
             // 5,000 fragment links and the home page. They all share one document, so the time
             // goes into walking the links and not into requests.
             EXPECT_EQ(site.counts().total, 5001);
             EXPECT_EQ(site.counts().good, 5001);
             EXPECT_EQ(s.pages.requests("/same"), 1);
         }},
        {"a slow walk ends at the give-up time and keeps what it found",
         [](Servers& s, CheckOptions& options) {
             options.walkPause = 20ms;
             options.giveUpAfter = 1s;
             s.pages.setRoute("/", htmlRoute(links("/same#", 1000)));
             s.pages.setRoute("/same", htmlRoute("same"));
         },
         [](Servers&, SiteCheck& site, const std::vector<std::string>& log) {
             EXPECT_EQ(site.homePage()->status.load(), UrlStatus::Ok);
             // More than the home page alone shows that links found before the cut are kept; fewer
             // than 1001 shows that the walk really stopped early.
             EXPECT_GT(site.counts().total, 1);
             EXPECT_LT(site.counts().total, 1001);
             EXPECT_EQ(std::count_if(log.begin(), log.end(),
                                     [](const std::string& line) {
                                         return line.find("took longer to walk than the give-up "
                                                          "time") != std::string::npos;
                                     }),
                       1);
         }},
    };
    // The defaults are set before setUp so that a case can override them, and the routes must
    // exist before the check starts. The servers are declared before the site and so outlive it.
    // An ASSERT that fails in this loop ends the whole test, while one inside an expect function
    // ends only that function.
    for (const Fault& fault : faults) {
        SCOPED_TRACE(fault.name);
        Servers servers;
        CheckOptions options = testOptions();
        options.maxReaders = 4;
        fault.setUp(servers, options);
        SiteCheck site;
        std::vector<std::string> log;
        site.onLog = [&log](const std::string& line) { log.push_back(line); };
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(runCheck(site, servers.pages.url("/"), options, 60s));
        EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
        fault.expect(servers, site, log);
    }
}

// At most hostConnections requests at once to one server, and the least gap
// between two of them.
TEST(RealSiteFaults, PolitenessPerServer) {
    // Each row leaves one limit to do the work. The first has no gap, so only the single
    // connection slows it: 8 × 150 ms = 1200 ms, where two connections could finish in about 600
    // ms. The second allows more connections than there are readers, so only the gap counts: nine
    // requests have eight gaps of 200 ms.
    const struct {
        int connections;
        std::chrono::milliseconds interval;
        std::chrono::milliseconds atLeast;
    } cases[] = {
        // 8 answers of 150 ms each: one at a time takes 1.2 s at least.
        {1, 0ms, 1200ms},
        // 9 requests 200 ms apart: 1.6 s at least.
        {10, 200ms, 1600ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.connections);
        TestServer server;
        Route slow = htmlRoute("slow");
        slow.delay = 150ms;
        for (int i = 0; i < 8; ++i)
            server.setRoute("/s" + std::to_string(i), slow);
        server.setRoute("/", htmlRoute(links("/s", 8)));
        CheckOptions options = testOptions();
        // Eight readers could fetch all eight slow pages at once, in little more than 150 ms, so a
        // check that ignored the limits would end well below either bound.
        options.maxReaders = 8;
        options.hostLimits.connections = c.connections;
        options.hostLimits.interval = c.interval;
        SiteCheck site;
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(runCheck(site, server.url("/"), options, 30s));
        // Only a lower bound is tested, so a slow machine cannot make this fail.
        EXPECT_GE(std::chrono::steady_clock::now() - start, c.atLeast);
        EXPECT_EQ(site.counts().good, 9);
    }
}

} // namespace
