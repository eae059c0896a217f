// Servers that misbehave on purpose: every link to one ends in a status
// within the give-up time, and the check's memory stays bounded.

#include <algorithm>
#include <chrono>
#include <set>
#include <string>

#include <sys/resource.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include "engine/site_check.h"
#include "engine/url_reader.h"
#include "tests/support/check_runner.h"
#include "tests/support/raw_server.h"
#include "tests/support/test_server.h"

using namespace ypk;
using namespace ypk::test;
using namespace std::chrono_literals;

namespace {

// Serves as the general limit given to testOptions and as the header and body limits of the first
// test.
constexpr auto GiveUp = 2s;

// gzip of that many zero bytes: a small body that would unpack huge.
std::string gzipOfZeros(std::size_t size) {
    z_stream stream{};
    // Window bits of 31 are 15 for the largest window plus 16, which asks zlib for a gzip wrapper
    // instead of its own format.
    deflateInit2(&stream, 9, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY);
    const std::string zeros(1 << 20, '\0');
    std::string out;
    char buffer[1 << 16];
    // The same 1 MiB block is fed again and again, so the full size is never held in memory. A
    // size that is no multiple of 1 MiB is rounded up, and a size of 0 gives an empty string.
    for (std::size_t done = 0; done < size; done += zeros.size()) {
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
        stream.avail_in = static_cast<uInt>(zeros.size());
        // The last block must carry Z_FINISH, or the stream would lack its end. For 200 MiB that
        // is the round with done at 199 MiB.
        const int flush = done + zeros.size() >= size ? Z_FINISH : Z_NO_FLUSH;
        // A completely filled buffer means deflate may have more to give, so it is called again;
        // leftover space means this block's output has been drained.
        do {
            stream.next_out = reinterpret_cast<Bytef*>(buffer);
            stream.avail_out = sizeof buffer;
            deflate(&stream, flush);
            out.append(buffer, sizeof buffer - stream.avail_out);
        } while (stream.avail_out == 0);
    }
    deflateEnd(&stream);
    return out;
}

// The lambda holds its own copy of the bytes, since the script runs after the argument may be
// gone.
RawScript answer(const std::string& bytes) {
    return [bytes](RawConnection& c) { c.send(bytes); };
}

RawScript redirectTo(const std::string& location) {
    return answer("HTTP/1.1 302 Found\r\nLocation: " + location +
                  "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
}

// The peak covers the whole life of the process and never falls, so tests that ran earlier in the
// same process count towards it. Linux reports it in KiB.
long peakMemoryKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

TEST(HostileServers, EveryLinkEndsInAStatusWithinTheGiveUpTime) {
    TestServer pages;
    RawServer raw;
    // 200 MiB of zeros shrink to a small body, so the danger lies in unpacking it and not in
    // receiving it.
    const std::string bomb = gzipOfZeros(200u << 20);
    std::string manyHeaders = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n";
    for (int i = 0; i < 100000; ++i)
        manyHeaders += "X-H" + std::to_string(i) + ": v\r\n";
    manyHeaders += "Content-Length: 2\r\n\r\nok";

    // Each row is a path on the raw server, what it answers there, and the statuses that are
    // acceptable. The length rows differ in outcome: 100 bytes sent under a Content-Length of 10
    // still count as Ok, while a body that ends far short of its announced length is Lost.
    const struct {
        const char* path;
        RawScript script;
        std::set<UrlStatus> want;
    } rows[] = {
        {"/headers-trickle",
         [](RawConnection& c) {
             c.send("HTTP/1.1 200 OK\r\n");
             // Header lines keep arriving and the blank line that ends them never does. A limit
             // that restarted with every byte received would not end this, so the row needs one on
             // the headers as a whole.
             while (c.trickle("X-Slow: yes\r\n", 50ms)) {
             }
         },
         {UrlStatus::TimedOut}},
        {"/body-trickle",
         [](RawConnection& c) {
             c.send("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: "
                    "1000000000\r\n\r\n");
             // The same for the body: at three bytes a time the announced 1,000,000,000 are out of
             // reach, so the body limit has to end the read.
             while (c.trickle("<p>", 50ms)) {
             }
         },
         {UrlStatus::TimedOut}},
        {"/silent", [](RawConnection& c) { c.pause(1h); }, {UrlStatus::TimedOut}},
        {"/close-at-once", [](RawConnection&) {}, {UrlStatus::Lost}},
        {"/garbage", answer(std::string("\0\1\2 this is not HTTP\r\n\r\n", 25)), {UrlStatus::Lost}},
        {"/to-file", redirectTo("file:///etc/passwd"), {UrlStatus::Lost}},
        {"/to-ftp", redirectTo("ftp://127.0.0.1/x"), {UrlStatus::Lost}},
        {"/to-data", redirectTo("data:text/html,<a href=x>x</a>"), {UrlStatus::Lost}},
        {"/to-other-port", redirectTo(pages.url("/fine")), {UrlStatus::Ok}},
        {"/many-headers", answer(manyHeaders), {UrlStatus::Lost}},
        {"/long-header-line",
         answer("HTTP/1.1 200 OK\r\nX-Long: " + std::string(1 << 20, 'h') +
                "\r\nContent-Length: 2\r\n\r\nok"),
         {UrlStatus::Lost}},
        {"/length-huge",
         answer("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: "
                "1000000000000000000\r\n\r\n<p>short</p>"),
         {UrlStatus::Lost}},
        {"/length-negative",
         answer("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: -5\r\n\r\nabc"),
         {UrlStatus::Lost}},
        {"/length-short",
         answer("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 10\r\n\r\n" +
                std::string(100, 'x')),
         {UrlStatus::Ok}},
        {"/page-200MB",
         [](RawConnection& c) {
             if (!c.send("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                         std::to_string(200u << 20) + "\r\n\r\n"))
                 return;
             const std::string block(1 << 16, 'a');
             // 200 MiB in blocks of 64 KiB would take 3,200 sends. The loop also ends when a send
             // fails, as it can once the reader has had enough and closes.
             for (std::size_t sent = 0; sent < (200u << 20) && c.send(block);
                  sent += block.size()) {
             }
         },
         // Its first 32 MB are read, unless a slow (instrumented) build
         // takes longer than the give-up time for them.
         {UrlStatus::Ok, UrlStatus::TimedOut}},
        {"/gzip-bomb",
         answer("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Encoding: gzip\r\n"
                "Content-Length: " +
                std::to_string(bomb.size()) + "\r\n\r\n" + bomb),
         {UrlStatus::Ok}},
        {"/absurd-chunk",
         answer("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nTransfer-Encoding: chunked\r\n\r\n"
                "FFFFFFFFFFFFFFFFFFFFFFFF\r\nabc\r\n0\r\n\r\n"),
         {UrlStatus::Lost}},
    };
    std::string home;
    for (const auto& row : rows) {
        // The row's path is both the key of its script and the link on the home page, so the
        // result can be looked up by the same URL later.
        raw.setScript(row.path, row.script);
        home += "<a href=\"" + raw.url(row.path) + "\">x</a>\n";
    }
    // A redirect loop and a chain of 50 hops on an ordinary server.
    Route loop;
    loop.status = 302;
    loop.location = "/loop";
    pages.setRoute("/loop", loop);
    // /hop0 to /hop49 each redirect to the next number, and /hop50 is an ordinary page. The chain
    // therefore does end, but after 50 redirects; the test expects it to be given up as Lost, just
    // like the loop.
    for (int i = 0; i < 50; ++i) {
        Route hop;
        hop.status = 302;
        hop.location = "/hop" + std::to_string(i + 1);
        pages.setRoute("/hop" + std::to_string(i), hop);
    }
    pages.setRoute("/hop50", htmlRoute("end"));
    // Target of /to-other-port: a redirect from the raw server to this one must be followed and
    // end as Ok.
    pages.setRoute("/fine", htmlRoute("fine"));
    home += "<a href=/loop>l</a><a href=/hop0>h</a>";
    pages.setRoute("/", htmlRoute(home));

    SiteCheck site;
    CheckOptions options = testOptions(GiveUp);
    options.maxReaders = 10;
    // Both phases get the short limit, since one trickling row stalls in the headers and the other
    // in the body.
    options.timeouts.headers = GiveUp;
    options.timeouts.bodyRead = GiveUp;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(runCheck(site, pages.url("/"), options, 60s));
    // All rows run at once, each within its give-up time, plus the time
    // the checker takes for the rest (under sanitizers).
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    // The node is looked up under the address the link was written with, so redirected rows are
    // found by their starting point.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        const UrlNode* node = findNode(site.homePage(), raw.url(row.path));
        ASSERT_TRUE(node);
        EXPECT_TRUE(row.want.count(node->status.load()))
            << "status " << statusName(node->status.load()) << ", code " << node->httpCode();
    }
    for (const char* path : {"/loop", "/hop0"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(findNode(site.homePage(), pages.url(path))->status.load(), UrlStatus::Lost);
    }
    // The 200 MB page is read up to the cap, the bomb is never unpacked.
    EXPECT_LT(peakMemoryKiB(), 1024 * 1024) << "KiB";
}

// Every level of a chain of pages 10,000 deep is fetched and examined.
TEST(HostileServers, AChainTenThousandPagesDeep) {
    TestServer pages;
    constexpr int depth = 10000;
    // Page i links to page i + 1 and nothing else, so the tree is a single branch; any recursion
    // over it would go 10,000 levels down.
    for (int i = 0; i < depth; ++i)
        pages.setRoute("/c" + std::to_string(i),
                       htmlRoute("<a href=/c" + std::to_string(i + 1) + ">next</a>"));
    pages.setRoute("/c" + std::to_string(depth), htmlRoute("end"));
    SiteCheck site;
    CheckOptions options = testOptions();
    ASSERT_TRUE(runCheck(site, pages.url("/c0"), options, 600s));
    // The home page counts too: 10,000 linked pages and /c0 make 10,001. The equal number of
    // requests shows that no page was fetched twice.
    EXPECT_EQ(site.counts().total, depth + 1);
    EXPECT_EQ(site.counts().good, depth + 1);
    EXPECT_EQ(pages.totalRequests(), depth + 1);
}

// 300 pages that all link to each other: the home page's 300 links are
// examined but for the link to the home page itself, each with its 300
// links (90,001 nodes), and every address is fetched once.
TEST(HostileServers, ADenseSiteFetchesEachAddressOnce) {
    TestServer pages;
    constexpr int count = 300;
    std::string all;
    for (int i = 0; i < count; ++i)
        all += "<a href=/d" + std::to_string(i) + ">d</a>";
    // All pages share the same text, so each also links to itself.
    for (int i = 0; i < count; ++i)
        pages.setRoute("/d" + std::to_string(i), htmlRoute(all));
    SiteCheck site;
    ASSERT_TRUE(runCheck(site, pages.url("/d0"), testOptions(), 300s));
    // 1 home node, its 300 links, and 300 more under 299 of them: 1 + 300 + 89,700 = 90,001.
    EXPECT_EQ(site.counts().total, count * count + 1);
    EXPECT_EQ(site.counts().good, count * count + 1);
    // Far more nodes than fetches: repeated addresses must take their result from the one request
    // made.
    for (int i = 0; i < count; ++i)
        ASSERT_EQ(pages.requests("/d" + std::to_string(i)), 1) << i;
    EXPECT_EQ(pages.totalRequests(), count);
}

// A page made of more links than a page may give: the rest are left out,
// and the page's row and the log say so.
TEST(HostileServers, APageMadeOfLinksIsCutAtTheLimit) {
    TestServer pages;
    std::string page;
    // The 1000 links name just ten addresses, so the test shows that the limit counts links and
    // not distinct addresses.
    for (int i = 0; i < 1000; ++i)
        page += "<a href=/p" + std::to_string(i % 10) + ">p</a>";
    pages.setRoute("/", htmlRoute(page));
    for (int i = 0; i < 10; ++i)
        pages.setRoute("/p" + std::to_string(i), htmlRoute("x"));
    SiteCheck site;
    std::vector<std::string> log;
    site.onLog = [&log](const std::string& line) { log.push_back(line); };
    CheckOptions options = testOptions();
    options.maxLinksPerPage = 100;
    ASSERT_TRUE(runCheck(site, pages.url("/"), options, 60s));
    // 100 links kept plus the home page.
    EXPECT_EQ(site.counts().total, 101);
    const std::string told =
        "Page \"" + pages.url("/") + "\" has more than 100 links; the rest are not checked.";
    // The whole line must match and appear once, not once for each link left out.
    EXPECT_EQ(std::count(log.begin(), log.end(), told), 1);
    const UrlNode* home = site.homePage();
    EXPECT_EQ(home->status.load(), UrlStatus::Ok);
    EXPECT_EQ(home->error(), "page cut after 100 links");
    EXPECT_TRUE(pageWasCut(*home));
    // The mark belongs to the page that was cut and does not spread to its children.
    EXPECT_FALSE(pageWasCut(*home->childAt(0)));
}

} // namespace

namespace {

// A proxy that refuses what it is asked (every CONNECT, as one that blocks
// hosts does), and one that is not there: the outside links end with the
// proxy's reason, each host asked about once (and once more on the second
// look), in a fraction of the time a host that may pass gets. What a proxy
// refused is broken; what went to no proxy at all was never asked, and is
// told once in the log.
TEST(HostileServers, AProxysRefusalIsTheProxys) {
    TestServer site;
    std::string page;
    for (const char* host : {"blocked-a.example", "blocked-b.example", "blocked-c.example"}) {
        for (int i = 0; i < 15; ++i)
            page += "<a href=https://" + std::string(host) + "/p" + std::to_string(i) + ">x</a>";
    }
    site.setRoute("/", htmlRoute(page));
    RawServer refusing; // answers 404 to every CONNECT
    const struct {
        const char* what;
        std::string proxy;
        std::string reason;
        UrlStatus status;
        int toldInLog; // lines of the log that name the reason
    } cases[] = {
        {"CONNECT refused", "http://127.0.0.1:" + std::to_string(refusing.port()),
         "The proxy refused to connect to this server (404)", UrlStatus::Lost, 3},
        {"no proxy there", "http://127.0.0.1:" + std::to_string(closedLoopbackPort()),
         "cannot be reached", UrlStatus::Unverified, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        setenv("https_proxy", c.proxy.c_str(), 1);
        setenv("no_proxy", "127.0.0.1", 1);
        SiteCheck check;
        std::vector<std::string> log;
        check.onLog = [&log](const std::string& line) { log.push_back(line); };
        CheckOptions options = testOptions();
        options.proxyAccess = ProxyAccess::Preconfig;
        options.confirmDelay = 100ms;
        const int before = refusing.connections();
        const auto started = std::chrono::steady_clock::now();
        ASSERT_TRUE(runCheck(check, site.url("/"), options));
        const auto took = std::chrono::steady_clock::now() - started;
        unsetenv("https_proxy");
        unsetenv("no_proxy");
        EXPECT_EQ(check.homePage()->status.load(), UrlStatus::Ok);
        int ended = 0;
        for (const UrlNode* node : allNodes(check.homePage())) {
            if (!node->parent)
                continue;
            ended += node->status.load() == c.status;
            EXPECT_NE(node->error().find(c.reason), std::string::npos) << node->error();
        }
        EXPECT_EQ(ended, 45);
        EXPECT_EQ(std::count_if(log.begin(), log.end(),
                                [&c](const std::string& line) {
                                    return line.find(c.reason) != std::string::npos;
                                }),
                  c.toldInLog);
        EXPECT_LT(took, 3s);
        // Each host about once, and once more when the end looks again: the
        // readers that meet a host before its first refusal is known ask
        // too, the others are not asked at all.
        EXPECT_LT(refusing.connections() - before, 45);
    }
}

} // namespace

namespace {

// Every request a check makes is bounded by the give-up time, those of its
// first look at the server (robots.txt, the made-up address, the sitemap)
// as a page's: a server that hangs on one of them costs a give-up time, not
// a minute each.
TEST(HostileServers, TheFirstLookAtAServerIsUnderTheGiveUpToo) {
    const struct {
        const char* what;
        std::vector<std::string> hanging; // "*": every path not served
        UrlStatus page;
    } cases[] = {
        {"robots.txt hangs", {"/robots.txt"}, UrlStatus::Ok},
        {"the sitemap hangs", {"/sitemap.xml"}, UrlStatus::Ok},
        {"everything but the home page hangs", {"*"}, UrlStatus::TimedOut},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestServer server;
        server.setRoute("/", htmlRoute("<a href=a.html>a</a>"));
        if (c.page == UrlStatus::Ok)
            server.setRoute("/a.html", htmlRoute("a"));
        for (const std::string& path : c.hanging)
            server.setRoute(path, hangRoute());
        SiteCheck check;
        CheckOptions options = testOptions(1s);
        options.obeyRobots = true;
        options.sitemap = true;
        const auto started = std::chrono::steady_clock::now();
        ASSERT_TRUE(runCheck(check, server.url("/"), options, 30s));
        EXPECT_LT(std::chrono::steady_clock::now() - started, 6s);
        EXPECT_EQ(check.homePage()->status.load(), UrlStatus::Ok);
        const UrlNode* a = findNode(check.homePage(), server.url("/a.html"));
        ASSERT_TRUE(a);
        EXPECT_EQ(a->status.load(), c.page);
    }
}

} // namespace
