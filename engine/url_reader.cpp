#include "engine/url_reader.h"

#include <stdexcept>

#include <unistd.h>

#include "settings/settings.h"

namespace ypk {

namespace {

constexpr unsigned ReaderStackSize = 1024 * 1024;

// A header text read as a 32-bit integer; fails on anything else.
std::int32_t ToInt32(const std::string& text) {
    const std::string trimmed = TrimText(text);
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

TLxURLReader::TLxURLReader(TLxUrl* node, bool active, std::shared_ptr<TInetClient> client,
                           TMainQueue* queue)
    : Active(active), m_node(node), m_client(std::move(client)), m_queue(queue),
      m_name(" rd" + std::to_string(node->Id)) {}

TLxURLReader::~TLxURLReader() {
    OnUrl = nullptr;
    std::lock_guard lock(m_requestLock);
    m_request.reset();
}

void TLxURLReader::Launch(bool needIdentifier) {
    // One thread per fetched node: a small stack makes starting one cheap.
    // The work has no deep recursion; libcurl keeps its buffers on the heap.
    setStackSize(ReaderStackSize);
    start();
    // The thread publishes its identifier before it waits for Go.
    if (needIdentifier)
        m_tid.wait(0);
}

void TLxURLReader::Go() {
    m_go.store(true);
    m_go.notify_one();
}

void TLxURLReader::run() {
    m_tid.store(static_cast<std::uint32_t>(gettid()));
    m_tid.notify_one();
    m_go.wait(false);
    Work();
    {
        // The request is let go on this thread, where its handles were used.
        std::lock_guard lock(m_requestLock);
        m_request.reset();
    }
    m_queue->Post([this] { Ended(); });
}

void TLxURLReader::Ended() {
    wait(); // run() has returned; the thread is about to be gone
    // The children it found were added by calls queued before this one, so
    // the list is final now.
    m_node->Fetching.store(false);
    if (EndEvent)
        EndEvent(this);
    if (OnFreed)
        OnFreed(this);
    delete this;
}

bool TLxURLReader::ShouldStop() const {
    return isInterruptionRequested() || !Active.load();
}

void TLxURLReader::Report(TLxUrl* node) {
    if (!OnUrl)
        return;
    m_queue->Call([this, node] {
        if (OnUrl)
            OnUrl(node);
    });
}

bool TLxURLReader::IsChecking() const {
    return m_node->Status.load() == usChecking;
}

std::shared_ptr<TInetRequest> TLxURLReader::CurrentRequest() {
    std::lock_guard lock(m_requestLock);
    return m_request;
}

void TLxURLReader::CloseRequest() {
    std::shared_ptr<TInetRequest> request;
    {
        std::lock_guard lock(m_requestLock);
        request.swap(m_request);
    }
    if (request)
        request->Abort();
}

void TLxURLReader::TimeOut() {
    Active.store(false);
    m_node->Status.store(usTimesout);
    if (OnUrl)
        OnUrl(m_node);
    CloseRequest();
    requestInterruption();
}

long TLxURLReader::Attempt(const std::string& address) {
    std::shared_ptr<TInetRequest> request = m_client ? m_client->NewRequest(address) : nullptr;
    {
        std::lock_guard lock(m_requestLock);
        m_request = request;
    }
    m_noAnswer = true;
    if (!request || !request->Open())
        return 404;
    const std::optional<long> code = request->StatusCode();
    if (!code)
        return 404;
    m_noAnswer = false;
    return *code;
}

std::int32_t TLxURLReader::QueryContentLength() {
    const auto request = CurrentRequest();
    const std::optional<std::string> text =
        request ? request->Header("Content-Length") : std::nullopt;
    return text ? ToInt32(*text) : 0;
}

std::string TLxURLReader::QueryContentType() {
    const auto request = CurrentRequest();
    return request ? request->Header("Content-Type").value_or(std::string()) : std::string();
}

std::string TLxURLReader::ReadContent(std::int32_t n) {
    if (n <= 0)
        return {};
    const auto request = CurrentRequest();
    std::optional<std::string> body =
        request ? request->Read(static_cast<std::size_t>(std::min(n, PageReadLimit)))
                : std::nullopt;
    if (!body)
        throw std::runtime_error("the page could not be read");
    const std::size_t nul = body->find('\0');
    if (nul != std::string::npos)
        body->erase(nul);
    return std::move(*body);
}

bool TLxURLReader::IsInSite() const {
    return !m_node->Parent || m_node->Host == m_node->Parent->Host;
}

void TLxURLReader::SetHttpCode(long code) {
    // The failure of a request closed by a give-up or a stop is no code.
    if (m_noAnswer && ShouldStop())
        return;
    std::lock_guard lock(m_node->ResultLock());
    m_node->HttpCode = std::to_string(code);
}

void TLxURLReader::Work() {
    TLxUrl* node = m_node;
    if (!node->Parent)
        Report(node);
    node->Status.store(usChecking);
    Report(node);
    Active.store(true);

    try {
        const std::string fetch = node->UrlText().substr(0, node->UrlText().find('#'));
        long code = Attempt(fetch);
        SetHttpCode(code);
        bool good = code == 200 || code == 302;
        if (!good) {
            CloseRequest();
            const std::string second =
                node->Parent ? ResolveLink(*node->Parent, node->UrlText()) : fetch;
            code = Attempt(second);
            SetHttpCode(code);
            good = code == 200 || code == 302;
            // A reader that was given up or stopped records nothing unless a
            // server answered: a request we closed ourselves gives no result,
            // so the node keeps "Timesout" or "Checking".
            if (!good && m_noAnswer && ShouldStop())
                return;
        }

        if (good) {
            node->Status.store(usOK);
            const std::int32_t size = QueryContentLength();
            {
                std::lock_guard lock(node->ResultLock());
                node->Size = size;
            }
            if (IsInSite() && (Config.CheckAll || node->Level < Config.CheckLevel) &&
                node->Status.load() == usOK) {
                const std::string contentType = TrimText(QueryContentType());
                {
                    std::lock_guard lock(node->ResultLock());
                    node->ContentType = contentType;
                }
                std::string body;
                if (LowerAscii(contentType) == "text/html")
                    body = TrimText(ReadContent(size));
                if (!body.empty() && node->UrlText().find('#') == std::string::npos) {
                    m_parser.SetHtml(body);
                    if (ShouldStop())
                        return;
                    m_parser.Parse();
                    if (ShouldStop())
                        return;
                    ExtractLinks();
                }
            }
        } else {
            node->Status.store(usLost);
            std::lock_guard lock(node->ResultLock());
            node->Size = 0;
        }
        Report(node);
        CloseRequest();
    } catch (const std::exception&) {
        CloseRequest();
        if (ShouldStop())
            return; // given up or stopped: the status stays
        node->Status.store(usLost);
        Report(node);
    }
}

void TLxURLReader::ExtractLinks() {
    TLxUrl* page = m_node;
    TLinkWalkOptions options;
    options.ShouldStop = [this] { return ShouldStop(); };
    options.Pause = WalkPause;
    WalkLinks(m_parser, *page, options, [this, page](std::unique_ptr<TLxUrl> node) {
        node->Parent = page;
        node->ParentId = page->Id;
        node->Id = NextUrlId();
        node->Level = static_cast<std::int16_t>(page->Level + 1);
        if (ShouldStop())
            return false;
        // The main thread reports the node and then adds it to the tree, in
        // the order found: it never takes up a node it has not reported, and
        // the reader walks on without waiting for each link.
        m_queue->Post([this, page, raw = node.release()] {
            std::unique_ptr<TLxUrl> added(raw);
            if (OnUrl)
                OnUrl(raw);
            page->AddChild(std::move(added));
        });
        return true;
    });
}

} // namespace ypk
