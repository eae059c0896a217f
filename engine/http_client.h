#pragma once

// The Internet client layer: HTTP requests over libcurl, and the canonical
// form of addresses.
//
// A HttpClient is the client handle of one check: it holds the proxy choice
// and shares DNS answers and TLS sessions between the readers of a check,
// each blocking on its own request from its own thread. A request that may
// speak HTTP/2 (https, to a server not known to answer in HTTP/1) runs on
// the client's one multi handle, driven by a thread of its own, so that the
// requests to a server that speaks HTTP/2 go as streams of one connection.
// Any other request is driven by its reader on the multi handle of its pooled
// curl handle, which keeps that reader's connections. A HttpRequest is one
// GET.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include <curl/curl.h>

#include "engine/server_gate.h"

namespace ypk {

class CurlOptions;

// True when a Content-Type text names an HTML page: its media type (the text
// before any ";", trimmed, letter case ignored) is "text/html", so that
// "text/html; charset=UTF-8" is one.
bool isHtmlMediaType(std::string_view contentType);
// The same for a stylesheet: "text/css".
bool isCssMediaType(std::string_view contentType);

// Why a request got no answer when its server's name does not resolve.
inline constexpr const char* UnresolvedHostText = "Could not resolve host";
// How every reason the proxy is to blame for begins ("The proxy refused
// ...", "The proxy ... cannot be reached").
inline constexpr std::string_view ProxyReasonStart = "The proxy ";
// How the reason of a proxy that cannot be reached at all ends.
inline constexpr std::string_view ProxyOutOfReachEnd = " cannot be reached";
// True for that reason: nothing was asked of the server, whose links are
// then not told broken.
// The proxy the environment gives libcurl for http or https addresses
// (http_proxy, https_proxy, all_proxy, as libcurl reads them); empty: none.
std::string environmentProxy(bool https);

inline bool isProxyOutOfReach(std::string_view reason) {
    return reason.starts_with(ProxyReasonStart) && reason.ends_with(ProxyOutOfReachEnd);
}
// What a check tells once of such a proxy, from its reason.
inline std::string proxyOutOfReachNote(std::string_view reason) {
    return std::string(reason) + ": the links asked through it are not checked.";
}

// Initialises libcurl and ignores SIGPIPE, once per process; any thread.
void httpGlobalInit();

enum class ProxyAccess {
    Preconfig, // the system's settings: http_proxy, https_proxy, no_proxy
    Direct,    // no proxy at all
    Proxy,     // ProxyText "http=http://host:port", for http addresses only
};

// Bounded waits of the layer's own. A check gives up readers whose node is
// still "Checking" after its own limit; these bound everything else.
struct HttpTimeouts {
    std::chrono::milliseconds connect{30000};  // TCP and TLS connect
    std::chrono::milliseconds headers{90000};  // opening: until the final headers
    std::chrono::milliseconds bodyRead{60000}; // one body read, start to end
};

// The User-Agent a check sends unless told otherwise: a truthful name with
// the program's version.
std::string defaultUserAgent();

// What a client is told when it is made.
// A server asked to be left alone until then: "https://host:443" and a time
// of the system clock, which other machines read too.
using ServerHeldHook =
    std::function<void(const std::string& serverKey, std::chrono::system_clock::time_point until)>;

struct ClientSettings {
    ProxyAccess access = ProxyAccess::Preconfig;
    std::string proxyText; // "http=http://host:port" when access is Proxy
    HttpTimeouts timeouts;
    HostLimits limits;
    std::string userAgent = defaultUserAgent();
    // A PEM file of authorities trusted besides the system's; empty: the
    // system's only.
    std::string caFile;
    bool insecure = false; // certificates are not verified
    // The site's own server, "scheme://host:port" as serverKeyOf writes it:
    // requests there, and only there, carry these headers ("Name: value")
    // and this basic login ("name:password"). Another port, another scheme
    // or another host gets neither, after a redirect either: a client that
    // has them follows redirects itself, one hop at a time.
    std::string siteOrigin;
    std::vector<std::string> siteHeaders;
    std::string siteLogin;
    // A Netscape cookie file: its cookies go wherever their domains say,
    // with those the servers set during the check. Empty: no cookies.
    std::string cookieFile;
    // Told each wait a server asks for; any thread.
    ServerHeldHook onServerHeld;
};

// When the certificate an HTTPS server showed stops being valid.
struct ServerCertificate {
    std::string server;       // "https://host:443"
    std::int64_t expires = 0; // seconds since 1970 (UTC)
};

// An OpenSSL certificate time ("Dec 18 17:00:00 2026 GMT") as seconds since
// 1970; nothing for any other text.
std::optional<std::int64_t> certificateTime(std::string_view text);

class HttpClient;

// One GET, opened by HttpClient::openUrl. Owned by one reader thread; only
// Abort may be called from another thread.
class HttpRequest {
public:
    HttpRequest(const HttpRequest&) = delete;
    HttpRequest& operator=(const HttpRequest&) = delete;

    // The final answer's status code; fails when there was no answer.
    [[nodiscard]] std::optional<long> statusCode() const;
    // The final answer's first header of that name (letter case ignored),
    // its value trimmed; fails when absent.
    [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
    // Reads up to n body bytes (fewer only at the end of the body). Fails
    // when the transfer breaks, the request is aborted or the read deadline
    // passes.
    [[nodiscard]] std::optional<std::string> read(std::size_t n);
    // Sends the GET and waits until the final answer's headers are in (or
    // the transfer ended), following redirects; the body stays unread.
    // Fails when the server cannot be reached, the headers do not come in
    // time, the redirects end on another scheme or exceed 20, or the request
    // was aborted.
    [[nodiscard]] bool open();
    // Waits for this request's turn at its server: fewer than the client's
    // HostLimits::connections in flight there, its interval passed since the
    // last request, and no wait that the server asked for (holdHost) still
    // running. Open waits here itself when not yet done. False when aborted.
    [[nodiscard]] bool waitForTurn();
    // Makes a blocked or later call on this request fail within a fraction
    // of a second; any thread, idempotent.
    void abort();
    // True when the last failed open or read ran out of its time.
    bool timedOut() const { return m_timedOut; }
    // After a failed open: why no answer came, in words ("Connection
    // refused", "Could not resolve host", "Timed out", ...).
    std::string errorText() const;
    // After a failed open: true when the server may answer if asked again
    // on a new connection (refused, reset, closed before the status line).
    bool mayAnswerAgain() const;
    // The address of the final answer, after redirects.
    std::string effectiveUrl() const;
    // The redirects followed to the final answer, one line each: the code
    // and where it led ("301 https://h/a/"); empty when there were none.
    std::string redirectChain() const;
    // After a failed open: the server could not be reached at all (its name
    // did not resolve, or it refused the connection).
    bool serverUnreachable() const;
    // After a failed open: the proxy's doing, in words ("The proxy refused
    // to connect to this server (403)", "The proxy http://p:3128 cannot be
    // reached"); empty when the proxy was not in the way.
    std::string proxyFailure() const;
    // The server (scheme, host and port) this request goes to.
    const std::string& serverKey() const { return m_server; }
    // The request got its turn while its server was paced (one at a time,
    // after a wait it asked for or a dropped connection).
    bool paced() const { return m_turn.paced; }
    // When it got its turn.
    std::chrono::steady_clock::time_point turnAt() const { return m_turn.at; }
    // A request asked again after its server said to wait, or dropped it,
    // goes before every request waiting there. Before waitForTurn.
    void setFirstInLine() { m_firstInLine = true; }
    // Asks as a browser does (its Accept headers), for a second look at an
    // address that failed. Before open.
    void setBrowserHeaders();
    // The home page's request: a redirect of it to https on the same host
    // (http://h/ to https://h/) takes the site's own server along, so that
    // the rest of the check sends the headers and login there. Before open.
    void setHomePage() { m_homePage = true; }
    // Everything of this request, its answer and its body, ends within
    // limit from when it is sent (its wait for a turn left out). Before
    // open.
    void setTimeLimit(std::chrono::milliseconds limit) { m_limit = limit; }

private:
    friend class HttpClient;
    struct Slot;
    ~HttpRequest();
    HttpRequest(HttpClient& client, std::unique_ptr<Slot> slot);
    // What its last owner does in place of deleting it.
    void release();
    // The result of a wait that is over, under m_stateLock; nothing while
    // it goes on.
    std::optional<bool> waitOver(bool untilBody) const;
    // Waits, holding m_stateLock through lock, until the transfer ends, its
    // first body bytes are in (untilBody) or the bytes a read wants are;
    // false when it failed, was aborted or the deadline passed.
    bool waitFor(std::unique_lock<std::mutex>& lock, std::chrono::steady_clock::time_point deadline,
                 bool untilBody);
    void drain(std::unique_lock<std::mutex>& lock);
    // Lets the transfer go on (after a pause: resumeFirst) until waitFor's
    // end: on the transfer thread, or here when the reader drives it.
    bool goOn(std::unique_lock<std::mutex>& lock, std::chrono::steady_clock::time_point deadline,
              bool untilBody, bool resumeFirst);
    // Drives the transfer on this thread until the same end, without the lock.
    bool perform(std::chrono::steady_clock::time_point deadline, bool untilBody);
    // Follows the redirect of the answer in to next, on the same handle:
    // the site's headers and login go with it only if next is on the
    // site's own server. Waits for the headers as open does.
    bool hop(const std::string& next);
    // Now plus wait, or the time limit's end when that comes first.
    std::chrono::steady_clock::time_point
    deadlineIn(std::chrono::steady_clock::duration wait) const;
    // Ends a request that cannot go on with result, after its last answer.
    void fail(CURLcode result);
    // The transfer ended so; on the thread that drives it.
    void finish(CURLcode result);
    // On the thread that drives the transfer, under m_stateLock: keeps what
    // the handle says of the answer so far, for the reader to ask without
    // touching a handle the transfer thread may be driving.
    void takeInfo();
    static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* self);
    static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* self);

    HttpClient& m_client;
    std::unique_ptr<Slot> m_slot;
    std::string m_server;
    bool m_hasTurn = false; // holds one of its server's places in flight
    bool m_firstInLine = false;
    ServerTurn m_turn;
    bool m_forSite = false;       // goes to the site's own server: carries its headers and login
    bool m_followsByHand = false; // redirects are followed here, not by libcurl
    bool m_browser = false;       // asks with the browser's headers
    bool m_homePage = false;      // its redirects may move the site's own server
    std::optional<std::chrono::milliseconds> m_limit; // setTimeLimit's
    std::chrono::steady_clock::time_point m_deadline = std::chrono::steady_clock::time_point::max();
    bool m_wantsCertificate = false; // the server's chain is asked for
    std::atomic<bool> m_aborted{false};
    bool m_timedOut = false;   // the last wait ran past its deadline
    bool m_handedOver = false; // opened: the transfer has begun
    // The reader drives the transfer itself, on the slot's own multi handle,
    // rather than hand it to the transfer thread.
    bool m_direct = false;
    std::string m_setupError; // an option libcurl refused: the request never goes out
    // Once handed over to the transfer thread, the handle is that thread's
    // alone, and the request is deleted there. What follows is written by
    // the thread that drives the transfer, as it goes, and read by the
    // reader, under m_stateLock.
    mutable std::mutex m_stateLock;
    std::condition_variable m_changed; // one of them changed
    bool m_done = false;               // the transfer ended
    bool m_restarting = false;         // a hop to a redirect's target is on its way
    std::string m_redirectUrl;         // where the last answer redirects, when followed by hand
    CURLcode m_result = CURLE_OK;      // its result when it ended
    long m_code = 0;                   // the last answer's status code; 0: none yet
    std::string m_finalUrl;            // the address the last answer came from
    long m_httpVersion = 0;            // CURL_HTTP_VERSION_* of the last answer
    curl_off_t m_length = -1;          // its Content-Length; -1: not given
    std::size_t m_received = 0;        // its body bytes taken so far
    long m_verifyResult = 0;           // OpenSSL's verdict on the certificate
    bool m_otherName = false;          // the certificate names another host
    long m_connectCode = 0;            // a proxy's answer to CONNECT; 0: none
    long m_connects = 0;               // connections this request made
    std::string m_peer;                // the address:port last connected to
    std::string m_expiry;              // "Expire date:" of the server's certificate
    bool m_bodyStarted = false;        // the first body bytes arrived
    bool m_reading = false;            // a Read is collecting bytes
    std::size_t m_want = 0;            // bytes the current Read wants
    std::string m_pending;             // body bytes received, not yet handed out
    std::vector<std::pair<std::string, std::string>> m_headers; // final answer's, names lower-case
    // Each answer's code with the address it answered, in order (1xx left
    // out): the redirects followed, then the final answer.
    std::vector<std::pair<long, std::string>> m_answers;
};

// The client handle of one check; any thread. Readers share it through a
// shared_ptr, so stragglers of a finished check keep it alive while Close
// has already made their calls fail.
class HttpClient {
public:
    explicit HttpClient(ClientSettings settings);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // A GET of url, not yet sent: http and https only, the fragment left
    // out, unsafe characters escaped. Null when the address has another
    // scheme or none, or the client is closed. Close aborts it from here on.
    // With freshConnection, the request opens a connection of its own
    // rather than one kept from an earlier request.
    [[nodiscard]] std::shared_ptr<HttpRequest> newRequest(std::string_view url,
                                                          bool freshConnection = false);
    // newRequest and Open in one step; null when either fails.
    [[nodiscard]] std::shared_ptr<HttpRequest> openUrl(std::string_view url);

    // How fast each server may be asked, and what the check learnt of it.
    ServerGate& gate() { return m_gate; }
    // A server asked to be left alone until then: ServerGate::hold, and the
    // wait told to those who share the server's holds (with growGap: a
    // wait asked for, not a dropped connection).
    void holdServer(const std::string& serverKey, std::chrono::steady_clock::time_point until,
                    bool growGap = true);
    // A wait a server asked for that this check does not keep (longer than
    // it gives a link), told to those who share the server's holds only.
    void announceHold(const std::string& serverKey, std::chrono::steady_clock::time_point until);
    // The proxy an address of this scheme is sent through, "host:port" as
    // connected to; empty when none (no_proxy is libcurl's to apply).
    std::string proxyPeer(bool https) const;

    // Aborts every open request and makes later opens fail.
    void close();
    bool isClosed() const { return m_closed.load(); }

    // The site's own server now: the home page's, or where its redirect to
    // https moved it. Any thread.
    std::string siteOrigin() const;

    // Requests and new connections made so far (for tests and benchmarks).
    std::uint64_t requestCount() const { return m_requests.load(); }

    // The certificates of the HTTPS servers asked so far, one per server in
    // the order first met; any thread.
    std::vector<ServerCertificate> certificates() const;

private:
    friend class HttpRequest;
    std::unique_ptr<HttpRequest::Slot> takeSlot();
    void giveBack(std::unique_ptr<HttpRequest::Slot> slot);
    // The transfer thread: runs the commands handed to it, drives the multi
    // handle and tells each request what changed, until the client goes.
    void runTransfers();
    // Hands a command to the transfer thread; any thread.
    void post(std::function<void()> command);
    void forget(HttpRequest* request);
    // Whether the certificate of serverKey is still to be read.
    bool wantsCertificate(const std::string& serverKey) const;
    // Keeps the expiry of the certificate the request's server showed, once.
    void noteCertificate(const HttpRequest& request);
    static void lockShare(CURL*, curl_lock_data data, curl_lock_access, void* self);
    static void unlockShare(CURL*, curl_lock_data data, void* self);

    // Sets the site's headers and login on options when address is on the
    // site's own server, and clears them when not; true when it is. With
    // browser, the browser's Accept headers go too.
    bool setSiteAccess(CurlOptions& options, const std::string& address, bool browser) const;
    // The home page's request moves from one address to the next: an
    // upgrade to https on the same host takes the site's own server along.
    void followHomePage(const std::string& from, const std::string& to);

    const ClientSettings m_settings;
    bool m_hasSiteAccess = false; // headers or a login: redirects are followed by hand
    mutable std::mutex m_originLock;
    std::string m_siteOrigin;            // guarded by m_originLock
    curl_slist* m_siteHeaders = nullptr; // m_settings.siteHeaders, as libcurl takes them
    // The same with the browser's Accept headers, for a second look.
    curl_slist* m_siteBrowserHeaders = nullptr;
    ServerGate m_gate;
    mutable std::mutex m_certificatesLock;
    std::vector<ServerCertificate> m_certificates; // guarded by m_certificatesLock
    std::atomic<bool> m_closed{false};
    std::atomic<std::uint64_t> m_requests{0};
    CURLSH* m_share = nullptr;
    // One lock for each kind of data the share holds (DNS, TLS sessions...).
    std::mutex m_shareLocks[CURL_LOCK_DATA_LAST];
    // The shared transfers: libcurl does not let threads share a connection
    // cache, so one thread drives every request that may speak HTTP/2, and
    // it alone touches the multi handle and the curl handles added to it.
    // Readers hand it commands.
    CURLM* m_multi = nullptr;
    std::mutex m_commandsLock; // guards the two below
    std::vector<std::function<void()>> m_commands;
    bool m_stopping = false;
    // The transfer thread waits for the network: a command handed over
    // must wake it.
    std::atomic<bool> m_polling{false};
    std::thread m_transfers;
    // Held while the pool or the list of open requests changes.
    std::mutex m_lock;
    std::vector<std::unique_ptr<HttpRequest::Slot>> m_pool;
    std::vector<HttpRequest*> m_open;
};

} // namespace ypk
