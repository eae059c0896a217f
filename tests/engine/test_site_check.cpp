/*
 * Runs whole checks against small sites on a local test server and compares what the check reports
 * with what the server heard. A test first sets its routes and options, then runs the check to its
 * end or stops it midway, and only then reads the tree of nodes, the counts, the log and the
 * observer's record. The request counts matter as much as the statuses: they tell a result that
 * was copied from one that was fetched twice. Timing is steered by delays in the routes, so that
 * links meet while a fetch is running, after it, or when its time is up.
 */
#include "engine/site_check.h"
#include "engine/url_reader.h"

#include <optional>
#include <thread>

#include <sys/resource.h>

#include <QTimer>
#include <gtest/gtest.h>

#include "tests/support/check_runner.h"
#include "tests/support/test_server.h"

using namespace ypk;
using namespace ypk::test;
using namespace std::chrono_literals;

namespace {

// The body is six bytes long, the size that the test of duplicates expects on its nodes.
Route imageRoute() {
    Route route;
    route.contentType = "image/gif";
    route.body = "GIF89a";
    return route;
}

// Members are destroyed in reverse order, so the check goes first, while the server, the observer
// and the log it reports to still exist. Keep the check declared after them.
class SiteCheckTest : public testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so the hooks are set here, before any check
    // starts, and the log and the server's counts begin empty.
    void SetUp() override {
        site.setObserver(&observer);
        site.onLog = [this](const std::string& line) { log.push_back(line); };
    }

    std::string url(const std::string& path) const { return server.url(path); }
    // Looks in the tree of the latest check and gives null for an address that is not there; a
    // test that uses the result directly relies on the link having been found.
    UrlNode* Node(const std::string& path) { return findNode(site.homePage(), url(path)); }
    // An empty result equals no status, so a missing link fails the comparison instead of being
    // read through a null pointer.
    std::optional<UrlStatus> StatusOf(const std::string& path) {
        UrlNode* node = Node(path);
        return node ? std::optional(node->status.load()) : std::nullopt;
    }

    TestServer server;
    RecordingObserver observer;
    std::vector<std::string> log;
    SiteCheck site;
    CheckOptions options = testOptions();
};

TEST_F(SiteCheckTest, HomeAddressWithoutSchemeEndsLost) {
    // The address leads to a live server with a route for that very path, so zero requests at the
    // end prove that the check refused the address by itself and did not merely fail to connect.
    server.setRoute("/index.html", htmlRoute("<a href=a.html>a</a>"));
    const std::string typed = "127.0.0.1:" + std::to_string(server.port()) + "/index.html";
    ASSERT_TRUE(runCheck(site, typed, options));
    ASSERT_TRUE(site.homePage());
    EXPECT_EQ(site.homePage()->urlText(), typed);
    EXPECT_EQ(site.homePage()->status.load(), UrlStatus::Lost);
    // Nothing was asked of any server, so there is no code, only a reason.
    EXPECT_EQ(site.homePage()->httpCode(), "");
    EXPECT_EQ(site.homePage()->error(), "Not an http or https address");
    EXPECT_EQ(site.homePage()->childCount(), 0);
    EXPECT_EQ(site.counts().total, 1);
    EXPECT_EQ(site.counts().broken, 1);
    std::vector<UrlNode*> broken;
    site.collectBrokenUrls(broken);
    // The home page counts as broken but is not listed among the broken links, so the list is
    // empty although the count is 1.
    EXPECT_TRUE(broken.empty());
    EXPECT_EQ(server.totalRequests(), 0);
    // Reported new, then "Checking", then its result.
    EXPECT_EQ(
        observer.statusesOf(typed),
        (std::vector<UrlStatus>{UrlStatus::NotChecked, UrlStatus::Checking, UrlStatus::Lost}));
}

// The check ends when its last reader does, not at the next look at the
// readers, however far off that is; the summary counts every node.
TEST_F(SiteCheckTest, EndsWhenTheLastReaderEnds) {
    // Longer than the 20 s the run may take, so a check that waited for the next tick to notice
    // its end would fail here.
    options.tickInterval = 60s;
    options.maxReaders = 3;
    server.setRoute("/", htmlRoute("<a href=/a>a</a><a href=/b>b</a><img src=/c.gif>"));
    server.setRoute("/a", htmlRoute("<a href=/b>b</a><a href=/gone>g</a>"));
    server.setRoute("/b", htmlRoute("b"));
    server.setRoute("/c.gif", imageRoute());
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(runCheck(site, url("/"), options, 20s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    // The home page, its three links, and the two links of /a. The second link to /b is a node of
    // its own, though it leads to an address already known.
    EXPECT_EQ(site.counts().total, 6);
    EXPECT_EQ(site.counts().broken, 1);
    EXPECT_EQ(StatusOf("/gone"), UrlStatus::Lost);
    EXPECT_EQ(site.readerCount(), 0);
}

// A single reader makes the order certain. The tree is taken level by level: both links of the
// home page come before A1, although A1 belongs to the first of them.
TEST_F(SiteCheckTest, OneReaderTakesPagesInTreeWalkOrder) {
    options.maxReaders = 1;
    server.setRoute("/", htmlRoute("<a href=/A>A</a><a href=/B>B</a>"));
    server.setRoute("/A", htmlRoute("<a href=/A1>A1</a>"));
    server.setRoute("/B", htmlRoute("<a href=/B1>B1</a>"));
    server.setRoute("/A1", htmlRoute("x"));
    server.setRoute("/B1", htmlRoute("x"));
    ASSERT_TRUE(runCheck(site, url("/"), options));

    std::vector<std::string> order;
    for (const std::string& line : log) {
        const std::size_t at = line.find("starting to check \"");
        if (at != std::string::npos) {
            // 19 is the length of the text searched for, its opening quote included, so the
            // address runs from here to the next quote.
            const std::size_t from = at + 19;
            order.push_back(line.substr(from, line.find('"', from) - from));
        }
    }
    EXPECT_EQ(order,
              (std::vector<std::string>{url("/"), url("/A"), url("/B"), url("/A1"), url("/B1")}));
    EXPECT_EQ(site.counts().total, 5);
    EXPECT_EQ(site.counts().good, 5);
    EXPECT_EQ(site.homePage()->id, 1);
    EXPECT_EQ(site.homePage()->parentId(), -1);
    EXPECT_EQ(site.homePage()->label(), "Home Page");
    // The home page is level 1 and /A level 2. The home page has no parent, which its parent id of
    // -1 tells.
    EXPECT_EQ(Node("/A1")->level, 3);
    EXPECT_EQ(Node("/A1")->parentId(), Node("/A")->id);
    EXPECT_EQ(Node("/A1")->label(), "A1");
}

TEST_F(SiteCheckTest, LogLinesOfStartedAndEndedReaders) {
    server.setRoute("/", htmlRoute("x"));
    ASSERT_TRUE(runCheck(site, url("/"), options));
    // A site of one page needs one reader, which gives one line for its start and one for its end.
    ASSERT_EQ(log.size(), 2u);
    // "A new reader "#0000ABCD rd1" starting to check "URL",total Reader 1... "
    const std::string& started = log[0];
    ASSERT_GE(started.size(), 22u);
    // These 15 characters end with the "#"; the eight hexadecimal digits behind it take the places
    // 15 to 22, and the fixed text goes on at 23.
    EXPECT_EQ(started.substr(0, 15), "A new reader \"#");
    // The digits are not known beforehand, so only their form is tested: decimal digits or capital
    // letters up to F.
    for (int i = 15; i < 23; ++i)
        EXPECT_TRUE(std::isdigit(started[i]) || (started[i] >= 'A' && started[i] <= 'F'))
            << started;
    EXPECT_EQ(started.substr(23),
              " rd1\" starting to check \"" + url("/") + "\",total Reader 1... ");
    EXPECT_EQ(log[1], "Reader \" rd1\" stopped.");
}

TEST_F(SiteCheckTest, DuplicatesWaitForOrCopyTheFirstFetch) {
    Route slow = imageRoute();
    // Long enough for the second link on the home page to be taken up while the first one is still
    // being fetched.
    slow.delay = 300ms;
    server.setRoute("/slow.gif", slow);
    Route later = htmlRoute("<a href=/slow.gif>again</a>");
    // /later answers well after the picture's 300 ms, so the third link to the picture is found
    // when its result is already there. One test thus covers both waiting and copying.
    later.delay = 900ms;
    server.setRoute("/later", later);
    server.setRoute(
        "/", htmlRoute("<a href=/slow.gif>1</a><a href=/slow.gif>2</a><a href=/later>L</a>"));
    ASSERT_TRUE(runCheck(site, url("/"), options));

    EXPECT_EQ(server.requests("/slow.gif"), 1);
    const std::vector<UrlNode*> nodes = allNodes(site.homePage());
    std::vector<UrlNode*> slowNodes;
    for (UrlNode* node : nodes) {
        if (node->urlText() == url("/slow.gif"))
            slowNodes.push_back(node);
    }
    ASSERT_EQ(slowNodes.size(), 3u);
    for (UrlNode* node : slowNodes) {
        EXPECT_EQ(node->status.load(), UrlStatus::Ok);
        EXPECT_EQ(node->httpCode(), "200");
        // The length of "GIF89a": the nodes that fetched nothing are given the size along with the
        // status.
        EXPECT_EQ(node->size(), 6);
    }
    // The home page, its three links, and the picture linked from /later.
    EXPECT_EQ(site.counts().good, 5);
    // Two announced; the first fetched ("Checking"), the second waiting
    // ("Checking") and given the result; the third, taken up after the
    // fetch, copied the result at once.
    EXPECT_EQ(observer.statusesOf(url("/slow.gif")),
              (std::vector<UrlStatus>{UrlStatus::NotChecked, UrlStatus::NotChecked,
                                      UrlStatus::Checking, UrlStatus::Checking, UrlStatus::Ok,
                                      UrlStatus::Ok, UrlStatus::NotChecked, UrlStatus::Ok}));
}

TEST_F(SiteCheckTest, LinkBackToTheHomePageIsNotFetchedAgain) {
    // The page links to itself twice, and /a links back to it. If such a link were walked as well,
    // it would list the same links again below itself.
    server.setRoute("/", htmlRoute("<a href=/>home</a><a href=/a>a</a><a href=/nope>x</a>"
                                   "<a href=/>home again</a>"));
    server.setRoute("/a", htmlRoute("<a href=/>home</a>"));
    ASSERT_TRUE(runCheck(site, url("/"), options));
    // The home page is an address like any other: read once, and every
    // link to it copies its result; its broken link counts once.
    EXPECT_EQ(server.requests("/"), 1);
    EXPECT_EQ(server.requests("/a"), 1);
    // The home page, its four links and the one link of /a make six; all but /nope are good.
    EXPECT_EQ(site.counts().total, 6);
    EXPECT_EQ(site.counts().good, 5);
    EXPECT_EQ(site.counts().broken, 1);
}

// Answers as real sites send them: each page links to its own target, which
// is found only when the page is parsed.
TEST_F(SiteCheckTest, RealSiteAnswersAreParsed) {
    const std::int64_t limit = checkDefaults().pageReadLimit;
    // The link stands first and the filler alone is as long as the limit, so the cut falls inside
    // the filler: this link is read, and whatever follows the filler is not.
    const std::string capped =
        "<a href=/t-capped>c</a>" + std::string(static_cast<std::size_t>(limit), 'x');
    const struct {
        const char* name;
        Route page;
        std::int64_t size; // -1: the body's length
    } cases[] = {
        {"charset UTF-8",
         [] {
             Route r = htmlRoute("<a href=/t-utf8>x</a>");
             r.contentType = "text/html; charset=UTF-8";
             return r;
         }(),
         -1},
        {"charset without blank",
         [] {
             Route r = htmlRoute("<a href=/t-latin>x</a>");
             r.contentType = "text/html;charset=iso-8859-1";
             return r;
         }(),
         -1},
        {"upper case",
         [] {
             // The blanks around the type must not hide that the page is HTML; the node later
             // shows the type without them, its capitals kept.
             Route r = htmlRoute("<a href=/t-upper>x</a>");
             r.contentType = " TEXT/HTML ";
             return r;
         }(),
         -1},
        {"chunked",
         [] {
             Route r = htmlRoute("<a href=/t-chunked>x</a>");
             r.noContentLength = true;
             return r;
         }(),
         -1},
        {"ended by closing",
         [] {
             Route r = htmlRoute("<a href=/t-closed>x</a>");
             // Neither a length nor chunks announce the end of the body: the closed connection is
             // the end and must not be taken for a failure.
             r.closeDelimited = true;
             return r;
         }(),
         -1},
        {"cut at the cap",
         [&capped] {
             // The second link lies beyond the cut. It must not appear in the tree, and its target
             // must not be asked for.
             Route r = htmlRoute(capped + "<a href=/t-never>n</a>");
             r.noContentLength = true;
             return r;
         }(),
         limit},
    };
    std::string home;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const std::string path = "/page" + std::to_string(i);
        server.setRoute(path, cases[i].page);
        home += "<a href=" + path + ">p</a>";
    }
    // /t-never has a working route too, so following it would not show as a broken link; the count
    // of its requests is what gives it away.
    for (const char* target :
         {"/t-utf8", "/t-latin", "/t-upper", "/t-chunked", "/t-closed", "/t-capped", "/t-never"})
        server.setRoute(target, htmlRoute("ok"));
    server.setRoute("/", htmlRoute(home));
    // Reading and walking a page at the cap ends at the give-up time: long
    // enough for an instrumented build.
    options.giveUpAfter = 60s;
    ASSERT_TRUE(runCheck(site, url("/"), options, 90s));

    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        UrlNode* page = Node("/page" + std::to_string(i));
        ASSERT_TRUE(page);
        EXPECT_EQ(page->status.load(), UrlStatus::Ok);
        // For the page at the cap the size is what was read, not the longer body the server had to
        // send.
        EXPECT_EQ(page->size(), cases[i].size < 0
                                    ? static_cast<std::int64_t>(cases[i].page.body.size())
                                    : cases[i].size);
        // One link for each page, also for the one at the cap, whose body holds two.
        EXPECT_EQ(page->childCount(), 1);
        // Only the page at the cap says it was cut.
        EXPECT_EQ(page->error(), cases[i].size == limit ? "page cut after 32 MiB" : "");
    }
    EXPECT_EQ(Node("/page0")->contentType(), "text/html; charset=UTF-8");
    EXPECT_EQ(Node("/page2")->contentType(), "TEXT/HTML");
    for (const char* target :
         {"/t-utf8", "/t-latin", "/t-upper", "/t-chunked", "/t-closed", "/t-capped"}) {
        SCOPED_TRACE(target);
        EXPECT_EQ(StatusOf(target), UrlStatus::Ok);
    }
    EXPECT_EQ(server.requests("/t-never"), 0);
    EXPECT_EQ(site.counts().broken, 0);
}

// Every form of link that works in a browser works in the check.
TEST_F(SiteCheckTest, LinksResolveAsInABrowser) {
    // Cutting off "http:" leaves an address that starts with "//", which takes its scheme from the
    // page it stands on.
    const std::string host = url("/").substr(std::string("http:").size()); // "//127.0.0.1:N/"
    // The base is /dir/index.html: "sub/#top" becomes /dir/sub/#top, "../#x" becomes /#x, and
    // "a/b/../../x.html" becomes /dir/x.html, as "s/../x.html" does. "?page=2" keeps the path and
    // replaces only the query.
    server.setRoute("/dir/index.html",
                    htmlRoute("<a href=\"sub/#top\">1</a><a href=\"../#x\">2</a>"
                              "<a href=\"?page=2\">3</a><a href=\"s/../x.html\">4</a>"
                              "<a href=\"a/b/../../x.html\">5</a><a href=\"" +
                              host +
                              "abs.html\">6</a><img src=\"img/a.gif\"><a href=\"tel:+1555\">7</a>"
                              "<img src=\"data:image/gif;base64,R0lGODlh\">"));
    for (const char* path : {"/dir/sub/", "/", "/dir/x.html", "/abs.html"})
        server.setRoute(path, htmlRoute("ok"));
    server.setRoute("/dir/img/a.gif", imageRoute());
    ASSERT_TRUE(runCheck(site, url("/dir/index.html"), options));

    for (const char* path : {"/dir/sub/#top", "/#x", "/dir/index.html?page=2", "/dir/x.html",
                             "/abs.html", "/dir/img/a.gif"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(StatusOf(path), UrlStatus::Ok);
    }
    EXPECT_EQ(site.counts().broken, 0);
    // The telephone number and the inline picture, listed twice: the page
    // with "?page=2" is another page and holds the same links.
    EXPECT_EQ(site.counts().skipped, 4);
    // Linked from both the page and its "?page=2" twin, and with a fragment, yet fetched once.
    EXPECT_EQ(server.requests("/dir/sub/"), 1);
}

TEST_F(SiteCheckTest, AddressesOfRealSites) {
    // url("/") already counts the leading slash, so the whole address comes to exactly
    // MaxCanonicalUrl characters, the longest that is accepted. One more letter makes tooLong the
    // shortest that is not.
    const std::string longPath = "/" + std::string(MaxCanonicalUrl - url("/").size(), 'l');
    const std::string tooLong = longPath + "l";
    Route big = imageRoute();
    // More than a signed 32-bit number can hold (2,147,483,647), so the size on the node must be
    // kept in 64 bits all the way.
    big.claimedLength = 3'000'000'000ull; // a short body all the same
    server.setRoute("/big.iso", big);
    server.setRoute("/page.php", htmlRoute("q"));
    server.setRoute(longPath, htmlRoute("long"));
    // The addresses hold character references: "&amp;" must become "&" and "&#47;" a slash before
    // they are resolved, or the wrong paths would be asked for.
    server.setRoute("/",
                    htmlRoute("<a href=\"page.php?a=1&amp;b=2\">q</a><a href=\"&#47;big.iso\">b</a>"
                              "<a href=\"" +
                              longPath + "\">l</a><a href=\"" + tooLong + "\">t</a>"));
    ASSERT_TRUE(runCheck(site, url("/"), options));

    EXPECT_EQ(StatusOf("/page.php?a=1&b=2"), UrlStatus::Ok);
    EXPECT_EQ(StatusOf("/big.iso"), UrlStatus::Ok);
    // The size is the one the header announced, not the length of the short body.
    EXPECT_EQ(Node("/big.iso")->size(), 3'000'000'000ll);
    EXPECT_EQ(StatusOf(longPath), UrlStatus::Ok);
    // An address that cannot be made is broken at once, shown as written.
    UrlNode* broken = findNode(site.homePage(), tooLong);
    ASSERT_TRUE(broken);
    EXPECT_EQ(broken->status.load(), UrlStatus::Lost);
    EXPECT_EQ(broken->httpCode(), "");
    EXPECT_EQ(site.counts().broken, 1);
}

// The page answers at once and then trickles its body; a second link to it,
// taken up while the body is read, ends as the page ends rather than
// copying the "OK" the page shows in the meantime.
TEST_F(SiteCheckTest, ATricklingBodyEndsAtTheGiveUpTime) {
    options.giveUpAfter = 1s;
    Route drip = htmlRoute(std::string(1000, 'd'));
    // At this pace the 1,000 bytes would take about 100 s, so only the give-up time can end the
    // page within the 8 s allowed below.
    drip.drip = 100ms;
    server.setRoute("/drip", drip);
    Route later = htmlRoute("<a href=/drip>again</a>");
    // The second link turns up after 300 ms, while the body is still being read and before the
    // give-up time of 1 s.
    later.delay = 300ms;
    server.setRoute("/later", later);
    server.setRoute("/", htmlRoute("<a href=/drip>d</a><a href=/later>L</a>"));
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(runCheck(site, url("/"), options, 20s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
    EXPECT_EQ(server.requests("/drip"), 1);
    int dripNodes = 0;
    for (UrlNode* node : allNodes(site.homePage())) {
        if (node->urlText() != url("/drip"))
            continue;
        ++dripNodes;
        EXPECT_EQ(node->status.load(), UrlStatus::TimedOut) << node->id;
        // The header had arrived before the time ran out, so code and type are known; the link
        // that waited is given them too.
        EXPECT_EQ(node->httpCode(), "200");
        EXPECT_EQ(node->contentType(), "text/html");
    }
    // Guards the loop above, which would pass without testing anything if no such node were in the
    // tree.
    EXPECT_EQ(dripNodes, 2);
}

// Each hanging link costs one connection and one thread for a while: readers
// that were given up make no second request, and new readers wait while
// twice the reader count are still alive.
TEST_F(SiteCheckTest, HangingLinksStayBounded) {
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
    // Only the soft limit is lowered and the hard one is kept, so the old value can be put back
    // without special rights. Sockets left open by readers that were given up would soon use up
    // this smaller number.
    rlimit small = old;
    // Takes the smaller value, so a limit that is already below 1024 is not raised.
    small.rlim_cur = std::min<rlim_t>(old.rlim_cur, 1024);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &small), 0);
    options.maxReaders = 10;
    // Long enough for the home page's walk, which ends at the give-up time
    // too, under an instrumented build.
    options.giveUpAfter = 1s;
    std::string home;
    for (int i = 0; i < 100; ++i) {
        server.setRoute("/hang" + std::to_string(i), hangRoute());
        home += "<a href=/hang" + std::to_string(i) + ">h</a>";
    }
    server.setRoute("/", htmlRoute(home));
    // Written and read on the main thread only: the timer fires while the check lets events run,
    // so no lock is needed.
    int mostLive = 0;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout,
                     [&] { mostLive = std::max(mostLive, site.liveReaderCount()); });
    sampler.start(20);
    // The result is kept rather than asserted at once, because a failed ASSERT would leave the
    // test before the limit is restored, and later tests in the same process would run with the
    // small one.
    const bool completed = runCheck(site, url("/"), options, 120s);
    sampler.stop();
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old), 0);
    ASSERT_TRUE(completed);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(StatusOf("/hang" + std::to_string(i)), UrlStatus::TimedOut) << i;
    // Twice the ten readers allowed: those given up but still alive count as well as those at
    // work.
    EXPECT_LE(mostLive, 20);
    // One connection for each hanging link, with ten to spare.
    EXPECT_LE(server.connections(), 100 + 10);
    // The home page and the 100 links, each asked for once; a second try after the give-up would
    // raise it.
    EXPECT_EQ(server.totalRequests(), 101);
}

// Readers whose ends are already queued when the check is stopped are
// deleted inside the stop; the stop must not touch them afterwards.
TEST_F(SiteCheckTest, ReadersEndingWhileTheCheckStops) {
    options.maxReaders = 16;
    std::string home;
    for (int i = 0; i < 16; ++i) {
        Route slow = htmlRoute("p");
        slow.delay = 2s; // every reader starts before the first answer
        server.setRoute("/p" + std::to_string(i), slow);
        home += "<a href=/p" + std::to_string(i) + ">p</a>";
    }
    server.setRoute("/", htmlRoute(home));
    // The same object is started again after a stop, so each round also shows that the one before
    // left nothing behind.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // Started directly and not through runCheck, since the check has to be stopped in the
        // middle.
        site.start(url("/"), options);
        const auto limit = std::chrono::steady_clock::now() + 20s;
        // Readers are started only as events run, so the loop keeps them running in small steps;
        // the limit ends the wait if 16 readers are never reached.
        while (site.readerCount() < 16 && std::chrono::steady_clock::now() < limit)
            runEventsFor(1ms);
        ASSERT_EQ(site.readerCount(), 16);
        // The readers wait on the main thread with their results, and end
        // one after another while the stop lets events run.
        std::this_thread::sleep_for(2500ms);
        // The sleep outlasts the 2 s delay and lets no events run, so the answers are in but no
        // reader's end has been handled when the stop begins.
        site.cancel();
        EXPECT_TRUE(site.cancelled());
        site.waitForReaders();
        EXPECT_EQ(site.liveReaderCount(), 0);
    }
}

TEST_F(SiteCheckTest, CodesOtherThan200And302AreLostAfterOneRequest) {
    Route found;
    found.status = 302; // no Location: the final answer
    server.setRoute("/found", found);
    Route gone;
    gone.status = 410;
    server.setRoute("/gone", gone);
    server.setRoute("/other.html", htmlRoute("<a href=/deeper>never looked at</a>"));
    server.setRoute("/", htmlRoute("<a href=/found>f</a><a href=/missing>m</a><a href=/gone>g</a>"
                                   "<a href=\"http://localhost:" +
                                   std::to_string(server.port()) + "/other.html\">o</a>"));
    ASSERT_TRUE(runCheck(site, url("/"), options));
    EXPECT_EQ(StatusOf("/found"), UrlStatus::Ok);
    EXPECT_EQ(Node("/found")->httpCode(), "302");
    EXPECT_EQ(StatusOf("/missing"), UrlStatus::Lost);
    EXPECT_EQ(Node("/missing")->httpCode(), "404");
    EXPECT_EQ(Node("/missing")->size(), 0);
    // An answer is final: asking again would only hear it again.
    EXPECT_EQ(server.requests("/missing"), 1);
    EXPECT_EQ(Node("/gone")->httpCode(), "410");
    EXPECT_EQ(server.requests("/gone"), 1);
    // Another host name: fetched, never examined.
    UrlNode* other = findNode(site.homePage(),
                              "http://localhost:" + std::to_string(server.port()) + "/other.html");
    ASSERT_TRUE(other);
    EXPECT_EQ(other->status.load(), UrlStatus::Ok);
    // The type stays empty because the page was not examined; its link to /deeper is therefore
    // neither listed nor asked for.
    EXPECT_EQ(other->contentType(), "");
    EXPECT_EQ(server.requests("/deeper"), 0);

    std::vector<UrlNode*> broken;
    site.collectBrokenUrls(broken);
    ASSERT_EQ(broken.size(), 2u);
    // The broken links come in the order in which they stand on the page.
    EXPECT_EQ(broken[0]->urlText(), url("/missing"));
    EXPECT_EQ(broken[1]->urlText(), url("/gone"));
    EXPECT_EQ(site.counts().broken, 2);
}

TEST_F(SiteCheckTest, ImagesResolveAgainstTheirPage) {
    server.setRoute("/dir/pic.gif", imageRoute());
    // "pic.gif" and "/dir/pic.gif" are the same address on this page, so the two pictures cost one
    // request. Resolved against the root, the first would be /pic.gif, which has no route.
    server.setRoute("/dir/page.html",
                    htmlRoute("<img src=\"pic.gif\"><img src=\"/dir/pic.gif\">"
                              "<a href=\"mailto:me@x\">m</a><a href=\"#top\">t</a>"));
    ASSERT_TRUE(runCheck(site, url("/dir/page.html"), options));
    for (UrlNode* node : allNodes(site.homePage())) {
        if (node->urlText() == url("/dir/pic.gif")) {
            EXPECT_EQ(node->status.load(), UrlStatus::Ok);
        }
    }
    EXPECT_EQ(server.requests("/dir/pic.gif"), 1);
    UrlNode* mail = findNode(site.homePage(), "mailto:me@x");
    ASSERT_TRUE(mail);
    // A mail address cannot be fetched: it is neither good nor broken, and has no code because no
    // server was asked.
    EXPECT_EQ(mail->status.load(), UrlStatus::Skipped);
    EXPECT_EQ(mail->httpCode(), "");
    // A link to a place in the home page is a link to the home page: it
    // takes the home page's result, which was fetched once.
    UrlNode* self = findNode(site.homePage(), url("/dir/page.html#top"));
    ASSERT_TRUE(self);
    EXPECT_EQ(self->status.load(), UrlStatus::Ok);
    // The link copies the result but not the links: they are listed once, under the home page
    // itself.
    EXPECT_EQ(self->childCount(), 0);
    EXPECT_EQ(server.requests("/dir/page.html"), 1);
    EXPECT_EQ(site.counts().skipped, 1);
}

TEST_F(SiteCheckTest, CheckLevelLimitsTheDepthExamined) {
    server.setRoute("/", htmlRoute("<a href=/2>2</a>"));
    server.setRoute("/2", htmlRoute("<a href=/3>3</a>"));
    server.setRoute("/3", htmlRoute("<a href=/4>4</a>"));
    server.setRoute("/4", htmlRoute("x"));
    // The level limit counts only while this is false.
    options.checkAll = false;
    const struct {
        std::int16_t level;
        // With level 1 only the home page is listed; with level 3 it is the home page, /2 and /3.
        // A page on the last level is fetched, but its links are not taken up.
        int total;
    } cases[] = {{1, 1}, {3, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        options.maxLevel = c.level;
        ASSERT_TRUE(runCheck(site, url("/"), options));
        EXPECT_EQ(site.counts().total, c.total);
    }
    EXPECT_EQ(server.requests("/4"), 0);
    EXPECT_EQ(Node("/3")->contentType(), ""); // fetched, never examined
    // maxLevel still holds 3 from the loop, so reaching /4 shows that checkAll overrides it.
    options.checkAll = true;
    ASSERT_TRUE(runCheck(site, url("/"), options));
    EXPECT_EQ(site.counts().total, 4);
}

TEST_F(SiteCheckTest, HungReaderIsGivenUpWithoutASecondRequest) {
    options.giveUpAfter = 1s;
    const Route hang = hangRoute();
    server.setRoute("/hang.gif", hang);
    Route slowOnce = imageRoute();
    // Only the first request is slow. A reader that tried again after the give-up would get an
    // answer at once, and the link would wrongly end OK.
    slowOnce.firstDelay = 5s; // a second attempt would be answered at once
    server.setRoute("/slow-once.gif", slowOnce);
    // Read for three seconds while "OK", so the check outlasts the give-up.
    Route reading = htmlRoute(std::string(30, 'r'));
    reading.drip = 100ms;
    server.setRoute("/reading", reading);
    server.setRoute(
        "/",
        htmlRoute("<img src=\"/hang.gif\"><a href=/slow-once.gif>s</a><a href=/reading>r</a>"));
    ASSERT_TRUE(runCheck(site, url("/"), options, 20s));

    UrlNode* hung = findNode(site.homePage(), url("/hang.gif"));
    ASSERT_TRUE(hung);
    EXPECT_EQ(hung->status.load(), UrlStatus::TimedOut);
    // The last status reported must be the final one, so that a display fed by the observer agrees
    // with the tree.
    EXPECT_EQ(observer.statusesOf(url("/hang.gif")).back(), UrlStatus::TimedOut);
    EXPECT_EQ(StatusOf("/slow-once.gif"), UrlStatus::TimedOut);
    // The exact list shows that nothing was reported after the link was given up.
    EXPECT_EQ(
        observer.statusesOf(url("/slow-once.gif")),
        (std::vector<UrlStatus>{UrlStatus::NotChecked, UrlStatus::Checking, UrlStatus::TimedOut}));
    EXPECT_EQ(server.requests("/slow-once.gif"), 1);
    EXPECT_NE(std::find_if(log.begin(), log.end(),
                           [](const std::string& l) { return l.find("times out...") != l.npos; }),
              log.end());
    // Timesout is neither good nor broken.
    EXPECT_EQ(site.counts().broken, 0);
}

TEST_F(SiteCheckTest, CancelStopsReadersWithoutCompleting) {
    const Route hang = hangRoute();
    for (const char* path : {"/h1", "/h2", "/h3"})
        server.setRoute(path, hang);
    server.setRoute("/", htmlRoute("<a href=/h1>1</a><a href=/h2>2</a><a href=/h3>3</a>"));
    server.setRoute("/done", htmlRoute("x"));
    // A complete check comes first, so that there are an end time and an elapsed time which the
    // stopped check could wrongly overwrite.
    ASSERT_TRUE(runCheck(site, url("/done"), options));
    const QDateTime endBefore = site.endTime();
    const std::string elapsedBefore = site.elapsedText();

    bool completed = false;
    // Set only after the first check is over, so the flag can be raised by the second one alone.
    site.onComplete = [&completed](SiteCheck*) { completed = true; };
    site.start(url("/"), options);
    // Waits up to 100 times 50 ms, five seconds in all, until the three hanging links are being
    // read at the same time.
    for (int i = 0; i < 100 && site.readerCount() < 3; ++i)
        runEventsFor(50ms);
    EXPECT_EQ(site.readerCount(), 3);
    const auto start = std::chrono::steady_clock::now();
    site.cancel();
    EXPECT_TRUE(site.cancelled());
    // The stop takes the readers off the count at once; waitForReaders then waits for those that
    // are still ending.
    EXPECT_EQ(site.readerCount(), 0);
    site.waitForReaders();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    // Lets events run for a while, so that a completion still waiting in the queue would arrive
    // and be noticed.
    runEventsFor(200ms);
    EXPECT_FALSE(completed);
    EXPECT_EQ(site.endTime(), endBefore);
    EXPECT_EQ(site.elapsedText(), elapsedBefore);
    // The home page and its three links stay in the tree after the stop; only the home page had
    // been read, so it is the one good node.
    EXPECT_EQ(site.counts().total, 4);
    EXPECT_EQ(site.counts().good, 1);
    // The links being read were not checked, and say so for good.
    for (const char* path : {"/h1", "/h2", "/h3"}) {
        EXPECT_EQ(findNode(site.homePage(), url(path))->status.load(), UrlStatus::NotChecked)
            << path;
    }
}

TEST_F(SiteCheckTest, SecondCheckStartsFromZero) {
    server.setRoute("/", htmlRoute("<a href=/missing>m</a><a href=/ok>o</a>"));
    server.setRoute("/ok", htmlRoute("x"));
    // Both runs use the same object and the same routes. Numbers carried over would show in the
    // second run as a total of 6 instead of 3.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        ASSERT_TRUE(runCheck(site, url("/"), options));
        EXPECT_EQ(site.counts().total, 3);
        EXPECT_EQ(site.counts().good, 2);
        EXPECT_EQ(site.counts().broken, 1);
        EXPECT_EQ(site.homePage()->id, 1);
        EXPECT_TRUE(site.endTime().isValid());
        EXPECT_GE(site.endTime(), site.startTime());
    }
}

TEST(elapsedText, WholeSecondsInWordsNeverEmpty) {
    const QDateTime day(QDate(2026, 12, 15), QTime(10, 0, 0));
    // 3725 s are 3600 + 120 + 5. Parts that are zero are left out, as in "2 minutes", unless
    // nothing would remain: then it is "0 seconds". Parts of a second are dropped, so 800 ms is
    // zero as well, and an end before the start also counts as zero.
    const struct {
        QDateTime start;
        QDateTime end;
        const char* want;
    } cases[] = {
        {day, day.addSecs(3725), "1 hours 2 minutes 5 seconds"},
        {day, day.addSecs(120), "2 minutes"},
        {day, day.addMSecs(800), "0 seconds"},
        {day, day.addSecs(1), "1 seconds"},
        {QDateTime(QDate(2026, 12, 15), QTime(23, 59, 50)),
         QDateTime(QDate(2026, 12, 16), QTime(0, 0, 10)), "20 seconds"},
        {day, day.addSecs(3 * 3600), "3 hours"},
        {day, day.addSecs(-5), "0 seconds"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        EXPECT_EQ(elapsedTextFor(c.start, c.end), c.want);
    }
}

// Hostile servers: every node ends with a status and the check ends.
TEST_F(SiteCheckTest, BadServersEndInAStatus) {
    HttpTimeouts timeouts;
    // /drip sends something every 100 ms, well within this time, and is ended by the give-up time
    // instead, as its different status shows.
    timeouts.bodyRead = 500ms;
    options.timeouts = timeouts;
    Route huge = htmlRoute("<html></html>");
    // A body of 13 bytes announced as 1 TiB: the length claimed must not be taken as a size to
    // reserve. The suffix matters, since a plain int cannot be shifted by 40.
    huge.claimedLength = 1ull << 40;
    server.setRoute("/huge", huge);
    Route loop;
    loop.status = 302;
    // The redirect leads back to its own address, so only a bound on the redirects followed can
    // end it.
    loop.location = "/loop";
    server.setRoute("/loop", loop);
    Route longHeader = htmlRoute("x");
    // One header line of 1 MiB: the reader must stop at some length instead of collecting it all.
    longHeader.headers = {{"X-Long", std::string(1 << 20, 'h')}};
    server.setRoute("/long-header", longHeader);
    Route cut = htmlRoute(std::string(500, 'c'));
    // Twice the 500 bytes that are sent, so the body ends early and the page counts as lost
    // although its code was 200.
    cut.claimedLength = 1000;
    server.setRoute("/cut", cut);
    Route drip = htmlRoute(std::string(1000, 'd'));
    drip.drip = 100ms;
    server.setRoute("/drip", drip);
    server.setRoute("/",
                    htmlRoute("<a href=/huge>h</a><a href=/loop>l</a><a href=/long-header>x</a>"
                              "<a href=/cut>c</a><a href=/drip>d</a>"));
    ASSERT_TRUE(runCheck(site, url("/"), options, 20s));
    for (const char* path : {"/huge", "/loop", "/long-header", "/cut"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(StatusOf(path), UrlStatus::Lost);
    }
    EXPECT_EQ(StatusOf("/drip"), UrlStatus::TimedOut);
    // The status line came before the failure, so the node keeps the code although the link is
    // lost.
    EXPECT_EQ(Node("/huge")->httpCode(), "200");
    EXPECT_EQ(Node("/cut")->httpCode(), "200");
}

TEST_F(SiteCheckTest, PageWithAHundredThousandLinks) {
    std::string page;
    // The 100,000 links share ten addresses, /p0 to /p9: nearly all the nodes get their result by
    // copying, which is the load this test puts on the check.
    for (int i = 0; i < 100000; ++i)
        page += "<a href=/p" + std::to_string(i % 10) + ">p</a>";
    server.setRoute("/", htmlRoute(page));
    for (int i = 0; i < 10; ++i)
        server.setRoute("/p" + std::to_string(i), htmlRoute("x"));
    // The walk ends at the give-up time: long enough for an instrumented build.
    options.giveUpAfter = 110s;
    // The run is allowed more time than the walk's 110 s, so the walk's own limit would be reached
    // first.
    ASSERT_TRUE(runCheck(site, url("/"), options, 120s));
    EXPECT_EQ(site.counts().total, 100001);
    EXPECT_EQ(site.counts().good, 100001);
    // The home page and the ten addresses, however many links lead to them.
    EXPECT_EQ(server.totalRequests(), 11);
}

} // namespace
