#include "engine/url_reader.h"

#include <stdexcept>

#include <unistd.h>

namespace ypk {

namespace {

constexpr unsigned ReaderStackSize = 1024 * 1024;

// A header text read as a 32-bit integer; fails on anything else.
std::int32_t ToInt32(const std::string& text) {
    const std::string trimmed = trimText(text);
    std::size_t pos = 0;
    bool negative = false;
    if (pos < trimmed.size() && (trimmed[pos] == '+' || trimmed[pos] == '-'))
        negative = trimmed[pos++] == '-';
    if (pos == trimmed.size())
        throw std::runtime_error("'" + text + "' is not a valid integer value");
    std::int64_t value = 0;
    for (; pos < trimmed.size(); ++pos) {
        const char c = trimmed[pos];
        if (c < '0' || c > '9')
            throw std::runtime_error("'" + text + "' is not a valid integer value");
        value = value * 10 + (c - '0');
        if (value > static_cast<std::int64_t>(INT32_MAX) + 1)
            throw std::runtime_error("'" + text + "' is not a valid integer value");
    }
    value = negative ? -value : value;
    if (value > INT32_MAX || value < INT32_MIN)
        throw std::runtime_error("'" + text + "' is not a valid integer value");
    return static_cast<std::int32_t>(value);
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

void UrlReader::launch(bool needIdentifier) {
    // One thread per fetched node: a small stack makes starting one cheap.
    // The work has no deep recursion; libcurl keeps its buffers on the heap.
    setStackSize(ReaderStackSize);
    start();
    // The thread publishes its identifier before it waits for Go.
    if (needIdentifier)
        m_tid.wait(0);
}

void UrlReader::go() {
    m_go.store(true);
    m_go.notify_one();
}

void UrlReader::run() {
    m_tid.store(static_cast<std::uint32_t>(gettid()));
    m_tid.notify_one();
    m_go.wait(false);
    work();
    {
        // The request is let go on this thread, where its handles were used.
        std::lock_guard lock(m_requestLock);
        m_request.reset();
    }
    m_queue->post([this] { ended(); });
}

void UrlReader::ended() {
    wait(); // run() has returned; the thread is about to be gone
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
    return isInterruptionRequested() || !active.load();
}

void UrlReader::report(UrlNode* node) {
    if (!onUrl)
        return;
    m_queue->call([this, node] {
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

std::int32_t UrlReader::queryContentLength() {
    const auto request = currentRequest();
    const std::optional<std::string> text =
        request ? request->header("Content-Length") : std::nullopt;
    return text ? ToInt32(*text) : 0;
}

std::string UrlReader::queryContentType() {
    const auto request = currentRequest();
    return request ? request->header("Content-Type").value_or(std::string()) : std::string();
}

std::string UrlReader::readContent(std::int32_t n) {
    if (n <= 0)
        return {};
    const auto request = currentRequest();
    std::optional<std::string> body =
        request ? request->read(static_cast<std::size_t>(std::min(n, PageReadLimit)))
                : std::nullopt;
    if (!body)
        throw std::runtime_error("the page could not be read");
    const std::size_t nul = body->find('\0');
    if (nul != std::string::npos)
        body->erase(nul);
    return std::move(*body);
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
    if (!node->parent)
        report(node);
    node->status.store(UrlStatus::Checking);
    report(node);
    active.store(true);

    try {
        const std::string fetch = node->urlText().substr(0, node->urlText().find('#'));
        long code = attempt(fetch);
        setHttpCode(code);
        bool good = code == 200 || code == 302;
        if (!good) {
            closeRequest();
            const std::string second =
                node->parent ? resolveLink(*node->parent, node->urlText()) : fetch;
            code = attempt(second);
            setHttpCode(code);
            good = code == 200 || code == 302;
            // A reader that was given up or stopped records nothing unless a
            // server answered: a request we closed ourselves gives no result,
            // so the node keeps "Timesout" or "Checking".
            if (!good && m_noAnswer && shouldStop())
                return;
        }

        if (good) {
            node->status.store(UrlStatus::Ok);
            const std::int32_t size = queryContentLength();
            {
                std::lock_guard lock(node->resultLock());
                node->size = size;
            }
            if (isInSite() && (checkAll || node->level < maxLevel) &&
                node->status.load() == UrlStatus::Ok) {
                const std::string contentType = trimText(queryContentType());
                {
                    std::lock_guard lock(node->resultLock());
                    node->contentType = contentType;
                }
                std::string body;
                if (lowerAscii(contentType) == "text/html")
                    body = trimText(readContent(size));
                if (!body.empty() && node->urlText().find('#') == std::string::npos) {
                    m_parser.setHtml(body);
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
        closeRequest();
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
    walkLinks(m_parser, *page, options, [this, page](std::unique_ptr<UrlNode> node) {
        node->parent = page;
        node->parentId = page->id;
        node->id = nextUrlId();
        node->level = static_cast<std::int16_t>(page->level + 1);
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
