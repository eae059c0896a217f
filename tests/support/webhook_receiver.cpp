/*
 * Takes loopback connections one at a time on a background thread, reads one HTTP request from
 * each, records it and sends a short fixed reply. The constructor opens the listener and starts
 * the thread; serve() passes each accepted descriptor to answer(), which adds to m_requests and
 * takes from m_statuses. The test's side reaches those two through answerWith(), requests() and
 * waitFor(), so m_lock guards both.
 */
#include "tests/support/webhook_receiver.h"

#include <algorithm>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace ypk::test {

WebhookReceiver::WebhookReceiver() {
    m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays zero, so the kernel picks a free one; getsockname() writes it back into
    // address.
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (m_listener < 0 || bind(m_listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(m_listener, 16) != 0 ||
        getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ADD_FAILURE() << "the webhook receiver cannot listen: " << std::strerror(errno);
        return;
    }
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { serve(); });
}

WebhookReceiver::~WebhookReceiver() {
    // Set before the join, or serve() would never leave its loop. The listener is closed after the
    // join, so the thread never polls a closed descriptor.
    m_stopping = true;
    if (m_thread.joinable())
        m_thread.join();
    if (m_listener >= 0)
        close(m_listener);
}

std::string WebhookReceiver::url() const {
    return "http://127.0.0.1:" + std::to_string(m_port) + "/hooks/" + WebhookSecret;
}

void WebhookReceiver::answerWith(std::vector<int> statuses) {
    std::lock_guard lock(m_lock);
    // Replaces statuses not yet used.
    m_statuses.assign(statuses.begin(), statuses.end());
}

std::vector<WebhookReceiver::Request> WebhookReceiver::requests() const {
    std::lock_guard lock(m_lock);
    return m_requests;
}

bool WebhookReceiver::waitFor(std::size_t count, std::chrono::milliseconds limit) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        // requests() locks only while it copies, so answer() can record during the sleeps.
        if (requests().size() >= count)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return requests().size() >= count;
}

void WebhookReceiver::serve() {
    while (!m_stopping) {
        pollfd wait = {m_listener, POLLIN, 0};
        // The 50 ms timeout bounds how long an idle thread takes to notice m_stopping.
        if (poll(&wait, 1, 50) <= 0)
            continue;
        const int fd = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        answer(fd);
        close(fd);
    }
}

void WebhookReceiver::answer(int fd) {
    std::string data;
    char buffer[4096];
    std::size_t headEnd = std::string::npos;
    std::size_t wanted = 0;
    // The head, then as much body as Content-Length says; a second at most.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (std::chrono::steady_clock::now() < end) {
        // The 4 is the blank line: a 120-byte head with Content-Length 30 is complete at 154
        // bytes.
        if (headEnd != std::string::npos && data.size() >= headEnd + 4 + wanted)
            break;
        pollfd wait = {fd, POLLIN, 0};
        if (poll(&wait, 1, 50) <= 0)
            continue;
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        data.append(buffer, static_cast<std::size_t>(n));
        // Searches all data so far, since the blank line may be split between two reads.
        if (headEnd == std::string::npos &&
            (headEnd = data.find("\r\n\r\n")) != std::string::npos) {
            std::string head = data.substr(0, headEnd);
            std::transform(head.begin(), head.end(), head.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            if (const std::size_t at = head.find("content-length:"); at != std::string::npos)
                wanted = std::stoul(head.substr(at + 15));
        }
    }
    // A connection without a complete head is not recorded and uses up no status.
    if (headEnd == std::string::npos)
        return;
    Request request;
    const std::string head = data.substr(0, headEnd);
    const std::size_t space = head.find(' ');
    request.method = head.substr(0, space);
    // In "POST /hooks/x HTTP/1.1" the spaces are at 4 and 13, giving 8 characters from 5.
    request.path = head.substr(space + 1, head.find(' ', space + 1) - space - 1);
    std::string lower = head;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Lowering keeps every position, so an index found in lower cuts the value from head with its
    // letter case kept.
    if (const std::size_t at = lower.find("\r\ncontent-type:"); at != std::string::npos) {
        const std::size_t from = head.find_first_not_of(' ', at + 15);
        request.contentType = head.substr(from, head.find("\r\n", from) - from);
    }
    if (const std::size_t at = lower.find("\r\nidempotency-key:"); at != std::string::npos) {
        const std::size_t from = head.find_first_not_of(' ', at + 18);
        request.idempotencyKey = head.substr(from, head.find("\r\n", from) - from);
    }
    request.body = data.substr(headEnd + 4, wanted);
    int status = 200;
    {
        // Recorded before the reply, so a client that has its answer finds its request in
        // requests().
        std::lock_guard lock(m_lock);
        m_requests.push_back(std::move(request));
        if (!m_statuses.empty()) {
            status = m_statuses.front();
            m_statuses.pop_front();
        }
    }
    const std::string reply = "HTTP/1.1 " + std::to_string(status) +
                              " Answer\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
    (void)!write(fd, reply.data(), reply.size());
}

} // namespace ypk::test
