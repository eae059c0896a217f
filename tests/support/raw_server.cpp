/*
 * Accepts loopback connections and lets a test's script write the raw bytes of each answer.
 * acceptLoop runs on its own thread and gives each connection a worker, where serve reads the
 * request, picks the script by path and runs it on a RawConnection. m_lock guards the scripts, the
 * open descriptors and, while the acceptor runs, the list of workers. The destructor raises
 * m_stopping, which sends and pauses check, and shuts sockets down to wake threads blocked in
 * system calls.
 */
#include "tests/support/raw_server.h"

#include <algorithm>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace ypk::test {

bool RawConnection::send(const std::string& bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
        if (m_stopping.load())
            return false;
        // One call may take just part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed
        // peer into an error return instead of a SIGPIPE that would end the test program.
        const ssize_t n = ::send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void RawConnection::reset() {
    // Lingering switched on with a time of zero makes the later close, done in serve, send a reset
    // and drop unsent data.
    const linger hard{1, 0};
    setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
}

bool RawConnection::trickle(const std::string& bytes, std::chrono::milliseconds pause) {
    for (const char c : bytes) {
        if (!send(std::string(1, c)) || !this->pause(pause))
            return false;
    }
    return true;
}

bool RawConnection::pause(std::chrono::milliseconds time) {
    const auto end = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < end) {
        if (m_stopping.load())
            return false;
        // A peer that hung up ends the wait too.
        pollfd poller{m_fd, POLLRDHUP, 0};
        // Waiting in steps of 10 ms keeps the stop flag noticed soon, even during a long pause.
        if (poll(&poller, 1, 10) > 0 && (poller.revents & (POLLRDHUP | POLLHUP | POLLERR)))
            return false;
    }
    return true;
}

RawServer::RawServer() {
    m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (m_listener < 0 || bind(m_listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(m_listener, 256) != 0 ||
        getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ADD_FAILURE() << "the raw test server cannot listen";
        return;
    }
    m_port = ntohs(address.sin_port);
    m_acceptor = std::thread([this] { acceptLoop(); });
}

RawServer::~RawServer() {
    m_stopping.store(true);
    // Wakes the acceptor from accept4. The descriptor itself is closed after the join, so the
    // thread cannot meet a reused number.
    if (m_listener >= 0)
        shutdown(m_listener, SHUT_RDWR);
    if (m_acceptor.joinable())
        m_acceptor.join();
    {
        std::lock_guard lock(m_lock);
        // The acceptor has ended, so no connection can be added any more; this wakes workers
        // blocked in recv or send.
        for (const int fd : m_open)
            shutdown(fd, SHUT_RDWR);
    }
    // Joined without m_lock, because each worker takes it to finish and would otherwise deadlock
    // with this thread.
    for (std::thread& worker : m_workers)
        worker.join();
    if (m_listener >= 0)
        close(m_listener);
}

std::uint16_t closedLoopbackPort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        ADD_FAILURE() << "no free port";
    close(fd);
    return ntohs(address.sin_port);
}

std::string RawServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

void RawServer::setScript(const std::string& path, RawScript script) {
    std::lock_guard lock(m_lock);
    m_scripts[path] = std::move(script);
}

void RawServer::acceptLoop() {
    while (!m_stopping.load()) {
        const int fd = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        ++m_connections;
        // Held across both additions, so a quick worker cannot look for its descriptor in m_open
        // before it is there.
        std::lock_guard lock(m_lock);
        m_open.push_back(fd);
        m_workers.emplace_back([this, fd] { serve(fd); });
    }
}

void RawServer::serve(int fd) {
    // The request line and headers, up to the blank line.
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        request.append(buffer, static_cast<std::size_t>(n));
    }
    // "GET /a?x=1 HTTP/1.1" gives "/a?x=1" and then "/a". With no space at all, npos + 1 wraps to
    // 0 and the search starts at the front.
    const std::size_t pathStart = request.find(' ') + 1;
    std::string path = request.substr(pathStart, request.find(' ', pathStart) - pathStart);
    path = path.substr(0, path.find('?'));
    RawScript script;
    {
        // The script is copied out so that it runs without the lock; a long one would otherwise
        // hold up other connections and setScript.
        std::lock_guard lock(m_lock);
        const auto found = m_scripts.find(path);
        if (found != m_scripts.end())
            script = found->second;
    }
    RawConnection connection(fd, m_stopping);
    if (script)
        script(connection);
    else
        connection.send("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    std::lock_guard lock(m_lock);
    // Removal and close share one lock, so the destructor cannot shut down a descriptor that is
    // closed and perhaps reused.
    m_open.erase(std::remove(m_open.begin(), m_open.end(), fd), m_open.end());
    close(fd);
}

} // namespace ypk::test
