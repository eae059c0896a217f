#pragma once

// A TCP server on 127.0.0.1 that answers with whatever bytes a test scripts,
// including what no HTTP server would send: garbage, answers that trickle
// forever, connections closed at once. A thread per connection; stopping
// closes every connection.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ypk::test {

// What a script may do with its connection. Every call returns false once
// the peer is gone or the server stops; the script should then return.
class RawConnection {
public:
    explicit RawConnection(int fd, const std::atomic<bool>& stopping)
        : m_fd(fd), m_stopping(stopping) {}
    bool send(const std::string& bytes);
    // Sends bytes one at a time, pausing between them.
    bool trickle(const std::string& bytes, std::chrono::milliseconds pause);
    // Waits while the server runs.
    bool pause(std::chrono::milliseconds time);
    // The connection ends with a reset rather than a close.
    void reset();
    bool stopping() const { return m_stopping.load(); }

private:
    int m_fd;
    const std::atomic<bool>& m_stopping;
};

// Runs once the request's headers are in; the connection closes after it.
using RawScript = std::function<void(RawConnection&)>;

// A port on 127.0.0.1 that nothing listens on (it was free a moment ago).
std::uint16_t closedLoopbackPort();

class RawServer {
public:
    RawServer();
    ~RawServer();
    RawServer(const RawServer&) = delete;
    RawServer& operator=(const RawServer&) = delete;

    std::uint16_t port() const { return m_port; }
    std::string url(const std::string& path) const;
    // The script for a path (the query is ignored); other paths get a 404.
    void setScript(const std::string& path, RawScript script);
    int connections() const { return m_connections.load(); }

private:
    void acceptLoop();
    void serve(int fd);

    int m_listener = -1;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::atomic<int> m_connections{0};
    std::thread m_acceptor;
    std::mutex m_lock;
    std::map<std::string, RawScript> m_scripts;
    std::vector<std::thread> m_workers;
    std::vector<int> m_open;
};

} // namespace ypk::test
