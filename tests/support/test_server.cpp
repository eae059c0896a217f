/*
 * Serves scripted routes over HTTP or HTTPS with libmicrohttpd and counts what clients ask for.
 * OnRequest records the request, copies its route under m_lock, adjusts that copy for busy
 * answers, rate limit, credentials and unknown paths, and then queues a response. The library
 * pulls the body through onBody, which reads from a Stream that lives as long as the response.
 * Each connection has its own thread, so handlers may sleep; they do so through sleepFor, which
 * the destructor cuts short.
 */
#include "tests/support/test_server.h"

#include <algorithm>
#include <cstring>
#include <strings.h>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <microhttpd.h>

#include <gtest/gtest.h>

namespace ypk::test {

namespace {

// One answer's body as it is being sent.
struct Stream {
    // Must outlive the stream; onBody uses it to wait and to count bytes.
    TestServer* server;
    std::string path;
    std::string body;       // the bytes to send
    bool failAtEnd = false; // close the connection instead of ending cleanly
    std::chrono::milliseconds drip{0};
};

} // namespace

// Static functions with the signatures libmicrohttpd calls back, reaching the server through the
// cls pointer.
struct TestServerAccess {
    static void count(TestServer& server, const std::string& path, std::uint64_t bytes) {
        std::lock_guard lock(server.m_lock);
        server.m_bytes[path] += bytes;
    }

    // Called repeatedly with the position reached so far. It returns how many bytes it put in
    // buffer, or an end code once the body is used up; the error code makes the library drop the
    // connection.
    static ssize_t onBody(void* cls, uint64_t pos, char* buffer, size_t max) {
        auto* stream = static_cast<Stream*>(cls);
        if (pos >= stream->body.size())
            return stream->failAtEnd ? MHD_CONTENT_READER_END_WITH_ERROR
                                     : MHD_CONTENT_READER_END_OF_STREAM;
        std::size_t n = std::min<std::size_t>(max, stream->body.size() - pos);
        if (stream->drip.count() > 0) {
            // The first byte goes with the headers; each later one waits.
            if (pos > 0 && !stream->server->sleepFor(stream->drip))
                return MHD_CONTENT_READER_END_WITH_ERROR;
            // One byte per call, so a body of 5 bytes with a drip of 100 ms takes about 400 ms.
            n = 1;
        }
        std::memcpy(buffer, stream->body.data() + pos, n);
        // Counts bytes as they are handed to the library, which may be before the client has
        // received them.
        count(*stream->server, stream->path, n);
        return static_cast<ssize_t>(n);
    }

    static void FreeStream(void* cls) { delete static_cast<Stream*>(cls); }

    static void OnConnection(void* cls, MHD_Connection*, void**,
                             enum MHD_ConnectionNotificationCode what) {
        if (what == MHD_CONNECTION_NOTIFY_STARTED)
            static_cast<TestServer*>(cls)->m_connections.fetch_add(1);
    }

    static MHD_Result OnRequest(void* cls, MHD_Connection* connection, const char* url, const char*,
                                const char*, const char*, size_t*, void** state) {
        auto* server = static_cast<TestServer*>(cls);
        static int marker;
        // The library calls this first with the headers and again for the answer, keeping *state
        // between the calls. Any non-null pointer serves as the mark, so one static variable does
        // for all requests and needs no freeing.
        if (*state == nullptr) {
            *state = &marker; // headers seen; answer on the next call
            return MHD_YES;
        }
        const std::string path = url;
        server->m_totalRequests.fetch_add(1);
        std::vector<std::pair<std::string, std::string>> headers;
        // The captureless lambda converts to the C callback type, so the vector travels through
        // the void pointer instead.
        MHD_get_connection_values(
            connection, MHD_HEADER_KIND,
            [](void* into, MHD_ValueKind, const char* name, const char* value) {
                static_cast<std::vector<std::pair<std::string, std::string>>*>(into)->emplace_back(
                    name, value ? value : "");
                return MHD_YES;
            },
            &headers);
        // A copy of its own: the changes below touch this answer alone, and setRoute may replace
        // the stored route while it is being sent.
        Route route;
        bool known = false;
        bool first = false;
        bool limited = false;
        std::string limitedRetryAfter;
        {
            std::lock_guard lock(server->m_lock);
            for (const auto& [name, value] : headers)
                server->m_headersSeen.push_back(name + ": " + value);
            // Counted by the path asked for, even when the "*" route answers it.
            const int seen = ++server->m_requests[path];
            first = seen == 1;
            auto found = server->m_routes.find(path);
            if (found == server->m_routes.end())
                found = server->m_routes.find("*");
            if (found != server->m_routes.end()) {
                route = found->second;
                known = true;
            }
            // With busyAnswers at 2, the first and second requests for a path get busyStatus and
            // the third gets the route's own status.
            if (known && seen <= route.busyAnswers) {
                limited = true;
                route.status = route.busyStatus;
                limitedRetryAfter = route.retryAfter;
            }
            // One window for all paths together, off when the limit is 0. With a limit of 5, the
            // sixth request within the window gets 429; the first request a second or more after
            // its start opens a new one. Coming after the busy check, it overrides that status.
            if (server->m_rateLimit > 0) {
                const auto now = std::chrono::steady_clock::now();
                if (now - server->m_rateWindow >= std::chrono::seconds(1)) {
                    server->m_rateWindow = now;
                    server->m_rateCount = 0;
                }
                if (++server->m_rateCount > server->m_rateLimit) {
                    limited = true;
                    route.status = 429;
                    limitedRetryAfter = server->m_rateRetryAfter;
                }
            }
        }
        if (limited) {
            route.body = "slow down";
            route.contentType = "text/plain";
            // The route's own headers belong to its normal answer, so they go before Retry-After
            // is added.
            route.headers.clear();
            if (!limitedRetryAfter.empty())
                route.headers.emplace_back("Retry-After", limitedRetryAfter);
        }
        // Header names compare without regard to case, values exactly. A route that requires
        // nothing passes, as all_of is true for an empty range.
        const bool allowed =
            std::all_of(route.required.begin(), route.required.end(), [&headers](const auto& need) {
                return std::any_of(headers.begin(), headers.end(), [&need](const auto& have) {
                    return strcasecmp(have.first.c_str(), need.first.c_str()) == 0 &&
                           have.second == need.second;
                });
            });
        // Comes after the limits, so a request lacking a required header gets 401 even when it was
        // also limited.
        if (!allowed) {
            route.status = 401;
            route.body = "who are you";
            route.contentType = "text/plain";
            route.headers = {{"WWW-Authenticate", "Basic realm=\"test\""}};
        }
        if (!known) {
            route.status = 404;
            route.body = "not found";
            route.contentType = "text/plain";
        }
        if (route.hang) {
            // Holds the connection without a byte of answer until the server stops; this blocks
            // its own thread and no other.
            while (server->sleepFor(std::chrono::milliseconds(50))) {
            }
            return MHD_NO;
        }
        if (route.delay.count() > 0 && !server->sleepFor(route.delay))
            return MHD_NO;
        // Adds to the delay above: the first request for a path waits for both.
        if (first && route.firstDelay.count() > 0 && !server->sleepFor(route.firstDelay))
            return MHD_NO;

        auto* stream = new Stream{server, path, route.body, false, route.drip};
        if (route.generatedBytes > 0)
            stream->body.assign(route.generatedBytes, 'x');
        uint64_t size = stream->body.size();
        // An unknown size leaves out Content-Length. The library then sends chunks where the
        // client's HTTP version allows it, or marks the end by closing the connection.
        if (route.noContentLength || route.closeDelimited) {
            size = MHD_SIZE_UNKNOWN;
        } else if (route.claimedLength) {
            size = *route.claimedLength;
            // A body of 10 bytes with a claimed length of 100 sends the 10 and then breaks the
            // connection, so the client sees a cut-off answer.
            stream->failAtEnd = stream->body.size() < size;
        }
        MHD_Response* response = MHD_create_response_from_callback(
            size, 16 * 1024, &TestServerAccess::onBody, stream, &TestServerAccess::FreeStream);
        if (!response) {
            // No response took the stream over, so FreeStream will not run for it.
            delete stream;
            return MHD_NO;
        }
        // Answering as an HTTP/1.0 server rules out chunks, which leaves closing the connection as
        // the end of the body.
        if (route.closeDelimited)
            (void)MHD_set_response_options(response, MHD_RF_HTTP_1_0_SERVER, MHD_RO_END);
        if (!route.contentType.empty())
            MHD_add_response_header(response, "Content-Type", route.contentType.c_str());
        if (!route.location.empty())
            MHD_add_response_header(response, "Location", route.location.c_str());
        for (const auto& [name, value] : route.headers)
            MHD_add_response_header(response, name.c_str(), value.c_str());
        const MHD_Result result =
            MHD_queue_response(connection, static_cast<unsigned>(route.status), response);
        // Drops this function's reference. A queued response holds another until it is sent, and
        // the last one to go calls FreeStream.
        MHD_destroy_response(response);
        return result;
    }
};

TestServer::TestServer() {
    start(nullptr);
}

TestServer::TestServer(const TlsIdentity& tls) {
    start(&tls);
}

// Binds to loopback with port 0 and asks the daemon afterwards which port it got. The daemon holds
// this object's address as its callback argument, so the object must stay where it is.
void TestServer::start(const TlsIdentity* tls) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = 0;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    m_tls = tls != nullptr;
    const unsigned int flags =
        MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD | (tls ? MHD_USE_TLS : 0u);
    // The key and certificate go last: without TLS the list ends before them.
    m_daemon = MHD_start_daemon(
        flags, 0, nullptr, nullptr, &TestServerAccess::OnRequest, this, MHD_OPTION_SOCK_ADDR,
        &address, MHD_OPTION_NOTIFY_CONNECTION, &TestServerAccess::OnConnection, this,
        MHD_OPTION_CONNECTION_TIMEOUT, 120u, tls ? MHD_OPTION_HTTPS_MEM_KEY : MHD_OPTION_END,
        tls ? tls->key.c_str() : nullptr, MHD_OPTION_HTTPS_MEM_CERT,
        tls ? tls->certificate.c_str() : nullptr, MHD_OPTION_END);
    // The failure is reported to the running test and the port stays unset; the destructor copes
    // with the null daemon.
    if (!m_daemon) {
        ADD_FAILURE() << "the test server could not start";
        return;
    }
    const MHD_DaemonInfo* info = MHD_get_daemon_info(m_daemon, MHD_DAEMON_INFO_BIND_PORT);
    m_port = info ? info->port : 0;
    if (m_port == 0)
        ADD_FAILURE() << "the test server has no port";
}

std::vector<std::string> TestServer::headersSeen() const {
    std::lock_guard lock(m_lock);
    return m_headersSeen;
}

TestServer::~TestServer() {
    // Set before the daemon is stopped: that call waits for the connection threads, and a hanging
    // route ends when sleepFor sees the flag.
    m_stopping.store(true);
    if (m_daemon)
        MHD_stop_daemon(m_daemon);
}

// True when the whole time passed, false when the server is stopping. It sleeps in slices of at
// most 20 ms, so a stop does not have to wait out a long delay.
bool TestServer::sleepFor(std::chrono::milliseconds time) const {
    const auto end = std::chrono::steady_clock::now() + time;
    while (!m_stopping.load()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= end)
            return true;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            end - now, std::chrono::milliseconds(20)));
    }
    return false;
}

std::string TestServer::url(const std::string& path) const {
    return (m_tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(m_port) + path;
}

void TestServer::setRoute(const std::string& path, Route route) {
    std::lock_guard lock(m_lock);
    m_routes[path] = std::move(route);
}

void TestServer::setRateLimit(int perSecond, std::string retryAfter) {
    std::lock_guard lock(m_lock);
    m_rateLimit = perSecond;
    m_rateRetryAfter = std::move(retryAfter);
    // Requests counted before the change do not use up the new limit.
    m_rateCount = 0;
}

int TestServer::requests(const std::string& path) const {
    std::lock_guard lock(m_lock);
    // Uses find because operator[] would add an entry and cannot be used in a const method.
    const auto found = m_requests.find(path);
    return found == m_requests.end() ? 0 : found->second;
}

std::uint64_t TestServer::bytesSent(const std::string& path) const {
    std::lock_guard lock(m_lock);
    const auto found = m_bytes.find(path);
    return found == m_bytes.end() ? 0 : found->second;
}

} // namespace ypk::test
