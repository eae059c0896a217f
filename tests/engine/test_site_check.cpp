#include "engine/site_check.h"

#include <gtest/gtest.h>

#include "settings/settings.h"
#include "tests/support/check_runner.h"
#include "tests/support/test_server.h"

using namespace ypk;
using namespace ypk::test;
using namespace std::chrono_literals;

namespace {

Route Image() {
    Route route;
    route.contentType = "image/gif";
    route.body = "GIF89a";
    return route;
}

class WebSiteTest : public testing::Test {
protected:
    void SetUp() override {
        Config = DefaultConfig();
        Config.AutoCheckProxy = false;
        Config.UseProxy = false;
        UseTestTimings(site);
        site.SetObserver(&observer);
        site.OnLog = [this](const std::string& line) { log.push_back(line); };
    }
    void TearDown() override { Config = DefaultConfig(); }

    std::string Url(const std::string& path) const { return server.Url(path); }
    TLxUrl* Node(const std::string& path) { return FindNode(site.HomePage(), Url(path)); }
    int StatusOf(const std::string& path) {
        TLxUrl* node = Node(path);
        return node ? node->Status.load() : -1;
    }

    TestServer server;
    RecordingObserver observer;
    std::vector<std::string> log;
    TLxWebSite site;
};

TEST_F(WebSiteTest, HomeAddressWithoutSchemeEndsLost) {
    server.Set("/index.html", HtmlRoute("<a href=a.html>a</a>"));
    const std::string typed = "127.0.0.1:" + std::to_string(server.Port()) + "/index.html";
    ASSERT_TRUE(RunCheck(site, typed));
    ASSERT_TRUE(site.HomePage());
    EXPECT_EQ(site.HomePage()->UrlText(), typed);
    EXPECT_EQ(site.HomePage()->Status.load(), usLost);
    EXPECT_EQ(site.HomePage()->HttpCode, "404");
    EXPECT_EQ(site.HomePage()->ChildCount(), 0);
    EXPECT_EQ(site.TotalCount(), 1);
    EXPECT_EQ(site.BrokenCount(), 1);
    std::vector<TLxUrl*> broken;
    site.GetBrokenUrls(broken);
    EXPECT_TRUE(broken.empty());
    EXPECT_EQ(server.TotalRequests(), 0);
    // Reported new, then "Checking", then its result.
    EXPECT_EQ(observer.StatusesOf(typed), (std::vector<int>{usNotCheck, usChecking, usLost}));
}

TEST_F(WebSiteTest, OneReaderTakesPagesInTreeWalkOrder) {
    Config.MaxThread = 1;
    server.Set("/", HtmlRoute("<a href=/A>A</a><a href=/B>B</a>"));
    server.Set("/A", HtmlRoute("<a href=/A1>A1</a>"));
    server.Set("/B", HtmlRoute("<a href=/B1>B1</a>"));
    server.Set("/A1", HtmlRoute("x"));
    server.Set("/B1", HtmlRoute("x"));
    ASSERT_TRUE(RunCheck(site, Url("/")));

    std::vector<std::string> order;
    for (const std::string& line : log) {
        const std::size_t at = line.find("starting to check \"");
        if (at != std::string::npos) {
            const std::size_t from = at + 19;
            order.push_back(line.substr(from, line.find('"', from) - from));
        }
    }
    EXPECT_EQ(order,
              (std::vector<std::string>{Url("/"), Url("/A"), Url("/B"), Url("/A1"), Url("/B1")}));
    EXPECT_EQ(site.TotalCount(), 5);
    EXPECT_EQ(site.GoodCount(), 5);
    EXPECT_EQ(site.HomePage()->Id, 1);
    EXPECT_EQ(site.HomePage()->ParentId, -1);
    EXPECT_EQ(site.HomePage()->LinkLabel, "Home Page");
    EXPECT_EQ(Node("/A1")->Level, 3);
    EXPECT_EQ(Node("/A1")->ParentId, Node("/A")->Id);
    EXPECT_EQ(Node("/A1")->LinkLabel, "A1");
}

TEST_F(WebSiteTest, LogLinesOfStartedAndEndedReaders) {
    server.Set("/", HtmlRoute("x"));
    ASSERT_TRUE(RunCheck(site, Url("/")));
    ASSERT_EQ(log.size(), 2u);
    // "A new reader "#0000ABCD rd1" starting to check "URL",total Reader 1... "
    const std::string& started = log[0];
    ASSERT_GE(started.size(), 22u);
    EXPECT_EQ(started.substr(0, 15), "A new reader \"#");
    for (int i = 15; i < 23; ++i)
        EXPECT_TRUE(std::isdigit(started[i]) || (started[i] >= 'A' && started[i] <= 'F'))
            << started;
    EXPECT_EQ(started.substr(23),
              " rd1\" starting to check \"" + Url("/") + "\",total Reader 1... ");
    EXPECT_EQ(log[1], "Reader \" rd1\" stopped.");
}

TEST_F(WebSiteTest, DuplicatesWaitForOrCopyTheFirstFetch) {
    Route slow = Image();
    slow.delay = 300ms;
    server.Set("/slow.gif", slow);
    Route later = HtmlRoute("<a href=/slow.gif>again</a>");
    later.delay = 900ms;
    server.Set("/later", later);
    server.Set("/",
               HtmlRoute("<a href=/slow.gif>1</a><a href=/slow.gif>2</a><a href=/later>L</a>"));
    ASSERT_TRUE(RunCheck(site, Url("/")));

    EXPECT_EQ(server.Requests("/slow.gif"), 1);
    const std::vector<TLxUrl*> nodes = AllNodes(site.HomePage());
    std::vector<TLxUrl*> slowNodes;
    for (TLxUrl* node : nodes) {
        if (node->UrlText() == Url("/slow.gif"))
            slowNodes.push_back(node);
    }
    ASSERT_EQ(slowNodes.size(), 3u);
    for (TLxUrl* node : slowNodes) {
        EXPECT_EQ(node->Status.load(), usOK);
        EXPECT_EQ(node->HttpCode, "200");
        EXPECT_EQ(node->Size, 6);
    }
    EXPECT_EQ(site.GoodCount(), 5);
    // Two announced; the first fetched ("Checking"), the second waiting
    // ("Checking") and given the result; the third, taken up after the
    // fetch, copied the result at once.
    EXPECT_EQ(observer.StatusesOf(Url("/slow.gif")),
              (std::vector<int>{usNotCheck, usNotCheck, usChecking, usChecking, usOK, usOK,
                                usNotCheck, usOK}));
}

TEST_F(WebSiteTest, LinkBackToTheHomePageIsFetchedOnceMore) {
    server.Set("/", HtmlRoute("<a href=/>home</a><a href=/a>a</a><a href=/>home again</a>"));
    server.Set("/a", HtmlRoute("<a href=/>home</a>"));
    ASSERT_TRUE(RunCheck(site, Url("/")));
    // The first link back is fetched and examined like any page; every
    // later node of "/" (and of "/a") copies or waits.
    EXPECT_EQ(server.Requests("/"), 2);
    EXPECT_EQ(server.Requests("/a"), 1);
    EXPECT_EQ(site.TotalCount(), 8);
    EXPECT_EQ(site.GoodCount(), 8);
}

TEST_F(WebSiteTest, ContentTypeAndLengthDecideWhetherAPageIsParsed) {
    Route charset = HtmlRoute("<a href=/never1>x</a>");
    charset.contentType = "text/html; charset=iso-8859-1";
    server.Set("/charset", charset);
    Route chunked = HtmlRoute("<a href=/never2>x</a>");
    chunked.noContentLength = true;
    server.Set("/chunked", chunked);
    Route upper = HtmlRoute("<a href=/yes>x</a>");
    upper.contentType = " TEXT/HTML ";
    server.Set("/upper", upper);
    server.Set("/yes", HtmlRoute("y"));
    server.Set("/", HtmlRoute("<a href=/charset>c</a><a href=/chunked>u</a><a href=/upper>U</a>"));
    ASSERT_TRUE(RunCheck(site, Url("/")));

    EXPECT_EQ(StatusOf("/charset"), usOK);
    EXPECT_EQ(Node("/charset")->ContentType, "text/html; charset=iso-8859-1");
    EXPECT_EQ(Node("/charset")->ChildCount(), 0);
    EXPECT_EQ(StatusOf("/chunked"), usOK);
    EXPECT_EQ(Node("/chunked")->Size, 0);
    EXPECT_EQ(Node("/chunked")->ChildCount(), 0);
    EXPECT_EQ(Node("/upper")->ContentType, "TEXT/HTML");
    EXPECT_EQ(StatusOf("/yes"), usOK);
    EXPECT_EQ(server.Requests("/never1") + server.Requests("/never2"), 0);
}

TEST_F(WebSiteTest, CodesOtherThan200And302AreLostAfterTwoAttempts) {
    Route found;
    found.status = 302; // no Location: the final answer
    server.Set("/found", found);
    Route gone;
    gone.status = 410;
    server.Set("/gone", gone);
    server.Set("/other.html", HtmlRoute("<a href=/deeper>never looked at</a>"));
    server.Set("/", HtmlRoute("<a href=/found>f</a><a href=/missing>m</a><a href=/gone>g</a>"
                              "<a href=\"http://localhost:" +
                              std::to_string(server.Port()) + "/other.html\">o</a>"));
    ASSERT_TRUE(RunCheck(site, Url("/")));
    EXPECT_EQ(StatusOf("/found"), usOK);
    EXPECT_EQ(Node("/found")->HttpCode, "302");
    EXPECT_EQ(StatusOf("/missing"), usLost);
    EXPECT_EQ(Node("/missing")->HttpCode, "404");
    EXPECT_EQ(Node("/missing")->Size, 0);
    EXPECT_EQ(server.Requests("/missing"), 2);
    EXPECT_EQ(Node("/gone")->HttpCode, "410");
    EXPECT_EQ(server.Requests("/gone"), 2);
    // Another host name: fetched, never examined.
    TLxUrl* other = FindNode(site.HomePage(),
                             "http://localhost:" + std::to_string(server.Port()) + "/other.html");
    ASSERT_TRUE(other);
    EXPECT_EQ(other->Status.load(), usOK);
    EXPECT_EQ(other->ContentType, "");
    EXPECT_EQ(server.Requests("/deeper"), 0);

    std::vector<TLxUrl*> broken;
    site.GetBrokenUrls(broken);
    ASSERT_EQ(broken.size(), 2u);
    EXPECT_EQ(broken[0]->UrlText(), Url("/missing"));
    EXPECT_EQ(broken[1]->UrlText(), Url("/gone"));
    EXPECT_EQ(site.BrokenCount(), 2);
}

TEST_F(WebSiteTest, ImageFromASourceAttributeIsFetchedByItsSecondAttempt) {
    server.Set("/dir/pic.gif", Image());
    server.Set("/dir/page.html", HtmlRoute("<img src=\"pic.gif\"><img src=\"/dir/pic.gif\">"
                                           "<a href=\"mailto:me@x\">m</a><a href=\"#top\">t</a>"));
    ASSERT_TRUE(RunCheck(site, Url("/dir/page.html")));
    // "pic.gif" became "/pic.gif", which the second attempt completes
    // against the page into /pic.gif on the server: 404 there.
    TLxUrl* relative = FindNode(site.HomePage(), "/pic.gif");
    ASSERT_TRUE(relative);
    EXPECT_EQ(relative->Status.load(), usLost);
    TLxUrl* absolute = FindNode(site.HomePage(), "/dir/pic.gif");
    ASSERT_TRUE(absolute);
    EXPECT_EQ(absolute->Status.load(), usOK);
    EXPECT_EQ(server.Requests("/dir/pic.gif"), 1);
    TLxUrl* mail = FindNode(site.HomePage(), "mailto:me@x");
    ASSERT_TRUE(mail);
    EXPECT_EQ(mail->Status.load(), usSkip);
    EXPECT_EQ(mail->HttpCode, "");
    // The link to a place in the page is fetched without its fragment and
    // not parsed again.
    TLxUrl* self = FindNode(site.HomePage(), Url("/dir/page.html#top"));
    ASSERT_TRUE(self);
    EXPECT_EQ(self->Status.load(), usOK);
    EXPECT_EQ(self->ChildCount(), 0);
    EXPECT_EQ(server.Requests("/dir/page.html"), 2);
    EXPECT_EQ(site.SkippedCount(), 1);
}

TEST_F(WebSiteTest, CheckLevelLimitsTheDepthExamined) {
    server.Set("/", HtmlRoute("<a href=/2>2</a>"));
    server.Set("/2", HtmlRoute("<a href=/3>3</a>"));
    server.Set("/3", HtmlRoute("<a href=/4>4</a>"));
    server.Set("/4", HtmlRoute("x"));
    Config.CheckAll = false;
    const struct {
        std::int16_t level;
        int total;
    } cases[] = {{1, 1}, {3, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        Config.CheckLevel = c.level;
        ASSERT_TRUE(RunCheck(site, Url("/")));
        EXPECT_EQ(site.TotalCount(), c.total);
    }
    EXPECT_EQ(server.Requests("/4"), 0);
    EXPECT_EQ(Node("/3")->ContentType, ""); // fetched, never examined
    Config.CheckAll = true;
    ASSERT_TRUE(RunCheck(site, Url("/")));
    EXPECT_EQ(site.TotalCount(), 4);
}

TEST_F(WebSiteTest, HungReaderIsGivenUpAndALaterResultReplacesTimesout) {
    UseTestTimings(site, 1s);
    const Route hang = HangRoute();
    server.Set("/hang.gif", hang);
    Route slowOnce = Image();
    slowOnce.firstDelay = 5s; // the second attempt is answered at once
    server.Set("/slow-once.gif", slowOnce);
    // Read for three seconds while "OK", so the check outlasts the give-up.
    Route reading = HtmlRoute(std::string(30, 'r'));
    reading.drip = 100ms;
    server.Set("/reading", reading);
    server.Set(
        "/",
        HtmlRoute("<img src=\"/hang.gif\"><a href=/slow-once.gif>s</a><a href=/reading>r</a>"));
    ASSERT_TRUE(RunCheck(site, Url("/"), 20s));

    TLxUrl* hung = FindNode(site.HomePage(), "/hang.gif");
    ASSERT_TRUE(hung);
    EXPECT_EQ(hung->Status.load(), usTimesout);
    EXPECT_EQ(observer.StatusesOf("/hang.gif").back(), usTimesout);
    EXPECT_EQ(StatusOf("/slow-once.gif"), usOK);
    EXPECT_EQ(observer.StatusesOf(Url("/slow-once.gif")),
              (std::vector<int>{usNotCheck, usChecking, usTimesout, usOK}));
    EXPECT_NE(std::find_if(log.begin(), log.end(),
                           [](const std::string& l) { return l.find("times out...") != l.npos; }),
              log.end());
    // Timesout is neither good nor broken.
    EXPECT_EQ(site.BrokenCount(), 0);
}

TEST_F(WebSiteTest, CancelStopsReadersWithoutCompleting) {
    const Route hang = HangRoute();
    for (const char* path : {"/h1", "/h2", "/h3"})
        server.Set(path, hang);
    server.Set("/", HtmlRoute("<a href=/h1>1</a><a href=/h2>2</a><a href=/h3>3</a>"));
    server.Set("/done", HtmlRoute("x"));
    ASSERT_TRUE(RunCheck(site, Url("/done")));
    const QDateTime endBefore = site.EndTime();
    const std::string elapsedBefore = site.ElapsedText();

    bool completed = false;
    site.OnComplete = [&completed](TLxWebSite*) { completed = true; };
    site.Start(Url("/"));
    for (int i = 0; i < 100 && site.ReaderCount() < 3; ++i)
        RunEventsFor(50ms);
    EXPECT_EQ(site.ReaderCount(), 3);
    const auto start = std::chrono::steady_clock::now();
    site.Cancel();
    EXPECT_TRUE(site.Cancelled());
    EXPECT_EQ(site.ReaderCount(), 0);
    site.WaitForReaders();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    RunEventsFor(200ms);
    EXPECT_FALSE(completed);
    EXPECT_EQ(site.EndTime(), endBefore);
    EXPECT_EQ(site.ElapsedText(), elapsedBefore);
    EXPECT_EQ(site.TotalCount(), 4);
    EXPECT_EQ(site.GoodCount(), 1);
}

TEST_F(WebSiteTest, SecondCheckStartsFromZero) {
    server.Set("/", HtmlRoute("<a href=/missing>m</a><a href=/ok>o</a>"));
    server.Set("/ok", HtmlRoute("x"));
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        ASSERT_TRUE(RunCheck(site, Url("/")));
        EXPECT_EQ(site.TotalCount(), 3);
        EXPECT_EQ(site.GoodCount(), 2);
        EXPECT_EQ(site.BrokenCount(), 1);
        EXPECT_EQ(site.HomePage()->Id, 1);
        EXPECT_TRUE(site.EndTime().isValid());
        EXPECT_GE(site.EndTime(), site.StartTime());
    }
}

TEST(ElapsedText, WordsFromTheTimeOfDay) {
    const struct {
        QTime start;
        QTime end;
        const char* want;
    } cases[] = {
        {QTime(10, 0, 0), QTime(11, 2, 5), "1 hours 2 minutes 5 seconds"},
        {QTime(10, 0, 0), QTime(10, 2, 0), "2 minutes "},
        {QTime(10, 0, 0, 100), QTime(10, 0, 0, 900), ""},
        {QTime(10, 0, 0, 900), QTime(10, 0, 1, 100), "1 seconds"},
        {QTime(23, 59, 50), QTime(0, 0, 10), ""},
        {QTime(9, 0, 0), QTime(12, 0, 0), "3 hours "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        EXPECT_EQ(ElapsedTextFor(c.start, c.end), c.want);
    }
}

// Hostile servers: every node ends with a status and the check ends.
TEST_F(WebSiteTest, BadServersEndInAStatus) {
    TInetTimeouts timeouts;
    timeouts.BodyRead = 500ms;
    site.Timeouts = timeouts;
    Route huge = HtmlRoute("<html></html>");
    huge.claimedLength = 1ull << 40;
    server.Set("/huge", huge);
    Route loop;
    loop.status = 302;
    loop.location = "/loop";
    server.Set("/loop", loop);
    Route longHeader = HtmlRoute("x");
    longHeader.headers = {{"X-Long", std::string(1 << 20, 'h')}};
    server.Set("/long-header", longHeader);
    Route cut = HtmlRoute(std::string(500, 'c'));
    cut.claimedLength = 1000;
    server.Set("/cut", cut);
    Route drip = HtmlRoute(std::string(1000, 'd'));
    drip.drip = 100ms;
    server.Set("/drip", drip);
    server.Set("/", HtmlRoute("<a href=/huge>h</a><a href=/loop>l</a><a href=/long-header>x</a>"
                              "<a href=/cut>c</a><a href=/drip>d</a>"));
    ASSERT_TRUE(RunCheck(site, Url("/"), 20s));
    for (const char* path : {"/huge", "/loop", "/long-header", "/cut", "/drip"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(StatusOf(path), usLost);
    }
    EXPECT_EQ(Node("/huge")->HttpCode, "200");
    EXPECT_EQ(Node("/cut")->HttpCode, "200");
}

TEST_F(WebSiteTest, PageWithAHundredThousandLinks) {
    std::string page;
    for (int i = 0; i < 100000; ++i)
        page += "<a href=/p" + std::to_string(i % 10) + ">p</a>";
    server.Set("/", HtmlRoute(page));
    for (int i = 0; i < 10; ++i)
        server.Set("/p" + std::to_string(i), HtmlRoute("x"));
    ASSERT_TRUE(RunCheck(site, Url("/"), 120s));
    EXPECT_EQ(site.TotalCount(), 100001);
    EXPECT_EQ(site.GoodCount(), 100001);
    EXPECT_EQ(server.TotalRequests(), 11);
}

} // namespace
