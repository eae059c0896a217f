#include "engine/url_reader.h"

#include <stdexcept>

#include <unistd.h>

namespace ypk {

namespace {

// A header text read as a 64-bit integer; fails on anything else.
std::int64_t toInt64(const std::string& text) {
    const std::string trimmed = trimText(text);
    std::size_t pos = 0;
    bool negative = false;
    if (pos < trimmed.size() && (trimmed[pos] == '+' || trimmed[pos] == '-'))
        negative = trimmed[pos++] == '-';
    if (pos == trimmed.size())
        throw std::runtime_error("'" + text + "' is not a valid integer value");
    std::uint64_t value = 0;
    const std::uint64_t limit = negative ? std::uint64_t(INT64_MAX) + 1 : INT64_MAX;
    for (; pos < trimmed.size(); ++pos) {
        const char c = trimmed[pos];
        if (c < '0' || c > '9')
            throw std::runtime_error("'" + text + "' is not a valid integer value");
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (limit - digit) / 10)
            throw std::runtime_error("'" + text + "' is not a valid integer value");
        value = value * 10 + digit;
    }
    return negative ? static_cast<std::int64_t>(0 - value) : static_cast<std::int64_t>(value);
}

} // namespace

UrlReader::UrlReader(UrlNode* node, bool startActive, std::shared_ptr<HttpClient> client,
                     MainQueue* queue)
    : active(startActive), m_node(node), m_client(std::move(client)), m_queue(queue),
      m_name(" rd" + std::to_string(node->id)) {}

UrlReader::~UrlReader() {
    onUrl = nullptr;
    std::lock_guard lock(m_requestLock);
    m_request.reset();
}

void UrlReader::start(ReaderThreads& threads, bool needIdentifier) {
    threads.run([this] { run(); });
    // The thread publishes its identifier before the work.
    if (needIdentifier)
        m_tid.wait(0);
}

void UrlReader::run() {
    // Threads serve one reader after another; the identifier is asked of
    // the kernel once per thread.
    static thread_local const auto tid = static_cast<std::uint32_t>(gettid());
    m_tid.store(tid);
    m_tid.notify_one();
    work();
    {
        // The request is let go on this thread, where its handles were used.
        std::lock_guard lock(m_requestLock);
        m_request.reset();
    }
    // The last touch of this reader on its thread: the main thread deletes it.
    m_queue->post([this] { ended(); });
}

void UrlReader::ended() {
    // The children it found were added by calls queued before this one, so
    // the list is final now.
    m_node->fetching.store(false);
    if (endEvent)
        endEvent(this);
    if (onFreed)
        onFreed(this);
    delete this;
}

bool UrlReader::shouldStop() const {
    return m_stop.load() || !active.load();
}

void UrlReader::report(UrlNode* node) {
    if (!onUrl)
        return;
    // The main thread takes the reports in the order they were made, and
    // before this reader's end, which is queued after them. The reader walks
    // on without waiting (a round trip to a busy main thread for every node
    // held the readers back): a report is made only when the node's status
    // is final, so the main thread sees it as it was reported.
    m_queue->post([this, node] {
        if (onUrl)
            onUrl(node);
    });
}

bool UrlReader::isChecking() const {
    return m_node->status.load() == UrlStatus::Checking;
}

std::shared_ptr<HttpRequest> UrlReader::currentRequest() {
    std::lock_guard lock(m_requestLock);
    return m_request;
}

void UrlReader::closeRequest() {
    std::shared_ptr<HttpRequest> request;
    {
        std::lock_guard lock(m_requestLock);
        request.swap(m_request);
    }
    if (request)
        request->abort();
}

void UrlReader::releaseRequest() {
    std::shared_ptr<HttpRequest> request;
    {
        std::lock_guard lock(m_requestLock);
        request.swap(m_request);
    }
    // The last owner lets it go here, on the thread that used its handles.
}

void UrlReader::giveUpReader() {
    active.store(false);
    m_node->status.store(UrlStatus::TimedOut);
    if (onUrl)
        onUrl(m_node);
    closeRequest();
    requestInterruption();
}

long UrlReader::attempt(const std::string& address) {
    std::shared_ptr<HttpRequest> request = m_client ? m_client->newRequest(address) : nullptr;
    {
        std::lock_guard lock(m_requestLock);
        m_request = request;
    }
    m_noAnswer = true;
    if (!request || !request->open())
        return 404;
    const std::optional<long> code = request->statusCode();
    if (!code)
        return 404;
    m_noAnswer = false;
    return *code;
}

std::optional<std::int64_t> UrlReader::queryContentLength() {
    const auto request = currentRequest();
    const std::optional<std::string> text =
        request ? request->header("Content-Length") : std::nullopt;
    if (!text)
        return std::nullopt;
    return toInt64(*text);
}

std::string UrlReader::queryContentType() {
    const auto request = currentRequest();
    return request ? request->header("Content-Type").value_or(std::string()) : std::string();
}

std::optional<std::string> UrlReader::readContent(std::optional<std::int64_t> announced,
                                                  bool* timedOut) {
    *timedOut = false;
    // Without an announced length the body runs to its end (chunked, or
    // ended by closing); either way no more than the cap is read.
    const std::int64_t want =
        announced ? std::min<std::int64_t>(*announced, PageReadLimit) : std::int64_t{PageReadLimit};
    if (want <= 0)
        return std::string();
    const auto request = currentRequest();
    std::optional<std::string> body =
        request ? request->read(static_cast<std::size_t>(want)) : std::nullopt;
    if (!body) {
        *timedOut = request && request->timedOut();
        if (*timedOut)
            return std::nullopt;
        throw std::runtime_error("the page could not be read");
    }
    return body;
}

bool UrlReader::isInSite() const {
    return !m_node->parent || m_node->host == m_node->parent->host;
}

void UrlReader::setHttpCode(long code) {
    // The failure of a request closed by a give-up or a stop is no code.
    if (m_noAnswer && shouldStop())
        return;
    std::lock_guard lock(m_node->resultLock());
    m_node->httpCode = std::to_string(code);
}

void UrlReader::work() {
    UrlNode* node = m_node;
    active.store(true);

    try {
        const std::string fetch = node->urlText().substr(0, node->urlText().find('#'));
        long code = attempt(fetch);
        setHttpCode(code);
        bool good = code == 200 || code == 302;
        if (!good) {
            if (shouldStop())
                closeRequest();
            else
                releaseRequest();
            // A reader that was given up or stopped records nothing unless a
            // server answered: a request we closed ourselves gives no result,
            // so the node keeps "Timesout" or "Checking". Nor does it make a
            // second request, which would only hang like the first.
            if (shouldStop()) {
                if (m_noAnswer)
                    return;
            } else {
                const std::string second =
                    node->parent ? resolveLink(*node->parent, node->urlText()) : fetch;
                code = attempt(second);
                setHttpCode(code);
                good = code == 200 || code == 302;
                if (!good && m_noAnswer && shouldStop())
                    return;
            }
        }

        if (good) {
            node->status.store(UrlStatus::Ok);
            const std::optional<std::int64_t> announced = queryContentLength();
            {
                std::lock_guard lock(node->resultLock());
                node->size = announced.value_or(0);
            }
            if (isInSite() && (checkAll || node->level < maxLevel) &&
                node->status.load() == UrlStatus::Ok) {
                const std::string contentType = trimText(queryContentType());
                {
                    std::lock_guard lock(node->resultLock());
                    node->contentType = contentType;
                }
                std::string body;
                if (isHtmlMediaType(contentType)) {
                    bool timedOut = false;
                    std::optional<std::string> read = readContent(announced, &timedOut);
                    if (!read) {
                        // The body came slower than the check waits for a page.
                        closeRequest();
                        if (shouldStop())
                            return;
                        node->status.store(UrlStatus::TimedOut);
                        report(node);
                        return;
                    }
                    body = std::move(*read);
                    if (!announced) {
                        std::lock_guard lock(node->resultLock());
                        node->size = static_cast<std::int64_t>(body.size());
                    }
                    trimTextInPlace(body);
                }
                if (!body.empty() && node->urlText().find('#') == std::string::npos) {
                    m_parser.setHtml(std::move(body));
                    if (shouldStop())
                        return;
                    m_parser.parse();
                    if (shouldStop())
                        return;
                    extractLinks();
                }
            }
        } else {
            node->status.store(UrlStatus::Lost);
            std::lock_guard lock(node->resultLock());
            node->size = 0;
        }
        report(node);
        releaseRequest();
    } catch (const std::exception&) {
        closeRequest();
        if (shouldStop())
            return; // given up or stopped: the status stays
        node->status.store(UrlStatus::Lost);
        report(node);
    }
}

void UrlReader::extractLinks() {
    UrlNode* page = m_node;
    LinkWalkOptions options;
    options.shouldStop = [this] { return shouldStop(); };
    options.pause = walkPause;
    int taken = 0;
    walkLinks(m_parser, *page, options, [this, page, &taken](std::unique_ptr<UrlNode> node) {
        if (taken++ == maxLinks) {
            m_queue->post([this, page] {
                if (onLog) {
                    onLog("Page \"" + page->urlText() + "\" has more than " +
                          std::to_string(maxLinks) + " links; the rest are not checked.");
                }
            });
            return false;
        }
        node->parent = page;
        node->parentId = page->id;
        node->id = nextUrlId();
        node->level = page->level + 1;
        if (shouldStop())
            return false;
        // The main thread reports the node and then adds it to the tree, in
        // the order found: it never takes up a node it has not reported, and
        // the reader walks on without waiting for each link.
        m_queue->post([this, page, raw = node.release()] {
            std::unique_ptr<UrlNode> added(raw);
            if (onUrl)
                onUrl(raw);
            page->addChild(std::move(added));
        });
        return true;
    });
}

} // namespace ypk
