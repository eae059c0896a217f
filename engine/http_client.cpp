#include "engine/http_client.h"

#include "engine/address.h"
#include "engine/curl_options.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <thread>
#include <vector>

#include <QDateTime>
#include <QTimeZone>

#include "engine/text.h"

namespace ypk {

void httpGlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] {
        // A peer that closes a socket must not kill the process; libcurl
        // itself is told not to use signals (CURLOPT_NOSIGNAL).
        std::signal(SIGPIPE, SIG_IGN);
        (void)curl_global_init(CURL_GLOBAL_DEFAULT);
    });
}

namespace {

using Clock = std::chrono::steady_clock;

// Body bytes read past an unread answer so that its connection can serve
// the next request; larger bodies are cut off with the connection.
constexpr curl_off_t DrainLimit = 64 * 1024;
// Body bytes taken before a read asks for them.
constexpr curl_off_t PrefetchLimit = 64 * 1024;
// Idle handles kept for reuse.
constexpr std::size_t PoolLimit = 128;
// Idle connections the multi handle keeps open, to all servers together.
constexpr long ConnectionCacheLimit = 64;
// Headers kept of one answer; the rest is ignored.
constexpr std::size_t HeaderLimit = 200;

bool hasWebScheme(std::string_view url) {
    const std::string lower = lowerAscii(url.substr(0, 8));
    return lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0;
}

// "scheme://host:port" of an http or https address, letter case ignored;
// the port is spelled out so that "h" and "h:80" are one server.
} // namespace

std::string defaultUserAgent() {
    return "ypk-check/" YPK_VERSION " (website link checker)";
}

// A curl easy handle; it goes back to the client's pool once its request is
// closed and the transfer thread has let go of it. A request its reader
// drives itself runs on the slot's own multi handle, which keeps that
// reader's connections.
struct HttpRequest::Slot {
    CURL* easy = curl_easy_init();
    CURLM* multi = nullptr;           // made when first needed
    bool added = false;               // in a multi handle: the slot's own or the client's
    char error[CURL_ERROR_SIZE] = {}; // curl's words on the last failure

    ~Slot() {
        curl_easy_cleanup(easy);
        if (multi)
            (void)curl_multi_cleanup(multi);
    }
};

namespace {

// The media type of a Content-Type text: before any ";", trimmed, lower-case.
std::string mediaTypeOf(std::string_view contentType) {
    return lowerAscii(trimText(contentType.substr(0, contentType.find(';'))));
}

} // namespace

bool isHtmlMediaType(std::string_view contentType) {
    return mediaTypeOf(contentType) == "text/html";
}

bool isCssMediaType(std::string_view contentType) {
    return mediaTypeOf(contentType) == "text/css";
}

// ---------------------------------------------------------------- HttpRequest

HttpRequest::HttpRequest(HttpClient& client, std::unique_ptr<Slot> slot)
    : m_client(client), m_slot(std::move(slot)) {}

void HttpRequest::release() {
    if (m_handedOver) {
        std::unique_lock lock(m_stateLock);
        drain(lock);
    }
    m_client.forget(this);
    if (!m_handedOver || m_direct) {
        delete this;
        return;
    }
    // The transfer thread may still call this request back: it lets go of
    // the handle, after the commands handed to it before, and the request
    // goes there. Its last owner need not wait for that.
    m_client.post([this] { delete this; });
}

HttpRequest::~HttpRequest() {
    if (m_slot->added)
        (void)curl_multi_remove_handle(m_direct ? m_slot->multi : m_client.m_multi, m_slot->easy);
    m_slot->added = false;
    m_client.giveBack(std::move(m_slot));
    if (m_hasTurn)
        m_client.m_gate.leave(m_server);
}

bool HttpRequest::waitForTurn() {
    if (m_hasTurn)
        return true;
    std::optional<ServerTurn> turn = m_client.m_gate.enter(m_server, this, m_firstInLine, [this] {
        return m_aborted.load() || m_client.m_closed.load();
    });
    m_hasTurn = turn.has_value();
    if (turn)
        m_turn = *turn;
    return m_hasTurn;
}

std::string HttpRequest::errorText() const {
    if (!m_setupError.empty())
        return m_setupError;
    if (m_aborted.load())
        return "Cancelled";
    if (m_timedOut)
        return "Timed out";
    std::lock_guard lock(m_stateLock);
    switch (m_result) {
    case CURLE_COULDNT_CONNECT:
        return "Connection refused";
    case CURLE_COULDNT_RESOLVE_HOST:
        return UnresolvedHostText;
    case CURLE_COULDNT_RESOLVE_PROXY:
        return "Could not resolve proxy";
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
        return "Connection reset";
    case CURLE_GOT_NOTHING:
        return "Connection closed without an answer";
    case CURLE_OPERATION_TIMEDOUT:
        return "Timed out";
    case CURLE_TOO_MANY_REDIRECTS:
        return "Too many redirects";
    case CURLE_UNSUPPORTED_PROTOCOL:
        return "Redirected to an address that is not http or https";
    case CURLE_PEER_FAILED_VERIFICATION: {
        // OpenSSL's verdict on the certificate (X509_V_ERR_*).
        switch (m_verifyResult) {
        case 9:
            return "The server's certificate is not valid yet";
        case 10:
            return "The server's certificate has expired";
        case 2:
        case 18:
        case 19:
        case 20:
        case 21:
            return "The server's certificate is from an unknown authority";
        case 62:
            return "The server's certificate is for another name";
        default:
            return m_otherName ? "The server's certificate is for another name"
                               : "The server's certificate is not trusted";
        }
    }
    case CURLE_SSL_CACERT_BADFILE:
        return "The file of certificate authorities cannot be read";
    case CURLE_OK:
        return "No answer";
    default:
        return curl_easy_strerror(m_result);
    }
}

bool HttpRequest::serverUnreachable() const {
    std::lock_guard lock(m_stateLock);
    return !m_aborted.load() &&
           (m_result == CURLE_COULDNT_RESOLVE_HOST || m_result == CURLE_COULDNT_CONNECT);
}

std::string HttpRequest::proxyFailure() const {
    std::lock_guard lock(m_stateLock);
    if (m_aborted.load())
        return {};
    if (m_connectCode >= 300)
        return "The proxy refused to connect to this server (" + std::to_string(m_connectCode) +
               ")";
    if (m_result != CURLE_COULDNT_CONNECT && m_result != CURLE_COULDNT_RESOLVE_PROXY)
        return {};
    const std::string proxy = m_client.proxyPeer(lowerAscii(m_server.substr(0, 6)) == "https:");
    if (proxy.empty())
        return {};
    // Refused where the proxy listens (or its name unknown): the proxy, not
    // this server, is out of reach.
    if (m_result == CURLE_COULDNT_RESOLVE_PROXY || m_peer == proxy ||
        (m_peer.empty() && m_result == CURLE_COULDNT_CONNECT))
        return std::string(ProxyReasonStart) + proxy + std::string(ProxyOutOfReachEnd);
    return {};
}

std::string environmentProxy(bool https) {
    // libcurl's own order; it reads http_proxy in lower case only.
    static constexpr const char* ForHttps[] = {"https_proxy", "HTTPS_PROXY", "all_proxy",
                                               "ALL_PROXY"};
    static constexpr const char* ForHttp[] = {"http_proxy", "all_proxy", "ALL_PROXY"};
    const auto first = [](const auto& names) {
        for (const char* name : names) {
            if (const char* value = std::getenv(name); value && *value)
                return std::string(value);
        }
        return std::string();
    };
    return https ? first(ForHttps) : first(ForHttp);
}

std::string HttpClient::proxyPeer(bool https) const {
    std::string proxy;
    switch (m_settings.access) {
    case ProxyAccess::Direct:
        return {};
    case ProxyAccess::Proxy:
        if (!https && m_settings.proxyText.rfind("http=", 0) == 0)
            proxy = m_settings.proxyText.substr(5);
        break;
    case ProxyAccess::Preconfig:
        proxy = environmentProxy(https);
        break;
    }
    // "http://host:port/" as "host:port", the form libcurl tells a peer in
    // (an address, which a name is compared as written).
    if (const std::size_t scheme = proxy.find("://"); scheme != std::string::npos)
        proxy.erase(0, scheme + 3);
    proxy = proxy.substr(0, proxy.find('/'));
    if (const std::size_t at = proxy.rfind('@'); at != std::string::npos)
        proxy.erase(0, at + 1);
    if (!proxy.empty() && proxy.find(':') == std::string::npos)
        proxy += ":1080";
    if (proxy.rfind("localhost:", 0) == 0)
        proxy.replace(0, 9, "127.0.0.1");
    return proxy;
}

namespace {

curl_slist* withBrowserHeaders(curl_slist* list) {
    list = curl_slist_append(
        list, "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8");
    return curl_slist_append(list, "Accept-Language: en;q=0.9, *;q=0.5");
}

// Built once; libcurl only reads the list.
curl_slist* browserHeaders() {
    static curl_slist* const headers = withBrowserHeaders(nullptr);
    return headers;
}

} // namespace

void HttpRequest::setBrowserHeaders() {
    m_browser = true;
    CurlOptions options(m_slot->easy);
    // The site's own headers stay: a staging site behind one answers a
    // second look only with it.
    options.set(CURLOPT_HTTPHEADER, m_forSite && m_client.m_siteBrowserHeaders
                                        ? m_client.m_siteBrowserHeaders
                                        : browserHeaders());
    if (m_setupError.empty())
        m_setupError = options.errorText();
}

bool HttpRequest::mayAnswerAgain() const {
    if (m_aborted.load())
        return false;
    std::lock_guard lock(m_stateLock);
    // libcurl asks again itself on a fresh connection when a kept one died
    // or a server refused the stream (HTTP/2 REFUSED_STREAM), up to five
    // times: a request that made connections of its own and still got no
    // answer was asked again already.
    if (m_code <= 0 && m_connects > 1)
        return false;
    // libcurl asks again itself on a fresh connection when a kept one died
    // or a server refused the stream (HTTP/2 REFUSED_STREAM), up to five
    // times: a request that made connections of its own and still got no
    // answer was asked again already.
    if (m_code <= 0 && m_connects > 1)
        return false;
    switch (m_result) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    // An HTTP/2 connection the server closed (GOAWAY) while a stream of
    // this request was starting on it.
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        return true;
    case CURLE_OPERATION_TIMEDOUT:
        return m_code <= 0;
    default:
        return false;
    }
}

std::string HttpRequest::effectiveUrl() const {
    std::lock_guard lock(m_stateLock);
    return m_finalUrl;
}

void HttpRequest::takeInfo() {
    CURL* easy = m_slot->easy;
    char* url = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url)
        m_finalUrl = url;
    (void)curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &m_code);
    (void)curl_easy_getinfo(easy, CURLINFO_HTTP_VERSION, &m_httpVersion);
    (void)curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &m_length);
    (void)curl_easy_getinfo(easy, CURLINFO_SSL_VERIFYRESULT, &m_verifyResult);
    (void)curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &m_connectCode);
    (void)curl_easy_getinfo(easy, CURLINFO_NUM_CONNECTS, &m_connects);
    char* ip = nullptr;
    long port = 0;
    if (curl_easy_getinfo(easy, CURLINFO_PRIMARY_IP, &ip) == CURLE_OK && ip && *ip &&
        curl_easy_getinfo(easy, CURLINFO_PRIMARY_PORT, &port) == CURLE_OK)
        m_peer = std::string(ip) + ":" + std::to_string(port);
    // curl checks the name itself, once the chain is trusted, and says so.
    const std::string_view said = m_slot->error;
    m_otherName = said.find("subject name") != std::string_view::npos ||
                  said.find("does not match target host") != std::string_view::npos;
    if (m_followsByHand) {
        char* next = nullptr;
        m_redirectUrl =
            curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &next) == CURLE_OK && next ? next : "";
    }
    // Only a connection made by this request has the chain; the server's
    // own certificate comes first.
    curl_certinfo* chain = nullptr;
    if (!m_wantsCertificate || !m_expiry.empty() ||
        curl_easy_getinfo(easy, CURLINFO_CERTINFO, &chain) != CURLE_OK || !chain ||
        chain->num_of_certs < 1)
        return;
    constexpr std::string_view Expiry = "Expire date:";
    for (const curl_slist* field = chain->certinfo[0]; field; field = field->next) {
        if (std::string_view(field->data).rfind(Expiry, 0) == 0) {
            m_expiry = field->data + Expiry.size();
            return;
        }
    }
}

std::string HttpRequest::redirectChain() const {
    std::lock_guard lock(m_stateLock);
    std::string chain;
    for (std::size_t i = 0; i + 1 < m_answers.size(); ++i) {
        if (!chain.empty())
            chain += '\n';
        chain += std::to_string(m_answers[i].first) + " " + m_answers[i + 1].second;
    }
    return chain;
}

std::size_t HttpRequest::onHeader(char* data, std::size_t size, std::size_t count, void* self) {
    auto* request = static_cast<HttpRequest*>(self);
    const std::size_t bytes = size * count;
    const std::string_view line(data, bytes);
    std::lock_guard lock(request->m_stateLock);
    if (line.rfind("HTTP/", 0) == 0) {
        // A new answer (after a redirect or a 1xx) replaces the headers.
        request->m_headers.clear();
        // "HTTP/1.1 301 Moved": the address is the one libcurl asked, which
        // it moved on to when it followed the redirect before.
        const std::size_t blank = line.find(' ');
        long code = 0;
        for (std::size_t i = blank == std::string_view::npos ? line.size() : blank + 1;
             i < line.size() && line[i] >= '0' && line[i] <= '9' && code < 1000; ++i)
            code = code * 10 + (line[i] - '0');
        request->takeInfo();
        if (code >= 200 && request->m_answers.size() < 64)
            request->m_answers.emplace_back(code, request->m_finalUrl);
        return bytes;
    }
    if (trimText(line).empty()) {
        // The end of an answer's headers: its code and where it came from.
        request->takeInfo();
        return bytes;
    }
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos && request->m_headers.size() < HeaderLimit) {
        request->m_headers.emplace_back(lowerAscii(trimText(line.substr(0, colon))),
                                        trimText(line.substr(colon + 1)));
    }
    return bytes;
}

std::size_t HttpRequest::onBody(char* data, std::size_t size, std::size_t count, void* self) {
    auto* request = static_cast<HttpRequest*>(self);
    std::lock_guard lock(request->m_stateLock);
    // Only the final answer's body reaches here, on the transfer thread. A
    // paused chunk is handed over again when the transfer goes on, so
    // nothing is taken then.
    if (!request->m_bodyStarted) {
        request->m_bodyStarted = true;
        request->m_changed.notify_all();
    }
    // Before a read asks, the beginning of the body is taken all the same:
    // most pages end within it, and their readers need not wait for the
    // transfer to go on.
    const std::size_t limit =
        request->m_reading ? request->m_want : static_cast<std::size_t>(PrefetchLimit);
    std::string& pending = request->m_pending;
    if (pending.size() >= limit) {
        request->m_changed.notify_all();
        return CURL_WRITEFUNC_PAUSE;
    }
    // Grown by doubling, but never beyond what the read wants, so that a
    // page at the cap does not take twice its size.
    const std::size_t needed = pending.size() + size * count;
    if (needed > pending.capacity())
        pending.reserve(std::max(needed, std::min(pending.capacity() * 2, limit)));
    pending.append(data, size * count);
    request->m_received += size * count;
    if (request->m_reading && pending.size() >= limit)
        request->m_changed.notify_all();
    return size * count;
}

std::optional<bool> HttpRequest::waitOver(bool untilBody) const {
    if (m_aborted.load())
        return false;
    if (m_restarting)
        return std::nullopt;
    // A body begun is an answer, even if the transfer broke off since: the
    // read tells that.
    if (untilBody && m_bodyStarted)
        return true;
    if (m_done)
        return m_result == CURLE_OK;
    if (!untilBody && m_pending.size() >= m_want)
        return true;
    return std::nullopt;
}

bool HttpRequest::waitFor(std::unique_lock<std::mutex>& lock, Clock::time_point deadline,
                          bool untilBody) {
    m_timedOut = false;
    for (;;) {
        if (const std::optional<bool> over = waitOver(untilBody))
            return *over;
        const auto now = Clock::now();
        if (now >= deadline) {
            m_timedOut = true;
            return false;
        }
        // Short waits keep an abort from another thread prompt even if its
        // wakeup is lost.
        m_changed.wait_until(lock, std::min(deadline, now + std::chrono::milliseconds(250)));
    }
}

void HttpRequest::drain(std::unique_lock<std::mutex>& lock) {
    // Only an answer that came in time is worth its connection. Over HTTP/2
    // the handle lets go of its stream alone, and the connection stays.
    if (m_done || m_timedOut || m_aborted.load() || m_client.isClosed() || m_code <= 0 ||
        m_httpVersion >= CURL_HTTP_VERSION_2_0)
        return;
    // A rest known to be large is cut off with its connection at once; a
    // rest of unknown length (chunked) is read until it ends or passes the
    // limit, which then cuts it off all the same.
    if (m_length >= 0 && m_length - static_cast<curl_off_t>(m_received) > DrainLimit)
        return;
    m_pending.clear();
    m_reading = true;
    m_want = static_cast<std::size_t>(DrainLimit) + 1;
    (void)goOn(lock, Clock::now() + std::chrono::seconds(2), false, true);
    m_pending.clear();
    m_reading = false;
}

bool HttpRequest::goOn(std::unique_lock<std::mutex>& lock, Clock::time_point deadline,
                       bool untilBody, bool resumeFirst) {
    if (!m_direct) {
        if (resumeFirst) {
            m_client.post([this] {
                // The write callback may run at once, and takes the state lock.
                const CURLcode code = curl_easy_pause(m_slot->easy, CURLPAUSE_CONT);
                if (code != CURLE_OK)
                    finish(code);
            });
        }
        return waitFor(lock, deadline, untilBody);
    }
    // The callbacks take the lock on this thread as it drives the transfer.
    lock.unlock();
    const bool ok = (!resumeFirst || curl_easy_pause(m_slot->easy, CURLPAUSE_CONT) == CURLE_OK) &&
                    perform(deadline, untilBody);
    lock.lock();
    return ok;
}

bool HttpRequest::perform(Clock::time_point deadline, bool untilBody) {
    m_timedOut = false;
    CURLM* multi = m_slot->multi;
    for (;;) {
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK)
            return false;
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
            if (message->msg == CURLMSG_DONE)
                finish(message->data.result);
        }
        {
            std::lock_guard lock(m_stateLock);
            if (const std::optional<bool> over = waitOver(untilBody))
                return *over;
        }
        const auto now = Clock::now();
        if (now >= deadline) {
            m_timedOut = true;
            return false;
        }
        // Short waits keep an abort from another thread prompt even if a
        // wakeup is lost.
        const auto wait = std::min<Clock::duration>(deadline - now, std::chrono::milliseconds(250));
        const int waitMs =
            static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(wait).count()) +
            1;
        if (curl_multi_poll(multi, nullptr, 0, waitMs, nullptr) != CURLM_OK)
            return false;
    }
}

void HttpRequest::finish(CURLcode result) {
    std::lock_guard lock(m_stateLock);
    if (m_done)
        return; // the first end tells
    takeInfo();
    m_done = true;
    m_result = result;
    m_changed.notify_all();
}

std::optional<long> HttpRequest::statusCode() const {
    std::lock_guard lock(m_stateLock);
    if (m_code <= 0)
        return std::nullopt;
    return m_code;
}

std::optional<std::string> HttpRequest::header(std::string_view name) const {
    const std::string wanted = lowerAscii(name);
    std::lock_guard lock(m_stateLock);
    for (const auto& [key, value] : m_headers) {
        if (key == wanted)
            return value;
    }
    return std::nullopt;
}

std::optional<std::string> HttpRequest::read(std::size_t n) {
    if (m_aborted.load() || !m_handedOver)
        return std::nullopt;
    std::unique_lock lock(m_stateLock);
    m_reading = true;
    m_want = n;
    bool ok = true;
    if (m_pending.size() < n && !m_done)
        ok = goOn(lock, deadlineIn(m_client.m_settings.timeouts.bodyRead), false, true);
    m_reading = false;
    if (!ok || m_aborted.load() || (m_done && m_result != CURLE_OK))
        return std::nullopt;
    // The bytes asked for leave without a copy; a rest beyond them stays.
    std::string out = std::move(m_pending);
    m_pending.clear();
    if (out.size() > n) {
        m_pending.assign(out, n, std::string::npos);
        out.resize(n);
    }
    return out;
}

void HttpRequest::abort() {
    m_aborted.store(true);
    m_changed.notify_all();
    if (m_direct)
        (void)curl_multi_wakeup(m_slot->multi);
}

// ---------------------------------------------------------------- HttpClient

HttpClient::HttpClient(ClientSettings settings)
    : m_settings(std::move(settings)),
      m_hasSiteAccess(!m_settings.siteHeaders.empty() || !m_settings.siteLogin.empty()),
      m_siteOrigin(m_settings.siteOrigin), m_gate(m_settings.limits) {
    httpGlobalInit();
    m_share = curl_share_init();
    (void)curl_share_setopt(m_share, CURLSHOPT_LOCKFUNC, &HttpClient::lockShare);
    (void)curl_share_setopt(m_share, CURLSHOPT_UNLOCKFUNC, &HttpClient::unlockShare);
    (void)curl_share_setopt(m_share, CURLSHOPT_USERDATA, this);
    (void)curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    (void)curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    for (const std::string& header : m_settings.siteHeaders) {
        m_siteHeaders = curl_slist_append(m_siteHeaders, header.c_str());
        m_siteBrowserHeaders = curl_slist_append(m_siteBrowserHeaders, header.c_str());
    }
    if (m_siteBrowserHeaders)
        m_siteBrowserHeaders = withBrowserHeaders(m_siteBrowserHeaders);
    if (!m_settings.cookieFile.empty()) {
        // One jar for every request, filled from the file once, before any
        // request could go without its cookies.
        (void)curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
        if (CURL* loader = curl_easy_init()) {
            (void)curl_easy_setopt(loader, CURLOPT_SHARE, m_share);
            (void)curl_easy_setopt(loader, CURLOPT_COOKIEFILE, m_settings.cookieFile.c_str());
            (void)curl_easy_setopt(loader, CURLOPT_COOKIELIST, "RELOAD");
            curl_easy_cleanup(loader);
        }
    }
    m_multi = curl_multi_init();
    // HTTP/2 where a server offers it carries many requests on one
    // connection (libcurl's default); the cache keeps idle ones of every
    // server for the requests that follow.
    (void)curl_multi_setopt(m_multi, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
    (void)curl_multi_setopt(m_multi, CURLMOPT_MAXCONNECTS, ConnectionCacheLimit);
    m_transfers = std::thread([this] { runTransfers(); });
}

HttpClient::~HttpClient() {
    close();
    {
        std::lock_guard lock(m_commandsLock);
        m_stopping = true;
    }
    (void)curl_multi_wakeup(m_multi); // whether it waits or not
    m_transfers.join();
    // Requests let go last are still to be deleted.
    for (const auto& command : m_commands)
        command();
    m_commands.clear();
    // Connections and handles must let go of the share before it goes.
    (void)curl_multi_cleanup(m_multi);
    m_pool.clear();
    (void)curl_share_cleanup(m_share);
    curl_slist_free_all(m_siteHeaders);
    curl_slist_free_all(m_siteBrowserHeaders);
}

void HttpClient::runTransfers() {
    std::vector<std::function<void()>> commands;
    for (;;) {
        {
            std::lock_guard lock(m_commandsLock);
            if (m_stopping)
                return;
            commands.swap(m_commands);
        }
        // They run in the order given.
        for (const auto& command : commands)
            command();
        commands.clear();
        int running = 0;
        (void)curl_multi_perform(m_multi, &running);
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(m_multi, &queued)) {
            if (message->msg != CURLMSG_DONE)
                continue;
            char* request = nullptr;
            if (curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &request) != CURLE_OK ||
                !request)
                continue;
            reinterpret_cast<HttpRequest*>(request)->finish(message->data.result);
        }
        // A command handed over from here on wakes the wait at once (one
        // handed over before is seen now), and libcurl's own timers end it
        // in time.
        m_polling.store(true);
        bool idle = false;
        {
            std::lock_guard lock(m_commandsLock);
            idle = m_commands.empty() && !m_stopping;
        }
        if (idle)
            (void)curl_multi_poll(m_multi, nullptr, 0, 1000, nullptr);
        m_polling.store(false);
    }
}

void HttpClient::post(std::function<void()> command) {
    {
        std::lock_guard lock(m_commandsLock);
        m_commands.push_back(std::move(command));
    }
    // A busy transfer thread looks at its commands before it waits again.
    if (m_polling.load())
        (void)curl_multi_wakeup(m_multi);
}

void HttpClient::lockShare(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<HttpClient*>(self)->m_shareLocks[data].lock();
}

void HttpClient::unlockShare(CURL*, curl_lock_data data, void* self) {
    static_cast<HttpClient*>(self)->m_shareLocks[data].unlock();
}

std::unique_ptr<HttpRequest::Slot> HttpClient::takeSlot() {
    {
        std::lock_guard lock(m_lock);
        if (!m_pool.empty()) {
            auto slot = std::move(m_pool.back());
            m_pool.pop_back();
            return slot;
        }
    }
    return std::make_unique<HttpRequest::Slot>();
}

void HttpClient::giveBack(std::unique_ptr<HttpRequest::Slot> slot) {
    std::lock_guard lock(m_lock);
    if (!m_closed.load() && m_pool.size() < PoolLimit)
        m_pool.push_back(std::move(slot));
}

void HttpClient::forget(HttpRequest* request) {
    std::lock_guard lock(m_lock);
    m_open.erase(std::remove(m_open.begin(), m_open.end(), request), m_open.end());
}

void HttpClient::announceHold(const std::string& serverKey, Clock::time_point until) {
    if (m_settings.onServerHeld)
        m_settings.onServerHeld(serverKey,
                                std::chrono::system_clock::now() +
                                    std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                        until - Clock::now()));
}

void HttpClient::holdServer(const std::string& serverKey, Clock::time_point until, bool growGap) {
    if (growGap)
        announceHold(serverKey, until);
    m_gate.hold(serverKey, until, growGap);
}

void HttpClient::close() {
    std::lock_guard lock(m_lock);
    m_closed.store(true);
    for (HttpRequest* request : m_open)
        request->abort();
    m_pool.clear();
}

std::shared_ptr<HttpRequest> HttpClient::newRequest(std::string_view url, bool freshConnection) {
    if (m_closed.load() || !hasWebScheme(url))
        return nullptr;
    const std::string address = requestAddress(url);

    auto slot = takeSlot();
    if (!m_multi || !slot->easy)
        return nullptr;
    CURL* easy = slot->easy;
    curl_easy_reset(easy);
    CurlOptions options(easy);
    slot->error[0] = '\0';
    options.set(CURLOPT_URL, address.c_str())
        .set(CURLOPT_ERRORBUFFER, slot->error)
        .set(CURLOPT_HTTPGET, 1L)
        .set(CURLOPT_NOSIGNAL, 1L)
        .set(CURLOPT_FOLLOWLOCATION, 1L)
        .set(CURLOPT_MAXREDIRS, 20L) // the browsers' limit
        .set(CURLOPT_PROTOCOLS_STR, "http,https")
        .set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https")
        .set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(m_settings.timeouts.connect.count()))
        .set(CURLOPT_SHARE, m_share)
        .set(CURLOPT_HEADERFUNCTION, &HttpRequest::onHeader)
        .set(CURLOPT_WRITEFUNCTION, &HttpRequest::onBody);
    if (freshConnection)
        options.set(CURLOPT_FRESH_CONNECT, 1L);
    // A request to a server whose first connection is still being made
    // waits to learn whether it speaks HTTP/2 rather than open another.
    const bool https = lowerAscii(address.substr(0, 6)) == "https:";
    if (https)
        options.set(CURLOPT_PIPEWAIT, 1L);
    if (!m_settings.userAgent.empty())
        options.set(CURLOPT_USERAGENT, m_settings.userAgent.c_str());
    // The system's authorities stay trusted through the certificate folder.
    if (!m_settings.caFile.empty())
        options.set(CURLOPT_CAINFO, m_settings.caFile.c_str());
    if (m_settings.insecure)
        options.set(CURLOPT_SSL_VERIFYPEER, 0L).set(CURLOPT_SSL_VERIFYHOST, 0L);
    // The chain is read only until the server's expiry is known.
    const bool wantsChain = wantsCertificate(serverKeyOf(address));
    if (wantsChain)
        options.set(CURLOPT_CERTINFO, 1L);
    if (!m_settings.cookieFile.empty())
        options.set(CURLOPT_COOKIEFILE, ""); // the shared jar, already filled
    const bool forSite = setSiteAccess(options, address, false);
    // libcurl would carry the site's own headers to wherever a redirect
    // leads: with them, the hops are followed here.
    if (m_hasSiteAccess)
        options.set(CURLOPT_FOLLOWLOCATION, 0L);

    const bool isHttp = lowerAscii(address.substr(0, 5)) == "http:";
    switch (m_settings.access) {
    case ProxyAccess::Preconfig:
        break; // libcurl reads http_proxy, https_proxy and no_proxy itself
    case ProxyAccess::Direct:
        options.set(CURLOPT_PROXY, "");
        break;
    case ProxyAccess::Proxy: {
        // "http=http://host:port": a proxy for http addresses only.
        std::string proxy;
        if (isHttp && m_settings.proxyText.rfind("http=", 0) == 0)
            proxy = m_settings.proxyText.substr(5);
        options.set(CURLOPT_PROXY, proxy.c_str());
        break;
    }
    }

    std::shared_ptr<HttpRequest> request(new HttpRequest(*this, std::move(slot)),
                                         [](HttpRequest* r) { r->release(); });
    request->m_server = serverKeyOf(address);
    request->m_forSite = forSite;
    request->m_followsByHand = m_hasSiteAccess;
    // Only https may speak HTTP/2; a server that answered in HTTP/1 is
    // asked by each reader on connections of its own, with no thread
    // between it and the network.
    request->m_direct = !https || m_gate.speaksHttp1(request->m_server);
    if (request->m_direct && !request->m_slot->multi)
        request->m_slot->multi = curl_multi_init();
    if (request->m_direct && !request->m_slot->multi)
        return nullptr;
    request->m_wantsCertificate = wantsChain;
    request->m_finalUrl = address;
    options.set(CURLOPT_HEADERDATA, request.get())
        .set(CURLOPT_WRITEDATA, request.get())
        .set(CURLOPT_PRIVATE, static_cast<void*>(request.get()));
    request->m_setupError = options.errorText();
    std::lock_guard lock(m_lock);
    if (m_closed.load())
        return nullptr;
    m_open.push_back(request.get());
    return request;
}

std::shared_ptr<HttpRequest> HttpClient::openUrl(std::string_view url) {
    auto request = newRequest(url);
    if (!request || !request->open())
        return nullptr;
    return request;
}

bool HttpRequest::open() {
    if (m_aborted.load() || m_handedOver || !m_setupError.empty() || !waitForTurn())
        return false;
    m_client.m_requests.fetch_add(1);
    if (m_limit)
        m_deadline = Clock::now() + *m_limit;
    bool opened = false;
    m_handedOver = true;
    if (m_direct) {
        if (curl_multi_add_handle(m_slot->multi, m_slot->easy) != CURLM_OK)
            return false;
        m_slot->added = true;
    } else {
        m_client.post([this] {
            m_slot->added = curl_multi_add_handle(m_client.m_multi, m_slot->easy) == CURLM_OK;
            if (!m_slot->added)
                finish(CURLE_FAILED_INIT);
        });
    }
    {
        std::unique_lock lock(m_stateLock);
        opened = goOn(lock, deadlineIn(m_client.m_settings.timeouts.headers), true, false);
    }
    // The browsers' limit, as libcurl keeps it when it follows.
    constexpr int RedirectLimit = 20;
    for (int hops = 0; opened && m_followsByHand; ++hops) {
        std::string next;
        {
            std::lock_guard lock(m_stateLock);
            if (m_code >= 300 && m_code < 400)
                next = m_redirectUrl;
        }
        if (next.empty())
            break;
        if (hops == RedirectLimit || !hasWebScheme(next)) {
            fail(hops == RedirectLimit ? CURLE_TOO_MANY_REDIRECTS : CURLE_UNSUPPORTED_PROTOCOL);
            opened = false;
            break;
        }
        opened = hop(next);
    }
    // Answered or not, the next requests there need not wait any longer.
    long version = 0;
    {
        std::lock_guard lock(m_stateLock);
        version = m_httpVersion;
    }
    m_client.m_gate.opened(m_server, version);
    if (opened)
        m_client.noteCertificate(*this);
    return opened;
}

bool HttpRequest::hop(const std::string& next) {
    const std::string address = requestAddress(next);
    if (m_homePage)
        m_client.followHomePage(effectiveUrl(), address);
    // The turn this request got at its first server covers its redirects,
    // as it does when libcurl follows them.
    auto restart = [this, address] {
        CURLM* multi = m_direct ? m_slot->multi : m_client.m_multi;
        if (m_slot->added)
            (void)curl_multi_remove_handle(multi, m_slot->easy);
        m_slot->added = false;
        CurlOptions options(m_slot->easy);
        options.set(CURLOPT_URL, address.c_str());
        m_forSite = m_client.setSiteAccess(options, address, m_browser);
        {
            std::lock_guard lock(m_stateLock);
            m_restarting = false;
            m_done = false;
            m_result = CURLE_OK;
            m_code = 0;
            m_finalUrl = address;
            m_length = -1;
            m_received = 0;
            m_bodyStarted = false;
            m_pending.clear();
            m_headers.clear();
            m_redirectUrl.clear();
        }
        if (!options.ok()) {
            finish(options.failure());
            return;
        }
        m_slot->added = curl_multi_add_handle(multi, m_slot->easy) == CURLM_OK;
        if (!m_slot->added)
            finish(CURLE_FAILED_INIT);
    };
    if (m_direct) {
        restart();
    } else {
        {
            std::lock_guard lock(m_stateLock);
            m_restarting = true;
        }
        m_client.post(restart);
    }
    std::unique_lock lock(m_stateLock);
    return goOn(lock, deadlineIn(m_client.m_settings.timeouts.headers), true, false);
}

Clock::time_point HttpRequest::deadlineIn(Clock::duration wait) const {
    return std::min(Clock::now() + wait, m_deadline);
}

void HttpRequest::fail(CURLcode result) {
    std::lock_guard lock(m_stateLock);
    m_done = true;
    m_result = result;
    m_code = 0;
}

bool HttpClient::setSiteAccess(CurlOptions& options, const std::string& address,
                               bool browser) const {
    const bool forSite = hasWebScheme(address) && serverKeyOf(address) == siteOrigin();
    curl_slist* headers = browser ? browserHeaders() : nullptr;
    if (forSite && m_siteHeaders)
        headers = browser ? m_siteBrowserHeaders : m_siteHeaders;
    options.set(CURLOPT_HTTPHEADER, headers);
    if (forSite && !m_settings.siteLogin.empty()) {
        options.set(CURLOPT_USERPWD, m_settings.siteLogin.c_str())
            .set(CURLOPT_HTTPAUTH, static_cast<unsigned long>(CURLAUTH_BASIC));
    } else if (!m_settings.siteLogin.empty()) {
        options.set(CURLOPT_USERPWD, static_cast<const char*>(nullptr));
    }
    return forSite;
}

std::string HttpClient::siteOrigin() const {
    std::lock_guard lock(m_originLock);
    return m_siteOrigin;
}

void HttpClient::followHomePage(const std::string& from, const std::string& to) {
    if (!hasWebScheme(from) || !hasWebScheme(to))
        return;
    const std::string target = serverKeyOf(to);
    std::lock_guard lock(m_originLock);
    if (serverKeyOf(from) == m_siteOrigin && target.rfind("https:", 0) == 0 &&
        UrlParts(from).host == UrlParts(to).host)
        m_siteOrigin = target;
}

std::optional<std::int64_t> certificateTime(std::string_view text) {
    // "Dec 18 17:00:00 2026 GMT"; the day may have a blank before it.
    const QDateTime time = QDateTime::fromString(
        QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).simplified(),
        "MMM d HH:mm:ss yyyy 'GMT'");
    if (!time.isValid())
        return std::nullopt;
    return QDateTime(time.date(), time.time(), Qt::UTC).toSecsSinceEpoch();
}

bool HttpClient::wantsCertificate(const std::string& serverKey) const {
    if (serverKey.rfind("https:", 0) != 0)
        return false;
    std::lock_guard lock(m_certificatesLock);
    return std::none_of(m_certificates.begin(), m_certificates.end(),
                        [&serverKey](const ServerCertificate& c) { return c.server == serverKey; });
}

void HttpClient::noteCertificate(const HttpRequest& request) {
    if (!wantsCertificate(request.m_server))
        return;
    std::string expiry;
    {
        std::lock_guard lock(request.m_stateLock);
        expiry = request.m_expiry;
    }
    const std::optional<std::int64_t> expires = certificateTime(expiry);
    if (!expires)
        return;
    std::lock_guard lock(m_certificatesLock);
    if (std::none_of(
            m_certificates.begin(), m_certificates.end(),
            [&request](const ServerCertificate& c) { return c.server == request.m_server; }))
        m_certificates.push_back({request.m_server, *expires});
}

std::vector<ServerCertificate> HttpClient::certificates() const {
    std::lock_guard lock(m_certificatesLock);
    return m_certificates;
}

} // namespace ypk
