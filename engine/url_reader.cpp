#include "engine/url_reader.h"

#include "engine/charset.h"

#include <deque>
#include <unordered_set>
#include "engine/text.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <optional>

#include <unistd.h>

namespace ypk {

namespace {

// A header text read as a 64-bit integer; nothing for anything else.
std::optional<std::int64_t> toInt64(const std::string& text) {
    const std::string trimmed = trimText(text);
    std::size_t pos = 0;
    bool negative = false;
    if (pos < trimmed.size() && (trimmed[pos] == '+' || trimmed[pos] == '-'))
        negative = trimmed[pos++] == '-';
    if (pos == trimmed.size())
        return std::nullopt;
    std::uint64_t value = 0;
    const std::uint64_t limit = negative ? std::uint64_t(INT64_MAX) + 1 : INT64_MAX;
    for (; pos < trimmed.size(); ++pos) {
        const char c = trimmed[pos];
        if (c < '0' || c > '9')
            return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (limit - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return negative ? static_cast<std::int64_t>(0 - value) : static_cast<std::int64_t>(value);
}

// An HTTP date ("Tue, 15 Dec 2026 08:30:00 GMT") as seconds since 1970;
// nothing when it is none. libcurl's parser reads no time zone setting, so
// that readers may call it at once (mktime would share the zone's state).
std::optional<std::int64_t> httpDate(const std::string& text) {
    const time_t when = curl_getdate(text.c_str(), nullptr);
    if (when == -1)
        return std::nullopt;
    return static_cast<std::int64_t>(when);
}

} // namespace

UrlReader::UrlReader(UrlNode* node, bool startActive, std::shared_ptr<HttpClient> client,
                     MainQueue* queue, std::shared_ptr<const CheckOptions> options)
    : active(startActive), m_node(node), m_client(std::move(client)), m_options(std::move(options)),
      m_queue(queue), m_name(" rd" + std::to_string(node->id)) {}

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

std::optional<long> UrlReader::attempt(const std::string& address, bool freshConnection,
                                       bool firstInLine) {
    std::shared_ptr<HttpRequest> request =
        m_client ? m_client->newRequest(address, freshConnection) : nullptr;
    {
        std::lock_guard lock(m_requestLock);
        m_request = request;
    }
    if (!request)
        return std::nullopt;
    if (firstInLine)
        request->setFirstInLine();
    if (!m_node->parent)
        request->setHomePage();
    if (browserHeaders)
        request->setBrowserHeaders();
    // A wait for a turn at the server is no time of the link's own: the
    // give-up clock stands still meanwhile.
    const auto queued = std::chrono::steady_clock::now();
    m_atGate.store(true);
    const bool turn = request->waitForTurn();
    const auto now = std::chrono::steady_clock::now();
    if (m_clockStarted.load())
        setStartTime(startTime() + (now - queued));
    else
        setStartTime(now);
    m_clockStarted.store(true);
    m_atGate.store(false);
    if (!turn)
        return std::nullopt;
    // Found unreachable while this request waited for its turn.
    if (std::optional<std::string> reason = m_client->unreachableReason(request->serverKey())) {
        m_noAnswerReason = std::move(*reason);
        return std::nullopt;
    }
    if (!request->open())
        return std::nullopt;
    return request->statusCode();
}

namespace {

// How long a server that answered 429 or 503 asks to be left alone:
// Retry-After in seconds or as an HTTP date; nothing when absent or
// unreadable. Never negative; a far date stays far.
std::optional<std::chrono::milliseconds> retryAfter(const HttpRequest& request) {
    using namespace std::chrono;
    const std::optional<std::string> header = request.header("Retry-After");
    if (!header)
        return std::nullopt;
    const std::string text = trimText(*header);
    if (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos) {
        // Beyond a year every wait is as long as any other.
        return text.size() > 8 ? hours(24 * 366) : seconds(std::stol(text));
    }
    if (const std::optional<std::int64_t> when = httpDate(text)) {
        const std::int64_t ms =
            *when * 1000 -
            duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
        return milliseconds(std::clamp<std::int64_t>(ms, 0, std::int64_t(24) * 366 * 3600 * 1000));
    }
    return std::nullopt;
}

// Pages that stand between a checker and the page asked for: a challenge
// for browsers, a captcha. Looked for in the start of a 403 or 503 page.
bool looksLikeBotWall(std::string_view body) {
    const std::string lower = lowerAscii(body);
    for (const char* marker :
         {"cf-chl", "challenge-platform", "captcha", "just a moment...", "checking your browser",
          "ddos protection by", "_incapsula_resource", "px-captcha"}) {
        if (lower.find(marker) != std::string::npos)
            return true;
    }
    return false;
}

// The text of a Warning header (299 - "why"); empty when there is none.
std::string warningText(const std::string& header) {
    const std::size_t open = header.find('"');
    const std::size_t close = open == std::string::npos ? open : header.find('"', open + 1);
    if (close == std::string::npos)
        return {};
    return header.substr(open + 1, close - open - 1);
}

// Pause before asking again a server that gave no answer: 250 ms, then 500.
std::chrono::milliseconds noAnswerPause(int failures) {
    return std::chrono::milliseconds(250 << std::min(failures - 1, 4));
}

} // namespace

std::string UrlReader::wallReason(long code) {
    const auto request = currentRequest();
    if (!request)
        return {};
    if (code == 999)
        return "The server refuses automated requests (999)";
    if (code != 403 && code != 503)
        return {};
    if (lowerAscii(request->header("cf-mitigated").value_or("")) == "challenge")
        return "A bot wall: the server asks for a browser challenge";
    if (!isHtmlMediaType(request->header("Content-Type").value_or("")))
        return {};
    const std::optional<std::string> start = request->read(BotWallLook);
    if (start && looksLikeBotWall(*start))
        return "A bot wall: the server answers with a challenge page";
    return {};
}

std::optional<long> UrlReader::fetch(const std::string& address) {
    using namespace std::chrono;
    m_unverified.clear();
    m_noAnswerReason.clear();
    const std::string server = serverKeyOf(requestAddress(address));
    bool freshConnection = false;
    bool firstInLine = false;
    int noAnswers = 0;
    int waits = 0;
    int busyTries = 0;
    // The home page is the check: a busy server is asked at its pace until
    // the give-up time, not for a number of tries.
    const bool homePage = !m_node->parent && !secondLook;
    const auto began = steady_clock::now();
    for (;;) {
        if (m_client) {
            if (std::optional<std::string> reason = m_client->unreachableReason(server)) {
                m_noAnswerReason = std::move(*reason);
                return std::nullopt;
            }
        }
        const std::optional<long> code = attempt(address, freshConnection, firstInLine);
        if (shouldStop() || !m_noAnswerReason.empty())
            return code;
        const auto request = currentRequest();
        // What the proxy refused, or a proxy out of reach, is no fault of
        // this server's and will not pass by asking again: every address of
        // the server ends with that reason at once.
        if (!code && request) {
            if (std::string refused = request->proxyFailure(); !refused.empty()) {
                if (m_client->markUnreachable(server, refused) && onLog)
                    m_queue->post([this, line = server + ": " + refused] {
                        if (onLog)
                            onLog(line);
                    });
                m_noAnswerReason = std::move(refused);
                return code;
            }
        }
        if (!code) {
            // Refused, reset or closed without an answer: asked again after
            // a short pause, first in line, on a kept connection that
            // answered before when there is one (a fresh one may meet the
            // same fault), then on a fresh one. A server that drops
            // connections is under strain: it is held and then asked one
            // request at a time, as after a 429, until it answers again.
            if (!request || !request->mayAnswerAgain() || ++noAnswers == NoAnswerTries) {
                if (request && request->serverUnreachable())
                    m_client->markUnreachable(server, request->errorText());
                return code;
            }
            m_client->holdServer(server, steady_clock::now() + noAnswerPause(noAnswers), false);
            releaseRequest();
            freshConnection = noAnswers % 2 == 0;
            firstInLine = true;
            continue;
        }
        if (*code != 429 && *code != 503) {
            m_client->serverAnswered(server);
            m_unverified = wallReason(*code);
            return code;
        }
        if (std::string wall = wallReason(*code); !wall.empty()) {
            m_unverified = std::move(wall);
            return code;
        }
        const std::optional<milliseconds> asked = retryAfter(*request);
        // Without a wait of its own, the server's pace is learnt and the
        // request asked again at it, first in line; a busy answer to a
        // request sent faster than the server bears is no try at a pace it
        // could bear: only refusals at the slowest pace count, within the
        // give-up time for all tries.
        const milliseconds wait = asked.value_or(milliseconds(0));
        if (asked)
            busyTries += request->paced() ? 1 : 0;
        else
            busyTries += m_client->serverBusy(*request) ? 1 : 0;
        const bool late = steady_clock::now() + wait - began > m_options->giveUpAfter;
        const bool triesOver = homePage ? late : busyTries == BusyTries || late;
        // A wait longer than a link is given leaves the answer untold; the
        // wait is still told to whoever shares the server's holds.
        if (wait > m_options->giveUpAfter) {
            m_client->announceHold(request->serverKey(), steady_clock::now() + wait);
            m_unverified = "The server asked to wait " +
                           std::to_string(duration_cast<seconds>(wait).count()) +
                           " s, longer than the give-up time";
            return code;
        }
        if (triesOver) {
            m_unverified = "The server was still busy (" + std::to_string(*code) + ") after " +
                           std::to_string(homePage ? waits + 1 : BusyTries) + " tries";
            return code;
        }
        ++waits;
        if (asked)
            m_client->holdServer(request->serverKey(), steady_clock::now() + wait);
        releaseRequest();
        freshConnection = false;
        firstInLine = true;
    }
}

bool UrlReader::queryContentLength(std::optional<std::int64_t>* length) {
    const auto request = currentRequest();
    const std::optional<std::string> text =
        request ? request->header("Content-Length") : std::nullopt;
    *length = std::nullopt;
    if (!text)
        return true;
    *length = toInt64(*text);
    return length->has_value();
}

std::string UrlReader::queryContentType() {
    const auto request = currentRequest();
    return request ? request->header("Content-Type").value_or(std::string()) : std::string();
}

std::optional<std::string> UrlReader::readContent(std::optional<std::int64_t> announced,
                                                  FetchOutcome* failed) {
    // Without an announced length the body runs to its end (chunked, or
    // ended by closing); either way no more than the cap is read.
    // One byte past the cap tells whether a body of unknown length goes on.
    const std::int64_t limit = m_options->pageReadLimit;
    const std::int64_t want = announced ? std::min(*announced, limit) : limit + 1;
    if (want <= 0)
        return std::string();
    const auto request = currentRequest();
    std::optional<std::string> body =
        request ? request->read(static_cast<std::size_t>(want)) : std::nullopt;
    if (body &&
        ((announced && *announced > limit) || static_cast<std::int64_t>(body->size()) > limit)) {
        body->resize(static_cast<std::size_t>(limit));
        noteCut(limit % (1024 * 1024) == 0 ? std::to_string(limit / (1024 * 1024)) + " MiB"
                                           : std::to_string(limit) + " bytes");
    }
    if (!body) {
        const bool timedOut = request && request->timedOut();
        failed->kind = timedOut ? FetchOutcome::Kind::TimedOut : FetchOutcome::Kind::Unreadable;
        failed->reason = timedOut ? "Timed out" : "The page broke off while it was read";
    }
    return body;
}

bool UrlReader::isInSite(const std::string& finalAddress) const {
    const UrlNode* node = m_node;
    const std::string host = UrlParts(node->urlText()).host;
    // A page redirected to another host is not walked, but for the home page.
    if (!finalAddress.empty() && UrlParts(finalAddress).host != host)
        return !node->parent;
    if (!node->parent)
        return true;
    const UrlNode* page = node->parent;
    const std::string pageAddress = page->finalAddress();
    return host == UrlParts(pageAddress.empty() ? page->urlText() : pageAddress).host;
}

void UrlReader::noteCut(const std::string& what) {
    m_node->updateResult([&what](FetchResult& result) {
        const std::string note = std::string(CutNote) + " " + what;
        result.error = result.error.empty() ? note : result.error + "; " + note;
    });
}

bool UrlReader::onServerOfSite(const std::string& address) const {
    const std::string kind = lowerAscii(address.substr(0, address.find(':')));
    return (kind == "http" || kind == "https") && UrlParts(address).host == siteHost;
}

std::shared_ptr<HttpRequest> UrlReader::openBounded(const std::string& url, std::string* why) {
    std::shared_ptr<HttpRequest> request = m_client ? m_client->newRequest(url) : nullptr;
    if (!request) {
        *why = "Not an http or https address";
        return nullptr;
    }
    request->setTimeLimit(m_options->giveUpAfter);
    {
        // A stop aborts it as it does a page's request.
        std::lock_guard lock(m_requestLock);
        m_request = request;
    }
    const bool opened = !shouldStop() && request->open();
    if (!opened)
        *why = request->errorText();
    releaseRequest();
    return opened ? request : nullptr;
}

std::shared_ptr<const RobotsRules> UrlReader::readRobots(const std::string& address) {
    const UrlParts parts(address);
    const std::string robots = parts.protocol + "://" + parts.host +
                               (parts.port.empty() ? "" : ":" + parts.port) + "/robots.txt";
    // A robots.txt larger than this is cut, as the large crawlers cut theirs.
    constexpr std::size_t Limit = 500 * 1024;
    std::string text;
    std::string why;
    if (const auto request = openBounded(robots, &why)) {
        const long code = request->statusCode().value_or(0);
        if (code >= 200 && code < 300) {
            std::optional<std::string> read = request->read(Limit);
            if (read)
                text = std::move(*read);
            else
                why = request->errorText();
        } else if (code >= 500 || code == 429) {
            why = "answered " + std::to_string(code);
        }
    }
    if (!why.empty() && !shouldStop()) {
        m_queue->post([this, robots, why] {
            if (onLog)
                onLog(robots + " could not be read (" + why +
                      "): its server is walked as if it allowed everything.");
        });
    }
    auto rules = std::make_shared<const RobotsRules>(text, "ypk");
    if (const auto delay = rules->crawlDelay(); delay && m_client)
        m_client->setServerInterval(serverKeyOf(robots), *delay);
    return rules;
}

void UrlReader::readSitemaps(const std::string& address, const RobotsRules* robots) {
    // The protocol's own limits: 50 MB a file, 50,000 sitemaps in an index.
    constexpr std::size_t FileLimit = 50 * 1024 * 1024;
    constexpr std::size_t FilesLimit = 1000;
    constexpr int DepthLimit = 3; // indexes of indexes, which some sites have
    const UrlParts base(address);
    const auto deadline = startTime() + m_options->giveUpAfter;
    const std::size_t pagesLimit =
        static_cast<std::size_t>(std::max(1, m_options->maxLinksPerPage));

    SitemapSummary summary;
    std::deque<std::pair<std::string, int>> queue;
    if (robots && !robots->sitemaps().empty()) {
        for (const std::string& named : robots->sitemaps())
            queue.emplace_back(resolveLink(base, named), 0);
    } else {
        queue.emplace_back(resolveLink(base, "/sitemap.xml"), 0);
    }
    std::unordered_set<std::string> seenFiles;
    std::unordered_set<std::string> seenPages;
    while (!queue.empty() && !shouldStop() && m_client) {
        auto [file, depth] = std::move(queue.front());
        queue.pop_front();
        if (file.empty() || !seenFiles.insert(file).second)
            continue;
        if (summary.files.size() >= FilesLimit || std::chrono::steady_clock::now() >= deadline) {
            summary.cut = true;
            break;
        }
        SitemapFile& read = summary.files.emplace_back(SitemapFile{file, 0, {}});
        // Each file under the give-up time and the server's pace, as a page.
        std::string why;
        const auto request = openBounded(file, &why);
        const std::optional<long> code = request ? request->statusCode() : std::nullopt;
        if (!code) {
            read.error = request ? request->errorText() : why;
            continue;
        }
        if (*code != 200) {
            read.error = "answered " + std::to_string(*code);
            continue;
        }
        std::optional<std::string> body = request->read(FileLimit + 1);
        if (!body) {
            read.error = request->errorText();
            continue;
        }
        if (isGzip(*body)) {
            body = gunzip(*body, FileLimit);
            if (!body) {
                read.error = "a gzip file that is broken or holds more than 50 MB";
                continue;
            }
        }
        if (body->size() > FileLimit) {
            read.error = "larger than 50 MB";
            continue;
        }
        SitemapText text = parseSitemap(*body);
        if (!text.error.empty()) {
            read.error = std::move(text.error);
            continue;
        }
        read.entries = text.locations.size();
        const UrlParts fileBase(file);
        for (const std::string& location : text.locations) {
            // An entry is an absolute http(s) address or nothing: a
            // "javascript:" or "mailto:" one is no page of the site.
            const std::string scheme = lowerAscii(std::string_view(location).substr(0, 8));
            if (!scheme.starts_with("http://") && !scheme.starts_with("https://"))
                continue;
            const std::string resolved = resolveLink(fileBase, location);
            if (resolved.empty())
                continue;
            if (text.index) {
                if (depth < DepthLimit)
                    queue.emplace_back(resolved, depth + 1);
            } else if (seenPages.size() >= pagesLimit) {
                summary.cut = true;
            } else if (seenPages.insert(resolved).second) {
                summary.pages.push_back(resolved);
            }
        }
    }
    // The pages listed are the home page's links, after its own.
    std::vector<std::string> pages = summary.pages;
    m_queue->post([this, summary = std::move(summary)]() mutable {
        if (onSitemaps)
            onSitemaps(std::move(summary));
    });
    for (const std::string& page : pages) {
        if (shouldStop())
            return;
        auto node = std::make_unique<UrlNode>(page, texts);
        node->setLabel("sitemap", texts);
        node->fromSitemap = true;
        handOver(std::move(node));
    }
}

std::shared_ptr<const NotFoundPage> UrlReader::askMadeUpAddress(const std::string& address) {
    const std::string madeUp = madeUpAddress(address);
    // The template is all that is compared; a longer answer is cut here.
    constexpr std::size_t Limit = 4 * 1024 * 1024;
    std::string why;
    const auto request = openBounded(madeUp, &why);
    if (!request || request->statusCode() != 200 ||
        !isHtmlMediaType(request->header("Content-Type").value_or("")))
        return nullptr;
    std::optional<std::string> body = request->read(Limit);
    if (!body)
        return nullptr;
    std::string ended = request->effectiveUrl();
    if (ended == requestAddress(madeUp))
        ended.clear();
    return std::make_shared<const NotFoundPage>(serverKeyOf(madeUp), *body, std::move(ended));
}

void UrlReader::settleSoftNotFound(std::string reason) {
    releaseRequest();
    m_node->updateResult([&reason](FetchResult& result) { result.error = std::move(reason); });
    m_node->status.store(UrlStatus::Lost);
    report(m_node);
}

std::string UrlReader::softNotFoundReason(const std::string& body, const std::string& pageAddress,
                                          const std::string& finalAddress) const {
    if (!m_options->softNotFound.empty()) {
        const QRegularExpression marker(QString::fromStdString(m_options->softNotFound),
                                        QRegularExpression::CaseInsensitiveOption);
        if (std::string reason = markerReason(marker, body); !reason.empty())
            return reason;
    }
    const std::string& read = finalAddress.empty() ? pageAddress : finalAddress;
    if (!notFoundPage || notFoundPage->isHomePage() || serverKeyOf(read) != notFoundPage->server())
        return {};
    return notFoundPage->reasonFor(body, finalAddress);
}

bool isMixedContent(const UrlNode& page, const UrlNode& link) {
    // Links and refreshes are navigation; what the page loads is not.
    if (link.kind == LinkKind::Anchor || link.label() == "refresh")
        return false;
    const auto scheme = [](std::string_view address) {
        return lowerAscii(address.substr(0, address.find(':')));
    };
    const std::string pageAddress = page.finalAddress();
    return scheme(pageAddress.empty() ? page.urlText() : pageAddress) == "https" &&
           scheme(link.urlText()) == "http";
}

bool pageWasCut(const UrlNode& node) {
    return node.status.load() == UrlStatus::Ok && node.error().rfind(CutNote, 0) == 0;
}

std::optional<UrlStatus> statusFor(const FetchOutcome& outcome) {
    switch (outcome.kind) {
    case FetchOutcome::Kind::Answered:
        return outcome.code == 200 || outcome.code == 302 ? UrlStatus::Ok : UrlStatus::Lost;
    case FetchOutcome::Kind::TimedOut:
        return UrlStatus::TimedOut;
    case FetchOutcome::Kind::Unverified:
        return UrlStatus::Unverified;
    case FetchOutcome::Kind::Stopped:
        return std::nullopt;
    case FetchOutcome::Kind::NoAnswer:
    case FetchOutcome::Kind::BadLength:
    case FetchOutcome::Kind::Unreadable:
        break;
    }
    return UrlStatus::Lost;
}

bool UrlReader::settle(const FetchOutcome& outcome) {
    const std::optional<UrlStatus> status = statusFor(outcome);
    if (!status)
        return false;
    UrlNode* node = m_node;
    node->status.store(*status);
    if (outcome.kind == FetchOutcome::Kind::NoAnswer ||
        outcome.kind == FetchOutcome::Kind::TimedOut) {
        // Where no server answered, the row keeps why and no code.
        if (outcome.code == 0) {
            node->updateResult([&outcome](FetchResult& result) {
                result.httpCode.clear();
                result.error = outcome.reason;
                result.size = 0;
            });
        }
    } else if (outcome.kind == FetchOutcome::Kind::Unverified) {
        node->updateResult([&outcome](FetchResult& result) {
            result.error = outcome.reason;
            result.size = 0;
        });
    } else if (outcome.kind == FetchOutcome::Kind::Answered && *status == UrlStatus::Lost) {
        node->updateResult([](FetchResult& result) { result.size = 0; });
    }
    report(node);
    return true;
}

void UrlReader::work() {
    UrlNode* node = m_node;
    active.store(true);

    try {
        const std::string address(withoutFragment(node->urlText()));
        // The site's rules reach the main thread before any of its links.
        std::shared_ptr<const RobotsRules> rules;
        if (!node->parent && (m_options->obeyRobots || m_options->sitemap) && !secondLook)
            rules = readRobots(address);
        if (rules && robotsBook) {
            robotsBook->store(serverKeyOf(address), rules);
        } else if (robotsBook && node->parent && !secondLook && onServerOfSite(address)) {
            // Another server of the site's host (another port or scheme)
            // has a robots.txt of its own, read before its first page.
            const auto own = robotsBook->rulesOf(
                serverKeyOf(address), [this, &address] { return readRobots(address); },
                [this] { return shouldStop(); });
            const UrlParts parts(address);
            if (own && !own->allows(parts.path + parts.document + parts.params)) {
                node->skip(RobotsReason);
                report(node);
                return;
            }
        }
        if (!node->parent && !secondLook && m_options->lookForSoftNotFound)
            notFoundPage = askMadeUpAddress(address);
        const std::optional<long> code = fetch(address);
        if (!code) {
            const auto request = currentRequest();
            FetchOutcome outcome;
            outcome.reason = !m_noAnswerReason.empty() ? m_noAnswerReason
                             : request                 ? request->errorText()
                                                       : "Not an http or https address";
            closeRequest();
            // A request we closed ourselves (give-up, stop) gives no result:
            // the node keeps "Timesout" or "Checking".
            if (shouldStop())
                outcome.kind = FetchOutcome::Kind::Stopped;
            else if (m_client && m_client->isClosed())
                outcome.reason = "Cancelled";
            // No answer in time is the give-up's own outcome, whichever
            // deadline noticed it first.
            else if (outcome.reason == "Timed out")
                outcome.kind = FetchOutcome::Kind::TimedOut;
            (void)settle(outcome);
            return;
        }
        node->updateResult(
            [&code](FetchResult& result) { result.httpCode = std::to_string(*code); });
        if (const auto request = currentRequest()) {
            if (std::string chain = request->redirectChain(); !chain.empty()) {
                const bool broken =
                    m_options->redirects == RedirectRule::Error &&
                    statusFor({FetchOutcome::Kind::Answered, *code, {}}) == UrlStatus::Ok;
                // Told as broken: the first redirect's code, and where the
                // chain ends.
                const std::string first = chain.substr(0, chain.find(' '));
                const std::string to = request->effectiveUrl();
                node->updateResult([&](FetchResult& result) {
                    result.redirects = std::move(chain);
                    if (broken) {
                        result.httpCode = first;
                        result.error = "redirects to " + to;
                    }
                });
                if (broken) {
                    closeRequest();
                    node->updateResult([](FetchResult& result) { result.size = 0; });
                    node->status.store(UrlStatus::Lost);
                    report(node);
                    return;
                }
            }
        }
        if (!m_unverified.empty()) {
            closeRequest();
            (void)settle({FetchOutcome::Kind::Unverified, *code, m_unverified});
            return;
        }
        // Fine on the second look: what is only checked is done; a page is
        // read and walked as any page, else its links would go unchecked.
        bool recovered = false;
        if (secondLook && statusFor({FetchOutcome::Kind::Answered, *code, {}}) == UrlStatus::Ok) {
            const auto request = currentRequest();
            const bool read = node->kind != LinkKind::Resource &&
                              isInSite(request ? request->effectiveUrl() : std::string()) &&
                              (m_options->checkAll || node->level < m_options->maxLevel);
            if (!read) {
                node->updateResult([](FetchResult& result) { result.error = RecoveredNote; });
                node->status.store(UrlStatus::Ok);
                report(node);
                releaseRequest();
                return;
            }
            recovered = true;
        }
        if (statusFor({FetchOutcome::Kind::Answered, *code, {}}) != UrlStatus::Ok) {
            // A server that says why it refused (a Warning's text) is heard.
            if (const auto request = currentRequest()) {
                if (std::string why = warningText(request->header("Warning").value_or(""));
                    !why.empty())
                    node->updateResult([&why](FetchResult& result) { result.error = why; });
            }
            (void)settle({FetchOutcome::Kind::Answered, *code, {}});
            releaseRequest();
            return;
        }

        node->status.store(UrlStatus::Ok);
        std::optional<std::int64_t> announced;
        if (!queryContentLength(&announced)) {
            closeRequest();
            (void)settle(
                {shouldStop() ? FetchOutcome::Kind::Stopped : FetchOutcome::Kind::BadLength,
                 *code,
                 {}});
            return;
        }
        node->updateResult(
            [&announced](FetchResult& result) { result.size = announced.value_or(0); });
        std::string finalAddress;
        if (const auto request = currentRequest()) {
            finalAddress = request->effectiveUrl();
            // libcurl writes "p.html?" as "p.html": the same address, whose
            // links resolve against what was asked.
            const std::string asked = requestAddress(address);
            if (finalAddress == asked || finalAddress + "?" == asked)
                finalAddress.clear();
        }
        // Written before the node is reported; readers of its children
        // start only after the main thread has taken that report.
        node->updateResult(
            [&finalAddress](FetchResult& result) { result.finalAddress = finalAddress; });
        // A picture, script or stylesheet answered with a page of the site
        // may be its not-found page: read only then, to compare.
        if ((node->kind == LinkKind::Resource || node->kind == LinkKind::Stylesheet) &&
            notFoundPage && !notFoundPage->isHomePage() &&
            serverKeyOf(finalAddress.empty() ? address : finalAddress) == notFoundPage->server() &&
            isHtmlMediaType(queryContentType())) {
            FetchOutcome failed;
            if (std::optional<std::string> read = readContent(announced, &failed)) {
                if (std::string reason = notFoundPage->reasonFor(*read, finalAddress);
                    !reason.empty()) {
                    settleSoftNotFound(std::move(reason));
                    return;
                }
            }
        }
        // What a page loads is checked, not read; a stylesheet is read for
        // the URLs it names, a page for its links.
        if (node->kind != LinkKind::Resource && isInSite(finalAddress) &&
            (m_options->checkAll || node->level < m_options->maxLevel)) {
            const std::string contentType = trimText(queryContentType());
            node->updateResult(
                [&contentType](FetchResult& result) { result.contentType = contentType; });
            const bool isStylesheet =
                node->kind == LinkKind::Stylesheet && isCssMediaType(contentType);
            std::string body;
            if (isStylesheet ||
                (node->kind != LinkKind::Stylesheet && isHtmlMediaType(contentType))) {
                FetchOutcome failed;
                std::optional<std::string> read = readContent(announced, &failed);
                if (!read) {
                    // The body came slower than the check waits for a page,
                    // or broke off.
                    closeRequest();
                    failed.code = *code;
                    if (shouldStop())
                        failed.kind = FetchOutcome::Kind::Stopped;
                    (void)settle(failed);
                    return;
                }
                body = std::move(*read);
                if (!announced) {
                    node->updateResult([&body](FetchResult& result) {
                        result.size = static_cast<std::int64_t>(body.size());
                    });
                }
                // Labels and addresses leave the reader as UTF-8.
                if (!isStylesheet)
                    body = pageAsUtf8(std::move(body), contentType);
                if (!isStylesheet && !node->parent && notFoundPage &&
                    !notFoundPage->reasonFor(body, finalAddress).empty()) {
                    // A site that answers every address with its home page
                    // (an app's shell) tells no missing page by it; the
                    // pages that are it are not walked, since their
                    // relative links would make addresses without end.
                    auto shell = std::make_shared<NotFoundPage>(*notFoundPage);
                    shell->setHomePage();
                    notFoundPage = std::move(shell);
                    m_queue->post([this] {
                        if (onLog)
                            onLog("The site answers made-up addresses with its home page; soft "
                                  "404s are not looked for.");
                    });
                }
                if (!isStylesheet && node->parent && notFoundPage && notFoundPage->isHomePage() &&
                    serverKeyOf(finalAddress.empty() ? address : finalAddress) ==
                        notFoundPage->server() &&
                    !notFoundPage->reasonFor(body, finalAddress).empty()) {
                    releaseRequest();
                    node->updateResult(
                        [](FetchResult& result) { result.error = std::string(ShellNote); });
                    report(node);
                    return;
                }
                if (!isStylesheet) {
                    if (std::string reason = softNotFoundReason(body, address, finalAddress);
                        !reason.empty()) {
                        // The template's links are not the page's: not walked.
                        settleSoftNotFound(std::move(reason));
                        return;
                    }
                }
            }
            if (!node->parent && notFoundPage) {
                m_queue->post([this, page = notFoundPage] {
                    if (onNotFoundPage)
                        onNotFoundPage(page);
                });
            }
            // The connection serves the next request while the page is walked.
            releaseRequest();
            const UrlParts base(finalAddress.empty() ? address : finalAddress);
            if (!body.empty() && isStylesheet) {
                extractCssLinks(body, base);
            } else if (!body.empty()) {
                // Blanks before the page are left out; its lines count on.
                std::size_t blanks = 0;
                while (blanks < body.size() && static_cast<unsigned char>(body[blanks]) <= 32)
                    ++blanks;
                const TextPosition start = positionAfter(std::string_view(body).substr(0, blanks));
                trimTextInPlace(body);
                m_parser.setHtml(std::move(body), start);
                if (shouldStop())
                    return;
                m_parser.parse();
                if (shouldStop())
                    return;
                if (m_options->fragments) {
                    auto places = std::make_shared<const std::unordered_set<std::string>>(
                        pageAnchors(m_parser));
                    node->updateResult(
                        [&places](FetchResult& result) { result.anchors = std::move(places); });
                }
                extractLinks(base);
                if (m_options->fragments && node->parent)
                    node->checkFragment();
            }
        }
        if (!node->parent && m_options->sitemap && !secondLook)
            readSitemaps(finalAddress.empty() ? address : finalAddress, rules.get());
        if (recovered && node->status.load() == UrlStatus::Ok)
            node->updateResult([](FetchResult& result) { result.error = RecoveredNote; });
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

bool UrlReader::addLink(std::unique_ptr<UrlNode> node, int& taken) {
    UrlNode* page = m_node;
    if (taken++ == m_options->maxLinksPerPage) {
        noteCut(groupedNumber(m_options->maxLinksPerPage) + " links");
        m_queue->post([this, page] {
            if (onLog) {
                onLog("Page \"" + std::string(page->urlText()) + "\" has more than " +
                      std::to_string(m_options->maxLinksPerPage) +
                      " links; the rest are not checked.");
            }
        });
        return false;
    }
    node->mixedContent = isMixedContent(*page, *node);
    if (shouldStop())
        return false;
    handOver(std::move(node));
    return true;
}

void UrlReader::handOver(std::unique_ptr<UrlNode> node) {
    UrlNode* page = m_node;
    node->parent = page;
    node->id = nextUrlId();
    node->level = page->level + 1;
    // The main thread reports the node and then adds it to the tree, in
    // the order found: it never takes up a node it has not reported, and
    // the reader walks on without waiting for each link.
    m_queue->post([this, page, raw = node.release()] {
        std::unique_ptr<UrlNode> added(raw);
        if (onUrl)
            onUrl(raw);
        page->addChild(std::move(added));
    });
}

void UrlReader::extractCssLinks(const std::string& css, const UrlParts& base) {
    int taken = 0;
    for (const CssLink& link : cssLinks(css)) {
        if (shouldStop())
            return;
        const std::string address = hasOtherScheme(link.url) ? "" : resolveLink(base, link.url);
        if (address.empty())
            continue;
        auto node = std::make_unique<UrlNode>(address, texts);
        node->kind = link.import ? LinkKind::Stylesheet : LinkKind::Resource;
        node->setLabel(link.import ? "@import" : "css url", texts);
        if (!addLink(std::move(node), taken))
            return;
    }
}

void UrlReader::extractLinks(const UrlParts& base) {
    UrlNode* page = m_node;
    LinkWalkOptions options;
    // The walk ends at the give-up time too: the links found until then
    // are kept, and the cut is told.
    const auto deadline = startTime() + m_options->giveUpAfter;
    bool cut = false;
    options.shouldStop = [this, deadline, &cut] {
        if (shouldStop())
            return true;
        cut = std::chrono::steady_clock::now() >= deadline;
        return cut;
    };
    options.pause = m_options->walkPause;
    options.resources = m_options->resources;
    options.texts = texts;
    int taken = 0;
    walkLinks(m_parser, base, options, [this, &taken](std::unique_ptr<UrlNode> node) {
        return addLink(std::move(node), taken);
    });
    if (cut) {
        m_queue->post([this, page] {
            if (onLog) {
                onLog("Page \"" + std::string(page->urlText()) +
                      "\" took longer to walk than the give-up time; the links found until "
                      "then are checked.");
            }
        });
    }
}

} // namespace ypk
