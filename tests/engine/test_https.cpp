// Sites over HTTPS: a certificate from an authority the system does not
// know fails the link with its reason, unless that authority is given.

#include <netinet/in.h>
#include <poll.h>
#include <sys/wait.h>
#include <csignal>
#include <cstdlib>
#include <sys/socket.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "engine/site_check.h"
#include "engine/url_row.h"
#include "tests/support/check_runner.h"
#include "tests/support/nginx_server.h"
#include "tests/support/test_authority.h"
#include "tests/support/test_server.h"

using namespace ypk;
using namespace ypk::test;
using namespace std::chrono_literals;

namespace {

TEST(Https, APrivateAuthorityIsTrustedOnlyWhenGiven) {
    QTemporaryDir ours;
    QTemporaryDir other;
    const TestAuthority authority = makeTestAuthority(ours.path().toStdString());
    const TestAuthority stranger = makeTestAuthority(other.path().toStdString());
    ASSERT_TRUE(authority.error.empty()) << authority.error;
    ASSERT_TRUE(stranger.error.empty()) << stranger.error;
    TestServer server(authority.server);
    server.setRoute("/", htmlRoute("<a href=\"a.html\">A</a>"));
    server.setRoute("/a.html", htmlRoute("a"));

    const struct {
        const char* what;
        std::string caFile;
        bool insecure;
        UrlStatus home;
        const char* reason;  // part of the home page's error
        bool byName = false; // asked as localhost: the certificate names 127.0.0.1
    } cases[] = {
        {"the system's authorities only", "", false, UrlStatus::Lost, "from an unknown authority"},
        {"another authority", stranger.caFile, false, UrlStatus::Lost, "from an unknown authority"},
        {"the site's authority", authority.caFile, false, UrlStatus::Ok, ""},
        {"no certificate verified", "", true, UrlStatus::Ok, ""},
        {"a certificate for another name", authority.caFile, false, UrlStatus::Lost,
         "is for another name", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SiteCheck site;
        CheckOptions options = testOptions();
        options.caFile = c.caFile;
        options.insecure = c.insecure;
        const std::string address =
            c.byName ? "https://localhost:" + std::to_string(server.port()) + "/" : server.url("/");
        ASSERT_TRUE(runCheck(site, address, options));
        const UrlNode* home = site.homePage();
        EXPECT_EQ(home->status.load(), c.home);
        EXPECT_NE(home->error().find(c.reason), std::string::npos) << home->error();
        const UrlNode* a = findNode(site.homePage(), address + "a.html");
        if (c.home == UrlStatus::Ok) {
            ASSERT_NE(a, nullptr);
            EXPECT_EQ(a->status.load(), UrlStatus::Ok);
            EXPECT_EQ(home->httpCode(), "200");
        } else {
            EXPECT_EQ(a, nullptr) << "a page that was not read has no links";
            EXPECT_TRUE(home->httpCode().empty());
        }
    }
}

// Servers that stall, before their TLS handshake (a listener that never
// accepts) or after it (a route that never answers), take only their own
// links' give-up: the links of a site with an unknown authority beside
// them end at once with their reason, not "Timesout".
TEST(Https, StalledServersTakeNoOtherServersGiveUp) {
    QTemporaryDir dir;
    QTemporaryDir other;
    const TestAuthority authority = makeTestAuthority(dir.path().toStdString());
    const TestAuthority stranger = makeTestAuthority(other.path().toStdString());
    ASSERT_TRUE(authority.error.empty()) << authority.error;
    ASSERT_TRUE(stranger.error.empty()) << stranger.error;
    constexpr int Stalled = 20;
    std::vector<int> listeners;
    std::vector<std::string> stalledAt;
    std::vector<std::unique_ptr<TestServer>> silent;
    std::string home;
    for (int i = 0; i < Stalled; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(listen(fd, 64), 0);
        socklen_t length = sizeof address;
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        listeners.push_back(fd);
        stalledAt.push_back("https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) +
                            "/stalled");
        home += "<a href=\"" + stalledAt.back() + "\">s</a>\n";
        auto server = std::make_unique<TestServer>(authority.server);
        server->setRoute("/silent", hangRoute());
        home += "<a href=\"" + server->url("/silent") + "\">t</a>\n";
        silent.push_back(std::move(server));
    }
    TestServer unknown(stranger.server);
    for (int i = 0; i < 5; ++i) {
        unknown.setRoute("/p" + std::to_string(i), htmlRoute("p"));
        home += "<a href=\"" + unknown.url("/p" + std::to_string(i)) + "\">u</a>\n";
    }
    TestServer pages;
    pages.setRoute("/", htmlRoute(home));

    SiteCheck site;
    CheckOptions options = testOptions(2s);
    options.caFile = authority.caFile;
    options.maxReaders = 20;
    options.timeouts.connect = 2s;
    options.timeouts.headers = 2s;
    ASSERT_TRUE(runCheck(site, pages.url("/"), options, 120s));
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        const UrlNode* node = findNode(site.homePage(), unknown.url("/p" + std::to_string(i)));
        ASSERT_TRUE(node);
        EXPECT_EQ(node->status.load(), UrlStatus::Lost);
        EXPECT_NE(node->error().find("from an unknown authority"), std::string::npos)
            << node->error();
    }
    for (const auto& server : silent) {
        const UrlNode* node = findNode(site.homePage(), server->url("/silent"));
        ASSERT_TRUE(node);
        EXPECT_EQ(node->status.load(), UrlStatus::TimedOut);
    }
    for (const std::string& address : stalledAt) {
        const UrlNode* node = findNode(site.homePage(), address);
        ASSERT_TRUE(node);
        EXPECT_EQ(node->status.load(), UrlStatus::TimedOut) << node->error();
    }
    for (const int fd : listeners)
        close(fd);
}

// A server that refuses every HTTP/2 stream (REFUSED_STREAM) is asked as
// curl asks it: libcurl tries again on fresh connections itself, and the
// check adds no round of its own on top (it made three rounds of them).
TEST(Https, RefusedStreamsAreAskedNoMoreThanLibcurlAsks) {
    QTemporaryDir dir;
    const TestAuthority authority = makeTestAuthority(dir.path().toStdString());
    ASSERT_TRUE(authority.error.empty()) << authority.error;
    const QString key = dir.filePath("refuser.key");
    const QString certificate = dir.filePath("refuser.pem");
    for (const auto& [path, text] : {std::pair{key, authority.server.key},
                                     std::pair{certificate, authority.server.certificate}}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text.data(), static_cast<qint64>(text.size()));
    }
    // Started with a plain fork: a QProcess child shares the test's memory
    // until it runs the program, which the thread sanitizer's books do not
    // follow.
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const QByteArray keyPath = key.toLocal8Bit();
    const QByteArray certificatePath = certificate.toLocal8Bit();
    const pid_t refuser = fork();
    ASSERT_GE(refuser, 0);
    if (refuser == 0) {
        dup2(out[1], STDOUT_FILENO);
        execl("/usr/bin/python3", "python3", YPK_H2_REFUSER, keyPath.constData(),
              certificatePath.constData(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    // Its port on the first line, then a line for each connection.
    const auto readAll = [fd = out[0]](std::chrono::milliseconds wait) {
        std::string text;
        const auto until = std::chrono::steady_clock::now() + wait;
        pollfd ready{fd, POLLIN, 0};
        while (std::chrono::steady_clock::now() < until && poll(&ready, 1, 50) >= 0) {
            char buffer[4096];
            if (!(ready.revents & POLLIN))
                continue;
            const ssize_t got = read(fd, buffer, sizeof buffer);
            if (got <= 0)
                break;
            text.append(buffer, static_cast<std::size_t>(got));
            if (text.find('\n') != std::string::npos && wait > 1s)
                break; // the port line is all that is waited for
        }
        return text;
    };
    const std::string first = readAll(20s);
    const int port = std::atoi(first.c_str());
    ASSERT_GT(port, 0) << first;
    const std::string refused = "https://127.0.0.1:" + std::to_string(port) + "/a";
    TestServer pages;
    pages.setRoute("/", htmlRoute("<a href=\"" + refused + "\">a</a>"));

    SiteCheck site;
    CheckOptions options = testOptions(5s);
    options.caFile = authority.caFile;
    ASSERT_TRUE(runCheck(site, pages.url("/"), options, 60s));
    const UrlNode* node = findNode(site.homePage(), refused);
    ASSERT_TRUE(node);
    EXPECT_EQ(node->status.load(), UrlStatus::Lost);
    EXPECT_TRUE(node->httpCode().empty());
    const std::string seen = first + readAll(300ms);
    kill(refuser, SIGKILL);
    waitpid(refuser, nullptr, 0);
    close(out[0]);
    int connections = 0;
    for (std::size_t at = seen.find("connection"); at != std::string::npos;
         at = seen.find("connection", at + 1))
        ++connections;
    EXPECT_GE(connections, 1);
    EXPECT_LE(connections, 6) << "connections for one refused address";
}

} // namespace

// What a page read over https loads over http is mixed content; a link over
// http is not. A redirect from https to http is seen on its way.
TEST(Https, MixedContentAndRedirectsThatLeaveHttps) {
    QTemporaryDir dir;
    const TestAuthority authority = makeTestAuthority(dir.path().toStdString());
    ASSERT_TRUE(authority.error.empty()) << authority.error;
    TestServer secure(authority.server);
    TestServer plain;
    // The plain server answers all three with the same small HTML; mixed content is judged by how
    // the page refers to an address, not by what comes back.
    for (const char* path : {"/i.png", "/p.html", "/c.css"})
        plain.setRoute(path, htmlRoute("x"));
    Route away;
    away.status = 301;
    away.location = plain.url("/p.html");
    secure.setRoute("/go", away);
    secure.setRoute("/s.js", htmlRoute("s"));
    // One element for each case: an image and a stylesheet over http, a script from the secure
    // server, a plain link over http, and a link whose address is secure but redirects to http.
    secure.setRoute("/", htmlRoute("<img src=\"" + plain.url("/i.png") +
                                   "\"><script src=s.js></script>"
                                   "<link rel=stylesheet href=\"" +
                                   plain.url("/c.css") +
                                   "\">"
                                   "<a href=\"" +
                                   plain.url("/p.html") + "\">P</a><a href=go>Go</a>"));
    SiteCheck site;
    CheckOptions options = testOptions();
    options.caFile = authority.caFile;
    ASSERT_TRUE(runCheck(site, secure.url("/"), options));
    const struct {
        std::string address;
        const char* label;
        bool mixed;
    } cases[] = {
        {plain.url("/i.png"), "", true},
        {secure.url("/s.js"), "script", false},
        {plain.url("/c.css"), "stylesheet", true},
        {plain.url("/p.html"), "P", false},
    };
    for (const auto& c : cases) {
        const UrlNode* node = findNode(site.homePage(), c.address);
        ASSERT_NE(node, nullptr) << c.address;
        EXPECT_EQ(node->mixedContent, c.mixed) << c.address;
    }
    const UrlNode* go = findNode(site.homePage(), secure.url("/go"));
    ASSERT_NE(go, nullptr);
    EXPECT_EQ(go->status.load(), UrlStatus::Ok);
    // A hop is written as the status and the address it led to. The node itself keeps the address
    // of the link, which is why the next line can compare where it began with where it went.
    EXPECT_EQ(go->redirects(), "301 " + plain.url("/p.html"));
    EXPECT_TRUE(leavesHttps(go->urlText(), redirectHops(go->redirects())));
    // The site's certificate was read once: the test authority signs for two
    // days.
    ASSERT_EQ(site.certificates().size(), 1u);
    EXPECT_EQ(site.certificates()[0].server, "https://127.0.0.1:" + std::to_string(secure.port()));
    const std::int64_t left = site.certificates()[0].expires - QDateTime::currentSecsSinceEpoch();
    EXPECT_GT(left, 86400);
    // The upper bound is 172860 seconds: two days, and a minute to spare for small differences
    // between the clock readings at signing and here.
    EXPECT_LE(left, 2 * 86400 + 60);
}

// The month is a name and a one-digit day is padded with a blank, as in "Jan  8". Blanks around
// the text are accepted, and any other form gives no value rather than a wrong time. The 2028 row
// checks a leap day: 59 days after the start of that year, at noon.
TEST(Https, CertificateTimesAsOpenSslWritesThem) {
    const struct {
        const char* text;
        std::optional<std::int64_t> seconds;
    } cases[] = {
        {"Dec 18 17:00:00 2026 GMT", 1797613200},
        {"Jan  8 00:00:01 2030 GMT", 1894060801},
        {" Feb 29 12:00:00 2028 GMT ", 1835438400},
        {"2026-12-18 17:00:00", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(certificateTime(c.text), c.seconds) << c.text;
}

// Over HTTP/2 the requests of a check's readers to the site go as streams of
// one or two connections; over HTTP/1.1 no more TLS handshakes are made than
// there are readers.
TEST(Https, ReadersShareConnectionsWithNginx) {
    QTemporaryDir dir;
    const TestAuthority authority = makeTestAuthority(dir.path().toStdString());
    ASSERT_TRUE(authority.error.empty()) << authority.error;
    const QString root = dir.path() + "/site";
    QDir().mkpath(root);
    // A failed ASSERT inside the lambda leaves only the lambda, not the test. The file is closed,
    // and so written out, when it goes out of scope.
    auto write = [&root](const QString& name, const std::string& text) {
        QFile file(root + "/" + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text.data(), static_cast<qint64>(text.size()));
    };
    constexpr int Pages = 40;
    std::string home;
    for (int i = 0; i < Pages; ++i) {
        home += "<a href=\"p" + std::to_string(i) + ".html\">" + std::to_string(i) + "</a>";
        // Page i loads image i % 7 and links to page (i + 1) % 40, so page 39 leads back to page
        // 0. Every page and image is therefore met more than once and must still be counted once.
        write(QString("p%1.html").arg(i),
              "<img src=\"i" + std::to_string(i % 7) + ".png\"><a href=\"p" +
                  std::to_string((i + 1) % Pages) + ".html\">next</a>" + std::string(3000, ' '));
    }
    write("index.html", home);
    for (int i = 0; i < 7; ++i)
        write(QString("i%1.png").arg(i), std::string(20000, 'x'));

    for (const bool http2 : {false, true}) {
        SCOPED_TRACE(http2 ? "HTTP/2" : "HTTP/1.1");
        // Each protocol gets a server with a directory of its own, so the connections counted in
        // the second run do not include those of the first.
        QTemporaryDir served;
        NginxServer nginx(served.path(), root, dir.path() + "/server.pem",
                          dir.path() + "/server.key", http2);
        ASSERT_TRUE(nginx.started()) << nginx.error().toStdString();
        SiteCheck site;
        CheckOptions options = testOptions();
        options.caFile = authority.caFile;
        options.maxReaders = 10;
        ASSERT_TRUE(runCheck(site, nginx.url("/index.html"), options));
        const TreeCounts counts = site.counts();
        // 1 home page, 40 pages and 7 images make 48 addresses.
        EXPECT_EQ(counts.checkedUrls, 1 + Pages + 7);
        EXPECT_EQ(counts.broken + counts.timedOut + counts.unverified, 0);
        // nginx logs a connection's last requests as it closes it.
        runEventsFor(300ms);
        const NginxServer::Connections seen = nginx.connections();
        // The log may hold more requests than addresses, but fewer would mean that some of it had
        // not been written yet or that an address was never asked for.
        EXPECT_GE(seen.requests, 1 + Pages + 7);
        EXPECT_LE(seen.handshakes, options.maxReaders);
        // Over HTTP/1.1 each reader keeps connections of its own once the
        // server's first answer told it speaks no HTTP/2; that first one
        // came over the check's shared connections.
        if (http2)
            EXPECT_LE(seen.connections, 2);
        else
            EXPECT_LE(seen.connections, options.maxReaders + 1);
    }
}
