#pragma once

// A webhook endpoint on 127.0.0.1 for the tests: records every request and
// answers with the statuses it was given, then 200. Serves on a thread of
// its own, so a blocking client (ypk-check) and a threaded one (the window)
// reach it alike.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ypk::test {

class WebhookReceiver {
public:
    struct Request {
        std::string method;
        std::string path;
        std::string contentType;
        std::string idempotencyKey;
        std::string body;
    };

    WebhookReceiver();
    ~WebhookReceiver();
    WebhookReceiver(const WebhookReceiver&) = delete;
    WebhookReceiver& operator=(const WebhookReceiver&) = delete;

    // The address, with a path that stands for a secret token.
    std::string url() const;
    // The answers to the next requests, in order; 200 after them.
    void answerWith(std::vector<int> statuses);
    std::vector<Request> requests() const;
    // True once count requests came, within limit.
    bool waitFor(std::size_t count, std::chrono::milliseconds limit) const;

private:
    void serve();
    void answer(int fd);

    int m_listener = -1;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stopping{false};
    mutable std::mutex m_lock;
    std::deque<int> m_statuses;
    std::vector<Request> m_requests;
    std::thread m_thread;
};

// The secret part of the receiver's path, which no log or window may show.
inline constexpr const char* WebhookSecret = "T0KEN-s3cret";

} // namespace ypk::test
