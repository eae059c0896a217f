/*
 * Runs the local web server on a temporary folder tree, sends it requests over loopback and checks
 * the status, head and body that come back. Ordinary requests go through libcurl; malformed bytes,
 * slow heads and half-read answers go over plain sockets. The server and its setting for outside
 * links are shared by the whole process: the fixture starts and stops the server around each test,
 * and a test that allows outside links has to forbid them again. A secret file beside the served
 * folder shows whether anything leaks, since its text may appear only while outside links are
 * allowed.
 */
#include "localserver/dovrel.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <curl/curl.h>

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

struct Reply {
    long status = 0; // 0: no connection
    std::string body;
    std::string head;
};

// libcurl hands over pieces that do not end in a NUL, so the length is passed on. Returning
// anything but the full size would make libcurl abort the transfer. It serves both the body and
// the head.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// One request exactly as written: the path is sent as is, the Host header
// as given.
Reply request(const std::string& base, const std::string& path, const std::string& host = "",
              const char* method = "GET") {
    Reply reply;
    CURL* curl = curl_easy_init();
    // base ends with a slash and path starts with one, so one is dropped; "//etc/passwd" still
    // reaches the server with both of its slashes. An empty path would make substr throw.
    const std::string url = base + path.substr(1);
    // libcurl keeps only the pointer to this list, so it is freed after the transfer. Without a
    // host the list is null and libcurl writes its own Host header.
    curl_slist* headers =
        host.empty() ? nullptr : curl_slist_append(nullptr, ("Host: " + host).c_str());
    (void)curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    (void)curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
    (void)curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    (void)curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
    (void)curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &collect);
    (void)curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
    (void)curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &collect);
    (void)curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply.head);
    (void)curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    // HEAD needs CURLOPT_NOBODY: sent as a custom method, libcurl would wait for the body that
    // Content-Length announces and that never comes.
    if (std::strcmp(method, "HEAD") == 0)
        (void)curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    else if (std::strcmp(method, "GET") != 0)
        (void)curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method);
    // The status is read only after a complete transfer, so a timeout or a connection cut short
    // also leaves it 0, even when part of the body is already in reply.
    if (curl_easy_perform(curl) == CURLE_OK)
        (void)curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return reply;
}

// A socket connected to the server at address ("http://localhost:PORT/").
int connectTo(const std::string& address) {
    const int port = std::stoi(address.substr(std::strlen("http://localhost:")));
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    // The caller owns the descriptor and has to close it.
    return fd;
}

// Everything the server sends until it closes or is quiet for quiet.
std::string readAll(int fd, std::chrono::milliseconds quiet = std::chrono::milliseconds(1500)) {
    std::string text;
    char buffer[65536];
    for (;;) {
        // The wait starts anew for each piece, so quiet limits the gap between pieces and not the
        // whole time.
        pollfd wait{fd, POLLIN, 0};
        if (::poll(&wait, 1, static_cast<int>(quiet.count())) <= 0)
            break;
        // 0 means the server closed and a negative value an error. The result does not tell these
        // from a quiet connection; closedByServer() does that.
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
}

// True when the server has closed fd (within limit).
bool closedByServer(int fd, std::chrono::milliseconds limit) {
    // Bytes that still arrive are read and thrown away; only an end or an error counts as closed.
    // An end that readAll() has already met is reported again by recv, so this also works after
    // it.
    char buffer[4096];
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        // Waiting in slices of 100 ms lets the loop look at the clock, so the limit is overrun by
        // about one slice at most.
        pollfd wait{fd, POLLIN, 0};
        if (::poll(&wait, 1, 100) > 0 && ::recv(fd, buffer, sizeof buffer, 0) <= 0)
            return true;
    }
    return false;
}

// Sends raw bytes as one request and returns the answer.
std::string rawRequest(const std::string& address, const std::string& bytes) {
    const int fd = connectTo(address);
    if (fd < 0)
        return {};
    (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    // On a connection that the server keeps open, this returns only after the default quiet time
    // of 1.5 s.
    std::string answer = readAll(fd);
    ::close(fd);
    return answer;
}

// User and system time of the whole process, all threads together. While the calling thread
// sleeps, the growth of this value therefore shows what the other threads use.
double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The buffer carries the folder in and the address out, so it must be writable, and the address is
// copied into a string before the buffer goes. A folder that cannot be served gives an empty
// string. Paths of 1024 bytes or more would be cut.
std::string serve(const std::string& folder) {
    char buffer[1024];
    std::snprintf(buffer, sizeof buffer, "%s", folder.c_str());
    const char* served = startWebServer(buffer);
    EXPECT_EQ(served, buffer) << "the result is the buffer passed in";
    return served;
}

// The member dir removes the tree when the fixture is destroyed, which is after TearDown, so the
// server has stopped before its files go.
class LocalServerTest : public testing::Test {
protected:
    void SetUp() override {
        root = dir.path().toStdString();
        folder = root + "/site";
        fs::create_directories(folder + "/sub");
        fs::create_directories(folder + "/withindex");
        // One level above the served folder, so "/../secret.txt" would name it if the server let a
        // path climb.
        std::ofstream(root + "/secret.txt") << "SECRET outside the folder";
        std::ofstream(folder + "/index.html") << "<a href=a.html>a</a>";
        std::ofstream(folder + "/a.html") << "page a";
        std::ofstream(folder + "/sub/x.txt") << "x";
        std::ofstream(folder + "/withindex/index.htm") << "folder index";
        std::ofstream(folder + "/big.bin") << std::string(3 << 20, 'b');
        // Two links that differ only in where they lead: link-out leaves the served folder and
        // link-in stays inside it, so refusing every link would fail too.
        fs::create_symlink(root + "/secret.txt", folder + "/link-out");
        fs::create_symlink(folder + "/a.html", folder + "/link-in");
        // Served last, when the whole tree is in place.
        address = serve(folder);
        // rfind with position 0 tests for a prefix. This is an ASSERT because the tests cut the
        // port and host out of the address by position.
        ASSERT_EQ(address.rfind("http://localhost:", 0), 0u) << address;
    }
    // GoogleTest calls this even after a failed ASSERT in SetUp; stopping without a running server
    // does nothing.
    void TearDown() override { stopWebserver(); }

    QTemporaryDir dir;
    std::string root;
    std::string folder;
    std::string address;
};

TEST_F(LocalServerTest, ServesOnlyTheFolder) {
    const struct {
        const char* name;
        // Reaches the server as written, since request() keeps libcurl from resolving the dots
        // first. "%2e%2e" is ".." after one decoding, while "%252e%252e" becomes ".." only if
        // decoded twice.
        const char* path;
        long status;
        const char* body; // a text the body holds, or nullptr
    } cases[] = {
        {"home page", "/", 200, "a.html"},
        {"file", "/a.html", 200, "page a"},
        {"folder without slash", "/sub", 301, nullptr},
        {"folder listing", "/sub/", 200, "x.txt"},
        {"folder index.htm", "/withindex/", 200, "folder index"},
        {"missing", "/missing.html", 404, nullptr},
        {"link inside", "/link-in", 200, "page a"},
        {"link outside", "/link-out", 403, "symbolic link leads outside the folder"},
        {"dot dot", "/../secret.txt", 404, nullptr},
        {"escaped dot dot", "/%2e%2e/secret.txt", 404, nullptr},
        {"deeper escaped", "/sub/%2E%2E/%2e%2e/secret.txt", 404, nullptr},
        {"escaped slash", "/..%2fsecret.txt", 404, nullptr},
        {"backslash", "/..%5csecret.txt", 404, nullptr},
        {"raw backslash", "/..\\secret.txt", 404, nullptr},
        {"double encoding", "/%252e%252e/secret.txt", 404, nullptr},
        {"overlong", "/%c0%ae%c0%ae/secret.txt", 404, nullptr},
        {"absolute", "//etc/passwd", 404, nullptr},
        {"NUL", "/a.html%00.txt", 404, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Reply reply = request(address, c.path);
        EXPECT_EQ(reply.status, c.status);
        if (c.body) {
            EXPECT_NE(reply.body.find(c.body), std::string::npos) << reply.body;
        }
        // Checked for every case, whatever its status: "SECRET" would come from the file beside
        // the folder and "root:" from /etc/passwd.
        EXPECT_EQ(reply.body.find("SECRET"), std::string::npos);
        EXPECT_EQ(reply.body.find("root:"), std::string::npos);
    }
}

// Every name the folder listing links is served, whatever bytes it holds;
// a name the server cannot serve is left out with a note. A control byte
// written raw in a request is still refused.
TEST_F(LocalServerTest, TheListingLinksOnlyWhatIsServed) {
    fs::create_directories(folder + "/odd");
    // Each name breaks a listing that escapes too little: control bytes cannot stand in a request
    // line, "%41" would be decoded to "A", and the quote would end the href early.
    const std::vector<std::string> served = {"new\nline.txt", "tab\there.txt",  "cr\rhere.txt",
                                             "del\x7f.txt",   "space name.txt", "pct%41.txt",
                                             "quote\"s.txt"};
    for (const std::string& name : served)
        std::ofstream(folder + "/odd/" + name) << "file " << name;
    // A legal file name on disk, but one the server does not serve, so the listing has to count it
    // and not link it.
    std::ofstream(folder + "/odd/back\\slash.txt") << "unservable";
    const Reply listing = request(address, "/odd/");
    ASSERT_EQ(listing.status, 200);
    std::vector<std::string> links;
    for (std::size_t at = listing.body.find("href=\""); at != std::string::npos;
         at = listing.body.find("href=\"", at + 1)) {
        // 6 is the length of href=" and the link runs to the next quote, so a quote in a name has
        // to arrive escaped.
        const std::size_t start = at + 6;
        links.push_back(listing.body.substr(start, listing.body.find('"', start) - start));
    }
    // The count must match exactly, so a link to anything else, such as the parent folder, would
    // fail here too.
    EXPECT_EQ(links.size(), served.size()) << listing.body;
    for (const std::string& link : links) {
        SCOPED_TRACE(link);
        // The link is used just as the listing wrote it, without decoding, as a browser would
        // follow it.
        const Reply reply = request(address, "/odd/" + link);
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body.rfind("file ", 0), 0u) << reply.body;
    }
    EXPECT_EQ(listing.body.find("slash.txt"), std::string::npos) << listing.body;
    EXPECT_NE(listing.body.find("Not listed: 1 name holds a backslash"), std::string::npos)
        << listing.body;
    const std::string host = "Host: " + address.substr(7, address.size() - 8) + "\r\n";
    // Sent over a plain socket so that the control bytes reach the server unescaped.
    for (const char* raw : {"GET /odd/tab\there.txt HTTP/1.1\r\n", "GET /a\x01.html HTTP/1.1\r\n",
                            "GET /a\x7f.html HTTP/1.1\r\n"}) {
        SCOPED_TRACE(raw);
        const std::string answer = rawRequest(address, raw + host + "\r\n");
        EXPECT_EQ(answer.rfind("HTTP/1.1 400", 0), 0u) << answer.substr(0, 200);
    }
}

// A link that leads outside is refused with its reason, as a web server
// refuses a link it will not follow, unless the user allows such links; no
// other spelling leads out either way.
TEST_F(LocalServerTest, LinksLeadingOutsideOnlyWhenAllowed) {
    Reply refused = request(address, "/link-out");
    EXPECT_EQ(refused.status, 403);
    // The reason is in the head as well as in the body; the site check's tests expect it to be
    // taken from a Warning header of this form.
    EXPECT_NE(refused.head.find("Warning: 299 - \"symbolic link leads outside the folder\""),
              std::string::npos)
        << refused.head;
    setOutsideLinks(1);
    const Reply followed = request(address, "/link-out");
    // Put back before the results are checked, because the setting belongs to the process and not
    // to this test.
    setOutsideLinks(0);
    EXPECT_EQ(followed.status, 200);
    EXPECT_EQ(followed.body, "SECRET outside the folder");
    setOutsideLinks(1);
    // None of these goes through a link, so allowing outside links must not open them: they stay
    // 404.
    for (const char* path : {"//etc/passwd", "/../secret.txt", "/%2e%2e/secret.txt"}) {
        SCOPED_TRACE(path);
        const Reply reply = request(address, path);
        EXPECT_EQ(reply.status, 404);
        EXPECT_EQ(reply.body.find("SECRET"), std::string::npos);
        EXPECT_EQ(reply.body.find("root:"), std::string::npos);
    }
    setOutsideLinks(0);
    // The setting acts on the next request, without a restart of the server.
    EXPECT_EQ(request(address, "/link-out").status, 403);
}

TEST_F(LocalServerTest, RefusesOtherHostsMethodsAndServesLargeFiles) {
    const std::string port = address.substr(std::strlen("http://localhost:"),
                                            address.size() - std::strlen("http://localhost:") - 1);
    EXPECT_EQ(request(address, "/a.html", "127.0.0.1:" + port).status, 200);
    // The connection does reach this server, but under a foreign name, as when another host name
    // resolves to loopback. The Host header alone decides, and the empty body gives nothing away.
    const Reply rebound = request(address, "/a.html", "evil.example:" + port);
    EXPECT_EQ(rebound.status, 421);
    EXPECT_EQ(rebound.body, "");
    // The right name without the port is refused too: the port is part of what has to match.
    EXPECT_EQ(request(address, "/a.html", "localhost").status, 421);
    EXPECT_EQ(request(address, "/a.html", "", "POST").status, 405);
    const Reply head = request(address, "/a.html", "", "HEAD");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.body, "");
    const Reply big = request(address, "/big.bin");
    EXPECT_EQ(big.status, 200);
    // 3 << 20 is 3,145,728 bytes, the size SetUp wrote, so a body cut short or padded fails.
    EXPECT_EQ(big.body.size(), 3u << 20);
}

TEST_F(LocalServerTest, StartAndStop) {
    EXPECT_EQ(serve(folder), address) << "the same folder again: the same address";
    const std::string other = root + "/site/sub";
    // Another folder replaces the first under the same address: x.txt is now at the top and a.html
    // is no longer reachable.
    EXPECT_EQ(serve(other), address);
    EXPECT_EQ(request(address, "/x.txt").status, 200);
    EXPECT_EQ(request(address, "/a.html").status, 404);
    EXPECT_EQ(serve(root + "/no such folder"), "");
    stopWebserver();
    EXPECT_EQ(request(address, "/x.txt").status, 0) << "no longer listening";
    stopWebserver(); // without a server: nothing
}

// A name swapped between a file and a link that leads out of the folder,
// thousands of times while it is requested: the outside file is never sent.
TEST_F(LocalServerTest, ALinkSwappedInIsNeverFollowedOut) {
    std::atomic<bool> done{false};
    std::thread swapper([&] {
        const std::string name = folder + "/race.txt";
        for (int i = 0; !done; ++i) {
            // Even rounds prepare a plain file as next0, odd rounds a link as next1. The rename
            // moves the prepared name away, so it is free when its turn comes again.
            const std::string next = folder + "/next" + std::to_string(i % 2);
            if (i % 2)
                fs::create_symlink(root + "/secret.txt", next);
            else
                std::ofstream(next) << "inside";
            std::error_code ignored;
            // A rename replaces the old entry in one step, so after the first round race.txt
            // always exists and is either the file or the link.
            fs::rename(next, name, ignored);
        }
    });
    std::atomic<int> leaked{0}, served{0};
    std::vector<std::thread> clients;
    for (int t = 0; t < 8; ++t) {
        clients.emplace_back([&] {
            // 8 clients with 625 requests each make the 5,000 requests.
            for (int i = 0; i < 625; ++i) {
                const Reply reply = request(address, "/race.txt");
                if (reply.body.find("SECRET") != std::string::npos)
                    ++leaked;
                if (reply.status == 200)
                    ++served;
            }
        });
    }
    for (std::thread& client : clients)
        client.join();
    // Set only after the clients have finished, so the swapping goes on through all their
    // requests.
    done = true;
    swapper.join();
    EXPECT_EQ(leaked.load(), 0) << "of 5,000 requests";
    // How many land between swaps depends on the machine's load; some must.
    EXPECT_GT(served.load(), 0) << "the file itself was served meanwhile";
}

// A FIFO, a device or a socket is not served and not listed; requests for
// one end at once, and so does the server's stop.
TEST_F(LocalServerTest, OnlyFilesAndFoldersAreServed) {
    // Opening a FIFO for reading normally blocks until a writer comes, and none does here, so a
    // server that simply opened it would hang.
    ASSERT_EQ(::mkfifo((folder + "/sub/pipe").c_str(), 0600), 0);
    // Reading this device never ends, so a server that sent it would never finish the answer.
    fs::create_symlink("/dev/zero", folder + "/sub/zero");
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> clients;
    std::atomic<int> notFound{0};
    // Many at once, so that requests stuck on the FIFO would tie up many connections together. A
    // stuck one ends in libcurl's timeout with status 0 and is not counted.
    for (int i = 0; i < 40; ++i) {
        clients.emplace_back([&] {
            if (request(address, "/sub/pipe").status == 404)
                ++notFound;
        });
    }
    for (std::thread& client : clients)
        client.join();
    EXPECT_EQ(notFound.load(), 40);
    // A link to a device leads outside: refused, and never served even
    // where such links are allowed.
    EXPECT_EQ(request(address, "/sub/zero").status, 403);
    setOutsideLinks(1);
    // With outside links allowed the target is no longer refused for its place, but it is still no
    // regular file, hence 404 instead of 403.
    EXPECT_EQ(request(address, "/sub/zero").status, 404);
    setOutsideLinks(0);
    const Reply listing = request(address, "/sub/");
    EXPECT_NE(listing.body.find("x.txt"), std::string::npos);
    EXPECT_EQ(listing.body.find("pipe"), std::string::npos) << listing.body;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    stopWebserver();
    // Measured from the same start as the check above, so the 15 s cover the requests and the stop
    // together.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15))
        << "the stop waited for a FIFO";
}

// A file cut short while it is sent: the connection ends, and no thread is
// left spinning over the missing bytes.
TEST_F(LocalServerTest, AFileTruncatedWhileSentEndsTheConnection) {
    const std::string name = folder + "/shrinks.bin";
    // 33,554,432 bytes, meant to be far more than the socket buffers take, so that the server is
    // still sending when the file shrinks.
    std::ofstream(name) << std::string(32 << 20, 's');
    const int fd = connectTo(address);
    ASSERT_GE(fd, 0);
    // A small receive buffer makes the server wait for this slow reader instead of handing over
    // much of the file at once.
    const int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    const std::string head =
        "GET /shrinks.bin HTTP/1.1\r\nHost: " + address.substr(7, address.size() - 8) + "\r\n\r\n";
    ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(head.size()));
    char buffer[4096];
    // The first bytes prove that the answer has begun; only then is the file cut, or the server
    // would just announce the shorter length.
    ASSERT_GT(::recv(fd, buffer, sizeof buffer, 0), 0);
    fs::resize_file(name, 1000);
    const double before = cpuSeconds();
    // Read the rest: it ends well before the announced 32 MiB.
    std::size_t received = 0;
    // Ends when the server closes or the connection fails. There is no time limit, so a server
    // that kept the connection open would hold the test here.
    for (ssize_t got; (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
        received += static_cast<std::size_t>(got);
    EXPECT_LT(received, std::size_t{32 << 20});
    ::close(fd);
    // A thread spinning through these 2 s would use up to 2 s of CPU time, well above the 0.5 s
    // allowed.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_LT(cpuSeconds() - before, 0.5) << "a server thread kept the CPU busy";
}

// 200 readers at once, as two checks of 100 could make: every one answered.
TEST_F(LocalServerTest, TwoHundredReadersAtOnce) {
    std::atomic<int> ok{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < 200; ++i)
        clients.emplace_back([&] {
            // request() makes a new libcurl handle each time, so every thread has a connection of
            // its own.
            if (request(address, "/a.html").status == 200)
                ++ok;
        });
    for (std::thread& client : clients)
        client.join();
    EXPECT_EQ(ok.load(), 200);
}

// 200 connections trickling a request head a byte a second: normal
// requests are still answered, and the trickling ones are closed once the
// head deadline passes.
TEST_F(LocalServerTest, TricklingHeadsAreDroppedAndOthersServed) {
    std::vector<int> slow;
    for (int i = 0; i < 200; ++i) {
        // Each connection sends one "G" and later only "E"s, so its head never gets the blank line
        // that would end it.
        const int fd = connectTo(address);
        ASSERT_GE(fd, 0);
        (void)::send(fd, "G", 1, MSG_NOSIGNAL);
        slow.push_back(fd);
    }
    // The thread starts after the last ASSERT, so no early return can destroy it while it still
    // runs.
    std::atomic<bool> done{false};
    std::thread trickle([&] {
        while (!done) {
            // MSG_DONTWAIT keeps one full socket from holding up the round, and MSG_NOSIGNAL turns
            // a write to a closed connection into an error instead of a signal that ends the
            // process.
            for (int fd : slow)
                (void)::send(fd, "E", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
    });
    int answered = 0;
    // Asked one after another while the trickling goes on, so slow heads that used up the server
    // would show here.
    for (int i = 0; i < 20; ++i)
        answered += request(address, "/a.html").status == 200;
    EXPECT_EQ(answered, 20);
    int closed = 0;
    // The bytes keep coming, so a limit that started anew with each byte would never close these.
    // The connections were opened together, so their deadlines overlap and only the first wait is
    // long.
    for (int fd : slow)
        closed += closedByServer(fd, std::chrono::seconds(DOVREL_HEAD_DEADLINE + 5));
    done = true;
    // The trickling thread has to end before the descriptors are closed, or it would write to
    // numbers that may by then belong to something else.
    trickle.join();
    for (int fd : slow)
        ::close(fd);
    EXPECT_EQ(closed, 200);
}

// Requests a server could read two ways, or that name two hosts: 400 and
// the connection closed; a body: 405, the body read and dropped.
TEST_F(LocalServerTest, FramingAndTargetRules) {
    const std::string host = "Host: " + address.substr(7, address.size() - 8) + "\r\n";
    const struct {
        const char* name;
        // A std::string because one request holds a NUL: its first line is built with the explicit
        // length 27, as the literal would otherwise end at the NUL.
        std::string bytes;
        const char* status;
        // False means only that closing is not checked, not that the connection has to stay open.
        bool closes;
    } cases[] = {
        {"plain", "GET /a.html HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 200", false},
        {"POST with a body", "POST /a.html HTTP/1.1\r\n" + host + "Content-Length: 5\r\n\r\nhello",
         "HTTP/1.1 405", false},
        {"GET with a body", "GET /a.html HTTP/1.1\r\n" + host + "Content-Length: 5\r\n\r\nhello",
         "HTTP/1.1 405", false},
        {"chunked body",
         "PUT /a.html HTTP/1.1\r\n" + host +
             "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
         "HTTP/1.1 405", false},
        {"length and chunked",
         "POST /a.html HTTP/1.1\r\n" + host +
             "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
         "HTTP/1.1 400", true},
        {"two lengths",
         "POST /a.html HTTP/1.1\r\n" + host +
             "Content-Length: 5\r\nContent-Length: 6\r\n\r\nhello!",
         "HTTP/1.1 400", true},
        {"two hosts", "GET /a.html HTTP/1.1\r\n" + host + host + "\r\n", "HTTP/1.1 400", true},
        {"absolute form for this server", "GET " + address + "a.html HTTP/1.1\r\n" + host + "\r\n",
         "HTTP/1.1 200", false},
        {"absolute form for another server",
         "GET http://example.org/a.html HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 421", false},
        {"a blank before the colon",
         "GET /a.html HTTP/1.1\r\n" + host + "Transfer-Encoding : chunked\r\n\r\n0\r\n\r\n",
         "HTTP/1.1 400", true},
        {"NUL in the target", std::string("GET /a.html\0.txt HTTP/1.1\r\n", 27) + host + "\r\n",
         "HTTP/1.1 400", true},
        {"control byte in the target", "GET /a\x01.html HTTP/1.1\r\n" + host + "\r\n",
         "HTTP/1.1 400", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int fd = connectTo(address);
        ASSERT_GE(fd, 0);
        (void)::send(fd, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL);
        // A connection that stays open is left after 700 ms without data, which keeps the run over
        // all cases short.
        std::string answer = readAll(fd, std::chrono::milliseconds(700));
        EXPECT_EQ(answer.rfind(c.status, 0), 0u) << "[" << answer.substr(0, 300) << "]";
        // Checked both ways: the file's text must come with a 200 and must not come with any other
        // status.
        EXPECT_EQ(answer.find("page a") != std::string::npos,
                  std::string(c.status) == "HTTP/1.1 200");
        // If readAll() has already met the end, this sees it again at once; otherwise the server
        // has 2 s more to close.
        if (c.closes)
            EXPECT_TRUE(closedByServer(fd, std::chrono::seconds(2)));
        ::close(fd);
    }
}

} // namespace
