/*
 * Runs the HTTP client against a local test server whose routes script the answer: status,
 * redirect, size, delay or a false length. Opening an address yields a request holding the final
 * answer's status and headers, and the body is then taken with read. A false or empty result from
 * openUrl, open or read means failure, while an engaged but empty string from read means the body
 * has ended. Aborting, closing and passing a deadline must turn a blocked call into such a
 * failure. The last tests cover address escaping and the setter that passes options to libcurl.
 */
#include "engine/http_client.h"
#include "engine/address.h"
#include "engine/curl_options.h"

#include <cstdlib>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/test_server.h"

using namespace ypk;
using namespace ypk::test;
using namespace std::chrono_literals;

namespace {

// Direct access keeps a proxy set in the environment of the machine running the tests from coming
// between the client and the local server.
HttpClient directClient(HttpTimeouts timeouts = {}) {
    return HttpClient(ClientSettings{.access = ProxyAccess::Direct, .timeouts = timeouts});
}

TEST(HttpClient, HeadersOfTheFinalAnswer) {
    TestServer server;
    Route page;
    page.body = "<html>hello</html>";
    page.contentType = "text/html; charset=iso-8859-1";
    server.setRoute("/page.html", page);
    Route moved;
    moved.status = 301;
    moved.location = "/page.html";
    server.setRoute("/moved", moved);
    Route found; // 302 without Location: the final answer itself
    found.status = 302;
    server.setRoute("/found", found);

    HttpClient client = directClient();
    auto request = client.openUrl(server.url("/moved"));
    ASSERT_TRUE(request);
    EXPECT_EQ(request->statusCode(), 200);
    // The lookup ignores case: the name is in lower case here and mixed case below. The length is
    // that of the redirect's target, 18 bytes, not of the 301 answer.
    EXPECT_EQ(request->header("content-length"), std::to_string(page.body.size()));
    EXPECT_EQ(request->header("Content-Type"), "text/html; charset=iso-8859-1");
    EXPECT_EQ(request->read(1000), page.body);
    // At the end of the body read gives an engaged, empty string. An empty optional would fail
    // this comparison, so the end can be told from an error.
    EXPECT_EQ(request->read(1000), "");

    request = client.openUrl(server.url("/found"));
    ASSERT_TRUE(request);
    EXPECT_EQ(request->statusCode(), 302);
    request = client.openUrl(server.url("/missing"));
    ASSERT_TRUE(request);
    EXPECT_EQ(request->statusCode(), 404);
    EXPECT_FALSE(request->header("Location"));
}

TEST(HttpClient, ReadsUpToTheBytesAskedFor) {
    TestServer server;
    Route page;
    page.generatedBytes = 100000;
    server.setRoute("/big", page);
    HttpClient client = directClient();
    auto request = client.openUrl(server.url("/big"));
    ASSERT_TRUE(request);
    // On failure value_or gives "?", whose size of 1 matches neither expected count, so the test
    // fails without touching an empty optional.
    EXPECT_EQ(request->read(10).value_or("?").size(), 10u);
    // 10 + 99990 is the whole body of 100000 bytes. One read has to go on collecting until it has
    // the count asked for, however many pieces the network delivers.
    EXPECT_EQ(request->read(99990).value_or("?").size(), 99990u);
}

TEST(HttpClient, RefusesAddressesThatAreNotHttp) {
    TestServer server;
    Route toFile;
    toFile.status = 302;
    toFile.location = "file:///etc/passwd";
    server.setRoute("/to-file", toFile);
    Route toFtp;
    toFtp.status = 301;
    toFtp.location = "ftp://127.0.0.1/x";
    server.setRoute("/to-ftp", toFtp);
    Route loop;
    loop.status = 302;
    loop.location = "/loop";
    server.setRoute("/loop", loop);

    HttpClient client = directClient();
    // The redirect rows start at an http address the client accepts, so the refusal must come
    // while following: the open fails as a whole and does not hand back the 301 or 302 answer.
    const struct {
        const char* name;
        std::string url;
    } cases[] = {
        {"no scheme", "127.0.0.1:" + std::to_string(server.port()) + "/x"},
        {"file", "file:///etc/passwd"},
        {"ftp", "ftp://127.0.0.1/x"},
        {"redirect to file", server.url("/to-file")},
        {"redirect to ftp", server.url("/to-ftp")},
        {"redirect loop", server.url("/loop")},
        {"nothing listening", "http://127.0.0.1:1/"},
        {"empty", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(client.openUrl(c.url));
    }
    // 21 is the first request plus 20 followed redirects; the count shows that the loop is cut off
    // and not merely timed out.
    EXPECT_LE(server.requests("/loop"), 21);
}

TEST(HttpClient, SendsAnAddressAsABrowserWould) {
    TestServer server;
    Route page;
    page.body = "ok";
    server.setRoute("/a b.html", page);
    HttpClient client = directClient();
    auto request = client.openUrl(server.url("/a b.html#part two"));
    ASSERT_TRUE(request);
    // The blank must go out escaped and "#part two" must stay behind, or the server would not find
    // the route "/a b.html" and would answer 404.
    EXPECT_EQ(request->statusCode(), 200);
    EXPECT_EQ(server.requests("/a b.html"), 1);
}

TEST(HttpClient, LeavesAnUnreadBodyUnsent) {
    TestServer server;
    Route image;
    image.contentType = "image/png";
    image.generatedBytes = 50u << 20;
    server.setRoute("/big.png", image);
    HttpClient client = directClient();
    {
        // The inner block ends the request's life before bytesSent is looked at. The headers
        // already tell the full 52428800 bytes, though hardly any of the body has been taken.
        auto request = client.openUrl(server.url("/big.png"));
        ASSERT_TRUE(request);
        EXPECT_EQ(request->header("Content-Length"), std::to_string(50u << 20));
    }
    // Only what the socket buffers took before the request was closed.
    EXPECT_LT(server.bytesSent("/big.png"), 16u << 20);
}

TEST(HttpClient, ReusesConnections) {
    TestServer server;
    Route page;
    page.body = std::string(2000, 'p');
    server.setRoute("/p", page);
    Route image;
    image.contentType = "image/gif";
    image.body = std::string(5000, 'i');
    server.setRoute("/i.gif", image);
    HttpClient client = directClient();
    for (int i = 0; i < 10; ++i) {
        // Even turns ask for the image and odd ones for the page, so each unread 5000-byte body is
        // followed by another request that needs the same connection.
        auto request = client.openUrl(server.url(i % 2 ? "/p" : "/i.gif"));
        ASSERT_TRUE(request);
        // The image's body is left unread; a small rest is drained.
        if (i % 2) {
            EXPECT_EQ(request->read(2000).value_or("").size(), 2000u);
        }
    }
    EXPECT_EQ(server.totalRequests(), 10);
    EXPECT_EQ(server.connections(), 1);
}

TEST(HttpClient, AbortFromAnotherThreadEndsABlockedOpenAndRead) {
    TestServer server;
    const Route hang = hangRoute();
    server.setRoute("/hang", hang);
    Route drip;
    drip.body = std::string(1000, 'd');
    drip.drip = 200ms;
    server.setRoute("/drip", drip);
    HttpClient client = directClient();

    // newRequest only prepares the request. The caller thus holds an object to abort while another
    // thread is blocked in open, which openUrl would not allow.
    auto request = client.newRequest(server.url("/hang"));
    ASSERT_TRUE(request);
    auto opened = std::async(std::launch::async, [&request] { return request->open(); });
    std::this_thread::sleep_for(300ms);
    // The clock starts after the pause that lets the other thread get into open, so the limit of
    // one second measures the abort alone.
    const auto start = std::chrono::steady_clock::now();
    request->abort();
    ASSERT_EQ(opened.wait_for(1s), std::future_status::ready);
    EXPECT_FALSE(opened.get());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);

    // This open succeeds because the headers come at once; the slow part is the body, so the abort
    // below meets a thread blocked in read.
    auto dripping = client.openUrl(server.url("/drip"));
    ASSERT_TRUE(dripping);
    auto read = std::async(std::launch::async, [&dripping] { return dripping->read(1000); });
    std::this_thread::sleep_for(300ms);
    dripping->abort();
    ASSERT_EQ(read.wait_for(1s), std::future_status::ready);
    // Bytes that arrived before the abort are not returned as a short body: the interrupted read
    // fails.
    EXPECT_FALSE(read.get());
}

TEST(HttpClient, CloseAbortsOpenRequestsAndRefusesNewOnes) {
    TestServer server;
    const Route hang = hangRoute();
    server.setRoute("/hang", hang);
    HttpClient client = directClient();
    // The request is still inside openUrl, so no caller holds it yet; only the client itself can
    // reach it to abort it.
    auto opened = std::async(std::launch::async,
                             [&client, &server] { return client.openUrl(server.url("/hang")); });
    std::this_thread::sleep_for(300ms);
    client.close();
    ASSERT_EQ(opened.wait_for(1s), std::future_status::ready);
    EXPECT_FALSE(opened.get());
    EXPECT_FALSE(client.newRequest(server.url("/hang")));
}

TEST(HttpClient, OwnDeadlinesBoundHostileServers) {
    TestServer server;
    const Route hang = hangRoute();
    server.setRoute("/hang", hang);
    Route drip;
    drip.body = std::string(1000, 'd');
    drip.drip = 100ms;
    server.setRoute("/drip", drip);
    Route cut;
    cut.body = std::string(500, 'c');
    // The server promises 1000 bytes and sends 500. The read must report failure, since returning
    // the 500 would pass a truncated body off as complete.
    cut.claimedLength = 1000;
    server.setRoute("/cut", cut);
    Route huge;
    huge.body = "<html></html>";
    huge.claimedLength = 1ull << 40;
    server.setRoute("/huge", huge);
    Route longHeader;
    longHeader.headers = {{"X-Long", std::string(1 << 20, 'h')}};
    server.setRoute("/long-header", longHeader);

    HttpTimeouts timeouts;
    timeouts.headers = 500ms;
    // This bounds a read as a whole. The drip route keeps sending every so often, so a limit on
    // silence alone might never be reached.
    timeouts.bodyRead = 500ms;
    HttpClient client = directClient(timeouts);

    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(client.openUrl(server.url("/hang")));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);

    auto request = client.openUrl(server.url("/drip"));
    ASSERT_TRUE(request);
    start = std::chrono::steady_clock::now();
    EXPECT_FALSE(request->read(1000));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);

    request = client.openUrl(server.url("/cut"));
    ASSERT_TRUE(request);
    EXPECT_FALSE(request->read(1000));

    // Opening must not reserve or fetch the claimed 2^40 bytes; the length is only reported, and
    // it does not fit in 32 bits.
    request = client.openUrl(server.url("/huge"));
    ASSERT_TRUE(request);
    EXPECT_EQ(request->header("Content-Length"), "1099511627776");

    // libcurl refuses a header line this long.
    EXPECT_FALSE(client.openUrl(server.url("/long-header")));
}

TEST(HttpClient, AccessTypesChooseTheProxy) {
    // The test server stands in for a proxy: it sees the absolute address.
    TestServer proxy;
    Route answer;
    answer.body = "via proxy";
    proxy.setRoute("http://127.0.0.2:1/x", answer);
    const std::string proxyAddress = "http://127.0.0.1:" + std::to_string(proxy.port());

    HttpClient manual({.access = ProxyAccess::Proxy, .proxyText = "http=" + proxyAddress});
    auto request = manual.openUrl("http://127.0.0.2:1/x");
    ASSERT_TRUE(request);
    EXPECT_EQ(request->statusCode(), 200);
    // The manual proxy serves http addresses only.
    EXPECT_FALSE(manual.openUrl("https://127.0.0.2:1/x"));
    EXPECT_EQ(proxy.totalRequests(), 1);

    const char* old = std::getenv("http_proxy");
    // The value is copied because the pointer from getenv may no longer be valid once setenv has
    // changed the variable.
    const std::string saved = old ? old : "";
    setenv("http_proxy", proxyAddress.c_str(), 1);
    HttpClient preconfig({.access = ProxyAccess::Preconfig});
    EXPECT_TRUE(preconfig.openUrl("http://127.0.0.2:1/x"));
    // http_proxy is still set at this point, so the failure shows that direct access ignores it.
    HttpClient direct({.access = ProxyAccess::Direct});
    EXPECT_FALSE(direct.openUrl("http://127.0.0.2:1/x"));
    if (old)
        setenv("http_proxy", saved.c_str(), 1);
    else
        unsetenv("http_proxy");
    // One request came from the manual client and one from the preconfigured client; the direct
    // one added none.
    EXPECT_EQ(proxy.totalRequests(), 2);
}

TEST(requestAddress, DropsTheFragmentAndEscapes) {
    EXPECT_EQ(requestAddress("http://h/a b.html#x y"), "http://h/a%20b.html");
    // The two UTF-8 bytes C3 A9 are escaped one by one and the quotes become %22, while "?" and
    // "=" keep their meaning and stay.
    EXPECT_EQ(requestAddress("http://h/caf\xC3\xA9?q=\"1\""), "http://h/caf%C3%A9?q=%221%22");
}

} // namespace

namespace {

// Every option goes through one place that keeps the first one libcurl
// refused; the options after it are not set, and the reason names it.
TEST(CurlOptions, KeepsTheFirstRefusal) {
    const struct {
        const char* name;
        CURLoption option;
        const char* text; // for a text option; null for a number
        bool ok;
    } cases[] = {
        {"protocols", CURLOPT_PROTOCOLS_STR, "http,https", true},
        {"unknown protocol", CURLOPT_PROTOCOLS_STR, "http,gopherz", false},
        {"unknown option", static_cast<CURLoption>(CURLOPTTYPE_LONG + 9999), nullptr, false},
        {"number", CURLOPT_MAXREDIRS, nullptr, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CURL* easy = curl_easy_init();
        ypk::CurlOptions options(easy);
        if (c.text)
            options.set(c.option, c.text);
        else
            options.set(c.option, 5L);
        EXPECT_EQ(options.ok(), c.ok);
        EXPECT_EQ(options.errorText().empty(), c.ok) << options.errorText();
        // A later option is not set once one failed; the first reason stays.
        const std::string first = options.errorText();
        // The address is valid in itself, so only the earlier refusal can keep it from being set.
        // The unknown option after it would give a new reason if the first were not kept.
        options.set(CURLOPT_URL, "http://127.0.0.1/").set(static_cast<CURLoption>(99999), 1L);
        if (!c.ok) {
            EXPECT_EQ(options.errorText(), first);
            // The reason holds the option's number: CURLOPTTYPE_LONG is 0, so the unknown option
            // must show up as "9999".
            EXPECT_NE(first.find(std::to_string(static_cast<int>(c.option))), std::string::npos);
        }
        curl_easy_cleanup(easy);
    }
}

} // namespace
