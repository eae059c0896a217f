#pragma once

// A scriptable HTTP server on 127.0.0.1 for the tests, on libmicrohttpd with
// a thread per connection, so that a hanging route holds only its own
// connection. It counts requests, connections and body bytes sent.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct MHD_Daemon;

namespace ypk::test {

struct Route {
    int status = 200;
    std::string contentType = "text/html"; // empty: no Content-Type header
    std::string body;
    std::uint64_t generatedBytes = 0;           // when set: a body of this many 'x'
    bool noContentLength = false;               // chunked answer, no Content-Length
    bool closeDelimited = false;                // HTTP/1.0 answer ended by closing
    std::optional<std::uint64_t> claimedLength; // Content-Length sent; the body
                                                // ends after its own bytes and
                                                // the connection is closed
    std::string location;                       // Location header
    std::vector<std::pair<std::string, std::string>> headers;
    std::chrono::milliseconds delay{0};      // before the answer
    std::chrono::milliseconds firstDelay{0}; // before the first answer of this path only
    bool hang = false;                       // never answers while the server runs
    std::chrono::milliseconds drip{0};       // body sent one byte per interval
    // The first busyAnswers requests of this path get busyStatus instead,
    // with a Retry-After header when retryAfter is not empty.
    int busyAnswers = 0;
    int busyStatus = 429;
    std::string retryAfter;
    // Request headers the answer needs, with their values (letter case of
    // the names ignored): a request without them gets 401.
    std::vector<std::pair<std::string, std::string>> required;
};

// A page of text/html with this body.
inline Route htmlRoute(std::string body) {
    Route route;
    route.body = std::move(body);
    return route;
}

// An answer that never comes while the server runs.
inline Route hangRoute() {
    Route route;
    route.hang = true;
    return route;
}

// The key and certificate (PEM) an HTTPS test server presents.
struct TlsIdentity {
    std::string key;
    std::string certificate;
};

class TestServer {
public:
    // Listens on 127.0.0.1 on a free port; fails the test when it cannot.
    TestServer();
    // The same over TLS (https) with this identity.
    explicit TestServer(const TlsIdentity& tls);
    // Stops the server; hanging and dripping routes end at once.
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    std::uint16_t port() const { return m_port; }
    // "http://127.0.0.1:PORT" + path ("https://" over TLS)
    std::string url(const std::string& path) const;
    // Sets the answer for a path (the query is ignored); other paths get
    // the answer of "*" when set, else 404.
    void setRoute(const std::string& path, Route route);
    // Requests beyond perSecond in one second get 429, with Retry-After
    // when retryAfter is not empty; 0 takes the limit away.
    void setRateLimit(int perSecond, std::string retryAfter);
    // Requests seen for a path, and in all.
    int requests(const std::string& path) const;
    int totalRequests() const { return m_totalRequests.load(); }
    // Every request header seen, as "Name: value", from any path, in the
    // order they came.
    std::vector<std::string> headersSeen() const;
    // TCP connections accepted.
    int connections() const { return m_connections.load(); }
    // Body bytes handed to the network for a path.
    std::uint64_t bytesSent(const std::string& path) const;

private:
    friend struct TestServerAccess;
    // Sleeps up to time; false when the server stops meanwhile.
    bool sleepFor(std::chrono::milliseconds time) const;

    void start(const TlsIdentity* tls);

    MHD_Daemon* m_daemon = nullptr;
    bool m_tls = false;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::atomic<int> m_totalRequests{0};
    std::atomic<int> m_connections{0};
    // Held while routes and counters by path are read or changed.
    mutable std::mutex m_lock;
    std::map<std::string, Route> m_routes;
    std::map<std::string, int> m_requests;
    std::map<std::string, std::uint64_t> m_bytes;
    std::vector<std::string> m_headersSeen;
    int m_rateLimit = 0;
    std::string m_rateRetryAfter;
    std::chrono::steady_clock::time_point m_rateWindow{};
    int m_rateCount = 0;
};

} // namespace ypk::test
