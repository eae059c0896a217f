#include "engine/http_client.h"

#include <cstdlib>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/test_server.h"

using namespace ypk;
using namespace ypk::test;
using namespace std::chrono_literals;

namespace {

TInetClient DirectClient(TInetTimeouts timeouts = {}) {
    return TInetClient(TInetAccess::Direct, "", timeouts);
}

TEST(TInetClient, HeadersOfTheFinalAnswer) {
    TestServer server;
    Route page;
    page.body = "<html>hello</html>";
    page.contentType = "text/html; charset=iso-8859-1";
    server.Set("/page.html", page);
    Route moved;
    moved.status = 301;
    moved.location = "/page.html";
    server.Set("/moved", moved);
    Route found; // 302 without Location: the final answer itself
    found.status = 302;
    server.Set("/found", found);

    TInetClient client = DirectClient();
    auto request = client.OpenUrl(server.Url("/moved"));
    ASSERT_TRUE(request);
    EXPECT_EQ(request->StatusCode(), 200);
    EXPECT_EQ(request->Header("content-length"), std::to_string(page.body.size()));
    EXPECT_EQ(request->Header("Content-Type"), "text/html; charset=iso-8859-1");
    EXPECT_EQ(request->Read(1000), page.body);
    EXPECT_EQ(request->Read(1000), "");

    request = client.OpenUrl(server.Url("/found"));
    ASSERT_TRUE(request);
    EXPECT_EQ(request->StatusCode(), 302);
    request = client.OpenUrl(server.Url("/missing"));
    ASSERT_TRUE(request);
    EXPECT_EQ(request->StatusCode(), 404);
    EXPECT_FALSE(request->Header("Location"));
}

TEST(TInetClient, ReadsUpToTheBytesAskedFor) {
    TestServer server;
    Route page;
    page.generatedBytes = 100000;
    server.Set("/big", page);
    TInetClient client = DirectClient();
    auto request = client.OpenUrl(server.Url("/big"));
    ASSERT_TRUE(request);
    EXPECT_EQ(request->Read(10).value_or("?").size(), 10u);
    EXPECT_EQ(request->Read(99990).value_or("?").size(), 99990u);
}

TEST(TInetClient, RefusesAddressesThatAreNotHttp) {
    TestServer server;
    Route toFile;
    toFile.status = 302;
    toFile.location = "file:///etc/passwd";
    server.Set("/to-file", toFile);
    Route toFtp;
    toFtp.status = 301;
    toFtp.location = "ftp://127.0.0.1/x";
    server.Set("/to-ftp", toFtp);
    Route loop;
    loop.status = 302;
    loop.location = "/loop";
    server.Set("/loop", loop);

    TInetClient client = DirectClient();
    const struct {
        const char* name;
        std::string url;
    } cases[] = {
        {"no scheme", "127.0.0.1:" + std::to_string(server.Port()) + "/x"},
        {"file", "file:///etc/passwd"},
        {"ftp", "ftp://127.0.0.1/x"},
        {"redirect to file", server.Url("/to-file")},
        {"redirect to ftp", server.Url("/to-ftp")},
        {"redirect loop", server.Url("/loop")},
        {"nothing listening", "http://127.0.0.1:1/"},
        {"empty", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(client.OpenUrl(c.url));
    }
    EXPECT_LE(server.Requests("/loop"), 21);
}

TEST(TInetClient, SendsAnAddressAsABrowserWould) {
    TestServer server;
    Route page;
    page.body = "ok";
    server.Set("/a b.html", page);
    TInetClient client = DirectClient();
    auto request = client.OpenUrl(server.Url("/a b.html#part two"));
    ASSERT_TRUE(request);
    EXPECT_EQ(request->StatusCode(), 200);
    EXPECT_EQ(server.Requests("/a b.html"), 1);
}

TEST(TInetClient, LeavesAnUnreadBodyUnsent) {
    TestServer server;
    Route image;
    image.contentType = "image/png";
    image.generatedBytes = 50u << 20;
    server.Set("/big.png", image);
    TInetClient client = DirectClient();
    {
        auto request = client.OpenUrl(server.Url("/big.png"));
        ASSERT_TRUE(request);
        EXPECT_EQ(request->Header("Content-Length"), std::to_string(50u << 20));
    }
    // Only what the socket buffers took before the request was closed.
    EXPECT_LT(server.BytesSent("/big.png"), 16u << 20);
}

TEST(TInetClient, ReusesConnections) {
    TestServer server;
    Route page;
    page.body = std::string(2000, 'p');
    server.Set("/p", page);
    Route image;
    image.contentType = "image/gif";
    image.body = std::string(5000, 'i');
    server.Set("/i.gif", image);
    TInetClient client = DirectClient();
    for (int i = 0; i < 10; ++i) {
        auto request = client.OpenUrl(server.Url(i % 2 ? "/p" : "/i.gif"));
        ASSERT_TRUE(request);
        // The image's body is left unread; a small rest is drained.
        if (i % 2) {
            EXPECT_EQ(request->Read(2000).value_or("").size(), 2000u);
        }
    }
    EXPECT_EQ(server.TotalRequests(), 10);
    EXPECT_EQ(server.Connections(), 1);
}

TEST(TInetClient, AbortFromAnotherThreadEndsABlockedOpenAndRead) {
    TestServer server;
    const Route hang = HangRoute();
    server.Set("/hang", hang);
    Route drip;
    drip.body = std::string(1000, 'd');
    drip.drip = 200ms;
    server.Set("/drip", drip);
    TInetClient client = DirectClient();

    auto request = client.NewRequest(server.Url("/hang"));
    ASSERT_TRUE(request);
    auto opened = std::async(std::launch::async, [&request] { return request->Open(); });
    std::this_thread::sleep_for(300ms);
    const auto start = std::chrono::steady_clock::now();
    request->Abort();
    ASSERT_EQ(opened.wait_for(1s), std::future_status::ready);
    EXPECT_FALSE(opened.get());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);

    auto dripping = client.OpenUrl(server.Url("/drip"));
    ASSERT_TRUE(dripping);
    auto read = std::async(std::launch::async, [&dripping] { return dripping->Read(1000); });
    std::this_thread::sleep_for(300ms);
    dripping->Abort();
    ASSERT_EQ(read.wait_for(1s), std::future_status::ready);
    EXPECT_FALSE(read.get());
}

TEST(TInetClient, CloseAbortsOpenRequestsAndRefusesNewOnes) {
    TestServer server;
    const Route hang = HangRoute();
    server.Set("/hang", hang);
    TInetClient client = DirectClient();
    auto opened = std::async(std::launch::async,
                             [&client, &server] { return client.OpenUrl(server.Url("/hang")); });
    std::this_thread::sleep_for(300ms);
    client.Close();
    ASSERT_EQ(opened.wait_for(1s), std::future_status::ready);
    EXPECT_FALSE(opened.get());
    EXPECT_FALSE(client.NewRequest(server.Url("/hang")));
}

TEST(TInetClient, OwnDeadlinesBoundHostileServers) {
    TestServer server;
    const Route hang = HangRoute();
    server.Set("/hang", hang);
    Route drip;
    drip.body = std::string(1000, 'd');
    drip.drip = 100ms;
    server.Set("/drip", drip);
    Route cut;
    cut.body = std::string(500, 'c');
    cut.claimedLength = 1000;
    server.Set("/cut", cut);
    Route huge;
    huge.body = "<html></html>";
    huge.claimedLength = 1ull << 40;
    server.Set("/huge", huge);
    Route longHeader;
    longHeader.headers = {{"X-Long", std::string(1 << 20, 'h')}};
    server.Set("/long-header", longHeader);

    TInetTimeouts timeouts;
    timeouts.Headers = 500ms;
    timeouts.BodyRead = 500ms;
    TInetClient client = DirectClient(timeouts);

    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(client.OpenUrl(server.Url("/hang")));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);

    auto request = client.OpenUrl(server.Url("/drip"));
    ASSERT_TRUE(request);
    start = std::chrono::steady_clock::now();
    EXPECT_FALSE(request->Read(1000));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);

    request = client.OpenUrl(server.Url("/cut"));
    ASSERT_TRUE(request);
    EXPECT_FALSE(request->Read(1000));

    request = client.OpenUrl(server.Url("/huge"));
    ASSERT_TRUE(request);
    EXPECT_EQ(request->Header("Content-Length"), "1099511627776");

    // libcurl refuses a header line this long.
    EXPECT_FALSE(client.OpenUrl(server.Url("/long-header")));
}

TEST(TInetClient, AccessTypesChooseTheProxy) {
    // The test server stands in for a proxy: it sees the absolute address.
    TestServer proxy;
    Route answer;
    answer.body = "via proxy";
    proxy.Set("http://127.0.0.2:1/x", answer);
    const std::string proxyAddress = "http://127.0.0.1:" + std::to_string(proxy.Port());

    TInetClient manual(TInetAccess::Proxy, "http=" + proxyAddress);
    auto request = manual.OpenUrl("http://127.0.0.2:1/x");
    ASSERT_TRUE(request);
    EXPECT_EQ(request->StatusCode(), 200);
    // The manual proxy serves http addresses only.
    EXPECT_FALSE(manual.OpenUrl("https://127.0.0.2:1/x"));
    EXPECT_EQ(proxy.TotalRequests(), 1);

    const char* old = std::getenv("http_proxy");
    const std::string saved = old ? old : "";
    setenv("http_proxy", proxyAddress.c_str(), 1);
    TInetClient preconfig(TInetAccess::Preconfig, "");
    EXPECT_TRUE(preconfig.OpenUrl("http://127.0.0.2:1/x"));
    TInetClient direct(TInetAccess::Direct, "");
    EXPECT_FALSE(direct.OpenUrl("http://127.0.0.2:1/x"));
    if (old)
        setenv("http_proxy", saved.c_str(), 1);
    else
        unsetenv("http_proxy");
    EXPECT_EQ(proxy.TotalRequests(), 2);
}

TEST(RequestAddress, DropsTheFragmentAndEscapes) {
    EXPECT_EQ(RequestAddress("http://h/a b.html#x y"), "http://h/a%20b.html");
    EXPECT_EQ(RequestAddress("http://h/caf\xC3\xA9?q=\"1\""), "http://h/caf%C3%A9?q=%221%22");
}

} // namespace
