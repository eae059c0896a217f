// The local web server over libmicrohttpd. Only the chosen folder is ever
// served: every request's path is resolved and must stay inside it, links
// included, and the file is then opened once, component by component
// without following any link, so that nothing swapped in meanwhile leads
// out. Only regular files and folders are served. Only 127.0.0.1 is bound,
// and the Host header must name this server, so that a web page cannot read
// the folder through DNS rebinding. A request head must arrive within a few
// seconds, so that idle or trickling connections cannot hold the server.

#include "localserver/dovrel.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <microhttpd.h>

#include "engine/text.h"

namespace {

using ypk::htmlEscape;

namespace fs = std::filesystem;

struct Server {
    MHD_Daemon* daemon = nullptr;
    std::uint16_t port = 0;
    std::string folder; // canonical, without a trailing "/"
    int folderFd = -1;  // the folder, opened when it was chosen
};

// A connection as the head deadline sees it.
struct Connection {
    int fd = -1;
    bool waitingForHead = true;
    std::chrono::steady_clock::time_point since = std::chrono::steady_clock::now();
};

// The connections open now, and the thread that closes those whose head is
// late. Connections are added and removed by the server's threads.
std::mutex g_connectionsLock;
std::set<Connection*> g_connections;
std::condition_variable g_watchdogWake;
bool g_watchdogStop = false;
std::thread g_watchdog;

// Largest request body read (and dropped) before a 405 is answered.
constexpr std::size_t MaxDiscardedBody = 64 * 1024;

// Held while the server is started, stopped or switched, and while a
// request reads which folder is served.
std::mutex g_lock;
Server g_server;
// Serve what a symbolic link leads to outside the folder: only when the
// user trusts the folders it checks.
std::atomic<bool> g_outsideLinks{false};

const char* contentTypeFor(const std::string& name) {
    static const std::pair<const char*, const char*> types[] = {
        {".html", "text/html"},        {".htm", "text/html"},    {".css", "text/css"},
        {".js", "text/javascript"},    {".txt", "text/plain"},   {".xml", "text/xml"},
        {".json", "application/json"}, {".png", "image/png"},    {".gif", "image/gif"},
        {".jpg", "image/jpeg"},        {".jpeg", "image/jpeg"},  {".svg", "image/svg+xml"},
        {".ico", "image/x-icon"},      {".webp", "image/webp"},  {".pdf", "application/pdf"},
        {".zip", "application/zip"},   {".woff2", "font/woff2"}, {".mp4", "video/mp4"}};
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const auto& [extension, type] : types) {
        const std::size_t n = std::strlen(extension);
        if (lower.size() >= n && lower.compare(lower.size() - n, n, extension) == 0)
            return type;
    }
    return "application/octet-stream";
}

std::string percentEncode(const std::string& text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~')
            out += static_cast<char>(c);
        else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

MHD_Result answer(MHD_Connection* connection, unsigned status, const std::string& body,
                  const char* type = "text/plain", bool close = false) {
    MHD_Response* response = MHD_create_response_from_buffer(
        body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
    if (!response)
        return MHD_NO;
    (void)MHD_add_response_header(response, "Content-Type", type);
    if (close)
        (void)MHD_add_response_header(response, "Connection", "close");
    if (status == MHD_HTTP_METHOD_NOT_ALLOWED)
        (void)MHD_add_response_header(response, "Allow", "GET, HEAD");
    const MHD_Result result = MHD_queue_response(connection, status, response);
    MHD_destroy_response(response);
    return result;
}

constexpr const char* OutsideText =
    "Forbidden: a symbolic link leads outside the folder; Preferences can allow it.\n";

// Where a request path leads: a file or folder inside, one that a symbolic
// link puts outside, or nothing to serve.
struct Resolved {
    enum class Where { Nowhere, Inside, Outside };
    Where where = Where::Nowhere;
    fs::path target;
};

// The file or folder that path names inside folder, its links followed;
// nowhere when the path leaves the folder in any spelling of its own or
// does not exist.
Resolved resolveInside(const std::string& folder, const std::string& path) {
    // MHD has decoded the percent escapes once; what is left is taken
    // literally. A NUL, a backslash or a ".." segment is refused outright.
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos ||
        path.find('\\') != std::string::npos)
        return {};
    std::size_t start = 1;
    while (start <= path.size()) {
        const std::size_t slash = path.find('/', start);
        const std::string segment =
            path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (segment == "..")
            return {};
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    // Only a symbolic link may lead out: the path as written stays inside.
    const std::string written = (fs::path(folder) / path.substr(1)).lexically_normal().string();
    if (written != folder && written.rfind(folder + "/", 0) != 0)
        return {};
    std::error_code error;
    const fs::path target = fs::canonical(fs::path(folder) / path.substr(1), error);
    if (error)
        return {};
    const std::string text = target.string();
    // Links are followed, then the result must still lie inside the folder.
    if (text != folder && text.rfind(folder + "/", 0) != 0)
        return {Resolved::Where::Outside, target};
    return {Resolved::Where::Inside, target};
}

// Opens the file or folder at relative (a resolved path inside the folder
// of folderFd, without links) one component at a time, following no link:
// a component swapped for a link since the path was resolved fails the
// open. Never blocks (a FIFO opens at once). -1 on failure.
int openBeneath(int folderFd, const std::string& relative) {
    std::vector<std::string> parts;
    for (std::size_t start = 0; start <= relative.size();) {
        std::size_t slash = relative.find('/', start);
        if (slash == std::string::npos)
            slash = relative.size();
        if (slash > start)
            parts.push_back(relative.substr(start, slash - start));
        start = slash + 1;
    }
    constexpr int Last = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    if (parts.empty())
        return ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int current = ::fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
    for (std::size_t i = 0; current >= 0 && i < parts.size(); ++i) {
        const bool last = i + 1 == parts.size();
        const int next = ::openat(current, parts[i].c_str(),
                                  last ? Last : O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(current);
        current = next;
    }
    return current;
}

// The file or folder that a request path names inside folder, opened and
// described; fd -1 when there is none to serve.
struct Opened {
    int fd = -1;
    struct stat info {};
    bool outside = false; // a symbolic link leads outside the folder, and is not followed
};
Opened openInside(const std::string& folder, int folderFd, const std::string& path) {
    Opened opened;
    const Resolved resolved = resolveInside(folder, path);
    if (resolved.where == Resolved::Where::Nowhere)
        return opened;
    const std::string text = resolved.target.string();
    if (resolved.where == Resolved::Where::Outside) {
        if (!g_outsideLinks.load()) {
            opened.outside = true;
            return opened;
        }
        opened.fd = ::open(text.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } else {
        const std::string relative =
            text.size() > folder.size() ? text.substr(folder.size() + 1) : "";
        opened.fd = openBeneath(folderFd, relative);
    }
    if (opened.fd >= 0 && (fstat(opened.fd, &opened.info) != 0 ||
                           (!S_ISREG(opened.info.st_mode) && !S_ISDIR(opened.info.st_mode)))) {
        // A FIFO, device or socket is never read.
        ::close(opened.fd);
        opened.fd = -1;
    }
    return opened;
}

// A file's body, read at each position asked for. A file that became
// shorter than announced ends the connection instead of the answer.
struct FileBody {
    int fd;
    std::uint64_t size;
};

ssize_t readBody(void* cls, std::uint64_t position, char* buffer, std::size_t max) {
    const auto* body = static_cast<FileBody*>(cls);
    if (position >= body->size)
        return MHD_CONTENT_READER_END_OF_STREAM;
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(max, body->size - position));
    const ssize_t got = ::pread(body->fd, buffer, want, static_cast<off_t>(position));
    return got > 0 ? got : MHD_CONTENT_READER_END_WITH_ERROR;
}

void freeBody(void* cls) {
    auto* body = static_cast<FileBody*>(cls);
    ::close(body->fd);
    delete body;
}

// Answers with the file fd (taken over) of size bytes.
MHD_Result serveFile(MHD_Connection* connection, int fd, std::uint64_t size, const char* type) {
    auto* body = new FileBody{fd, size};
    MHD_Response* response =
        MHD_create_response_from_callback(size, 64 * 1024, &readBody, body, &freeBody);
    if (!response) {
        freeBody(body);
        return MHD_NO;
    }
    (void)MHD_add_response_header(response, "Content-Type", type);
    const MHD_Result result = MHD_queue_response(connection, MHD_HTTP_OK, response);
    MHD_destroy_response(response);
    return result;
}

MHD_Result serveFolderListing(MHD_Connection* connection, int folderFd,
                              const std::string& urlPath) {
    std::string page = "<html><head><meta charset=\"utf-8\"><title>" + htmlEscape(urlPath) +
                       "</title></head><body><h1>" + htmlEscape(urlPath) + "</h1><ul>\n";
    std::vector<std::string> names;
    int unservable = 0; // names holding a backslash, which no served path may hold
    // Only what can be served is listed: files and folders.
    const int listFd = ::fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
    if (DIR* dir = listFd >= 0 ? ::fdopendir(listFd) : nullptr) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            struct stat info {};
            if (name == "." || name == ".." ||
                ::fstatat(::dirfd(dir), entry->d_name, &info, 0) != 0)
                continue;
            if (name.find('\\') != std::string::npos) {
                ++unservable;
                continue;
            }
            if (S_ISDIR(info.st_mode))
                names.push_back(name + "/");
            else if (S_ISREG(info.st_mode))
                names.push_back(name);
        }
        ::closedir(dir);
    } else if (listFd >= 0) {
        ::close(listFd);
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const bool isFolder = name.back() == '/';
        const std::string base = isFolder ? name.substr(0, name.size() - 1) : name;
        page += "<li><a href=\"" + percentEncode(base) + (isFolder ? "/" : "") + "\">" +
                htmlEscape(name) + "</a></li>\n";
    }
    page += "</ul>\n";
    if (unservable > 0) {
        page += "<p>Not listed: " + std::to_string(unservable) +
                (unservable == 1 ? " name holds" : " names hold") +
                " a backslash, which this server does not serve.</p>\n";
    }
    page += "</body></html>\n";
    return answer(connection, MHD_HTTP_OK, page, "text/html");
}

std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// What the head of a request says about its framing and host, counted.
struct HeadCounts {
    int hosts = 0;
    int transferEncodings = 0;
    std::set<std::string> contentLengths;
    bool blankInName = false; // "Transfer-Encoding : chunked"
};

MHD_Result countHeader(void* cls, MHD_ValueKind, const char* key, const char* value) {
    auto* counts = static_cast<HeadCounts*>(cls);
    const std::string name = lowered(key ? key : "");
    if (name.find_first_of(" \t") != std::string::npos)
        counts->blankInName = true;
    if (name == "host")
        ++counts->hosts;
    else if (name == "transfer-encoding")
        ++counts->transferEncodings;
    else if (name == "content-length") {
        std::string text = value ? value : "";
        text.erase(0, text.find_first_not_of(" \t"));
        text.erase(text.find_last_not_of(" \t") + 1);
        counts->contentLengths.insert(text);
    }
    return MHD_YES;
}

// The state of one request between the calls for it, made when its request
// line is in.
struct Request {
    std::size_t rawTargetLength = 0; // of the target as sent, up to a NUL
    // The target as sent holds a control byte. One written as an escape
    // ("%0A") is part of a file's name and is served.
    bool rawControl = false;
    bool headChecked = false;
    std::size_t bodyBytes = 0;
};

void* onRequestLine(void*, const char* uri, MHD_Connection*) {
    auto* request = new Request;
    request->rawTargetLength = uri ? std::strlen(uri) : 0;
    request->rawControl = uri && std::any_of(uri, uri + request->rawTargetLength, [](char c) {
                              const auto byte = static_cast<unsigned char>(c);
                              return byte < 0x20 || byte == 0x7f;
                          });
    return request;
}

// True when the target as sent went on past a NUL byte. The request line
// lies in one buffer, the target's end marked by a NUL and the version
// after it: anything else between the two is what followed a NUL in the
// target. Where the buffer is laid out otherwise nothing is found.
bool nulInTarget(const char* url, const char* version, std::size_t rawLength) {
    if (!url || !version || version <= url || version - url > 65536)
        return false;
    for (const char* p = url + rawLength + 1; p < version; ++p) {
        if (*p != '\0' && *p != ' ' && *p != '\t')
            return true;
    }
    return false;
}

Connection* connectionState(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info ? static_cast<Connection*>(info->socket_context) : nullptr;
}

MHD_Result respond(MHD_Connection* connection, const char* url, const char* method, Server* server);

MHD_Result onRequest(void* cls, MHD_Connection* connection, const char* url, const char* method,
                     const char* version, const char* uploadData, size_t* uploadSize,
                     void** state) {
    auto* server = static_cast<Server*>(cls);
    if (!*state)
        *state = new Request;
    auto* request = static_cast<Request*>(*state);
    if (!request->headChecked) {
        request->headChecked = true;
        // The head is in: the deadline no longer applies to this request.
        if (Connection* open = connectionState(connection)) {
            std::lock_guard lock(g_connectionsLock);
            open->waitingForHead = false;
        }
        HeadCounts counts;
        (void)MHD_get_connection_values(connection, MHD_HEADER_KIND, &countHeader, &counts);
        // Framing two readers could take two ways, or two hosts: refused
        // and the connection closed (RFC 9112, 6.3 and 3.2).
        // A blank before a field's colon is refused too (RFC 9112, 5.1):
        // readers differ on whose field it is.
        if (counts.hosts > 1 || counts.contentLengths.size() > 1 || counts.blankInName ||
            (counts.transferEncodings > 0 && !counts.contentLengths.empty()))
            return answer(connection, MHD_HTTP_BAD_REQUEST, "Bad Request\n", "text/plain", true);
        if (request->rawControl || nulInTarget(url, version, request->rawTargetLength))
            return answer(connection, MHD_HTTP_BAD_REQUEST, "Bad Request\n", "text/plain", true);
        return MHD_YES;
    }
    if (*uploadSize > 0) {
        // A body is read and dropped; past a small limit the connection ends.
        (void)uploadData;
        request->bodyBytes += *uploadSize;
        *uploadSize = 0;
        return request->bodyBytes > MaxDiscardedBody ? MHD_NO : MHD_YES;
    }
    if (request->bodyBytes > 0 ||
        (std::strcmp(method, "GET") != 0 && std::strcmp(method, "HEAD") != 0))
        return answer(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "Method Not Allowed\n");
    return respond(connection, url, method, server);
}

void onCompleted(void*, MHD_Connection* connection, void** state, MHD_RequestTerminationCode) {
    delete static_cast<Request*>(*state);
    *state = nullptr;
    // The next request on this connection has its own deadline.
    if (Connection* open = connectionState(connection)) {
        std::lock_guard lock(g_connectionsLock);
        open->waitingForHead = true;
        open->since = std::chrono::steady_clock::now();
    }
}

void onConnection(void*, MHD_Connection* connection, void** socketContext,
                  MHD_ConnectionNotificationCode code) {
    std::lock_guard lock(g_connectionsLock);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
        auto* open = new Connection;
        const MHD_ConnectionInfo* info =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
        open->fd = info ? info->connect_fd : -1;
        g_connections.insert(open);
        *socketContext = open;
    } else if (auto* open = static_cast<Connection*>(*socketContext)) {
        // Called before the socket is closed: the watchdog never touches a
        // descriptor that another connection may reuse.
        g_connections.erase(open);
        delete open;
        *socketContext = nullptr;
    }
}

// Closes, every quarter of a second, the connections whose request head is
// later than the deadline; shutting the socket down ends its thread's wait.
void watchdog() {
    std::unique_lock lock(g_connectionsLock);
    while (!g_watchdogWake.wait_for(lock, std::chrono::milliseconds(250),
                                    [] { return g_watchdogStop; })) {
        const auto late =
            std::chrono::steady_clock::now() - std::chrono::seconds(DOVREL_HEAD_DEADLINE);
        for (Connection* open : g_connections) {
            if (open->waitingForHead && open->since < late && open->fd >= 0) {
                ::shutdown(open->fd, SHUT_RDWR);
                open->waitingForHead = false;
            }
        }
    }
}

MHD_Result respond(MHD_Connection* connection, const char* url, const char*, Server* server) {
    std::string folder;
    std::uint16_t port = 0;
    int folderFd = -1;
    {
        std::lock_guard lock(g_lock);
        folder = server->folder;
        port = server->port;
        folderFd = ::fcntl(server->folderFd, F_DUPFD_CLOEXEC, 0);
    }
    if (folderFd < 0)
        return answer(connection, MHD_HTTP_SERVICE_UNAVAILABLE, "");
    struct FolderFd {
        int fd;
        ~FolderFd() { ::close(fd); }
    } held{folderFd};
    const char* host = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Host");
    const std::string wanted = std::to_string(port);
    if (!host ||
        (std::string(host) != "localhost:" + wanted && std::string(host) != "127.0.0.1:" + wanted))
        return answer(connection, 421, "");

    std::string path = url ? url : "";
    // The absolute form of a target (RFC 9112, 3.2.2) for this server is
    // its path; for another server it is misdirected.
    if (lowered(path.substr(0, 7)) == "http://") {
        const std::size_t slash = path.find('/', 7);
        const std::string authority =
            lowered(path.substr(7, slash == std::string::npos ? slash : slash - 7));
        if (authority != "localhost:" + wanted && authority != "127.0.0.1:" + wanted)
            return answer(connection, 421, "");
        path = slash == std::string::npos ? "/" : path.substr(slash);
    }
    Opened target = openInside(folder, folderFd, path);
    if (target.outside) {
        // As a web server answers a link it will not follow; the reason in
        // a standard header, so that the checker can show it.
        MHD_Response* response = MHD_create_response_from_buffer(
            std::strlen(OutsideText), const_cast<char*>(OutsideText), MHD_RESPMEM_PERSISTENT);
        if (!response)
            return MHD_NO;
        (void)MHD_add_response_header(response, "Content-Type", "text/plain");
        (void)MHD_add_response_header(response, "Warning",
                                      "299 - \"symbolic link leads outside the folder\"");
        const MHD_Result result = MHD_queue_response(connection, MHD_HTTP_FORBIDDEN, response);
        MHD_destroy_response(response);
        return result;
    }
    if (target.fd < 0)
        return answer(connection, MHD_HTTP_NOT_FOUND, "Not Found\n");
    if (S_ISREG(target.info.st_mode))
        return serveFile(connection, target.fd, static_cast<std::uint64_t>(target.info.st_size),
                         contentTypeFor(path));
    struct TargetFd {
        int fd;
        ~TargetFd() { ::close(fd); }
    } folderHeld{target.fd};
    if (path.back() != '/') {
        // Relative links of the folder's page resolve against "name/".
        MHD_Response* response =
            MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
        (void)MHD_add_response_header(
            response, "Location", (percentEncode(path.substr(path.rfind('/') + 1)) + "/").c_str());
        const MHD_Result result =
            MHD_queue_response(connection, MHD_HTTP_MOVED_PERMANENTLY, response);
        MHD_destroy_response(response);
        return result;
    }
    for (const char* index : {"index.html", "index.htm"}) {
        Opened page = openInside(folder, folderFd, path + index);
        if (page.fd >= 0 && S_ISREG(page.info.st_mode))
            return serveFile(connection, page.fd, static_cast<std::uint64_t>(page.info.st_size),
                             "text/html");
        if (page.fd >= 0)
            ::close(page.fd);
    }
    return serveFolderListing(connection, target.fd, path);
}

// Percent escapes decoded once, as MHD would; an escaped NUL becomes a
// backslash, which no path may hold, so that "a.html%00.txt" is refused
// instead of naming "a.html".
size_t unescape(void*, MHD_Connection*, char* text) {
    char* out = text;
    for (const char* in = text; *in; ++in) {
        if (in[0] == '%' && std::isxdigit(static_cast<unsigned char>(in[1])) &&
            std::isxdigit(static_cast<unsigned char>(in[2]))) {
            const char hex[3] = {in[1], in[2], 0};
            const char c = static_cast<char>(std::strtol(hex, nullptr, 16));
            *out++ = c == '\0' ? '\\' : c;
            in += 2;
        } else {
            *out++ = *in;
        }
    }
    *out = '\0';
    return static_cast<size_t>(out - text);
}

MHD_Daemon* listenOn(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return MHD_start_daemon(
        MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_THREAD_PER_CONNECTION, port, nullptr, nullptr,
        &onRequest, &g_server, MHD_OPTION_SOCK_ADDR, reinterpret_cast<const sockaddr*>(&address),
        MHD_OPTION_CONNECTION_LIMIT, static_cast<unsigned>(DOVREL_MAX_CONNECTIONS),
        MHD_OPTION_LISTEN_BACKLOG_SIZE, static_cast<unsigned>(DOVREL_MAX_CONNECTIONS),
        MHD_OPTION_CONNECTION_TIMEOUT, 30u, MHD_OPTION_NOTIFY_COMPLETED, &onCompleted, nullptr,
        MHD_OPTION_URI_LOG_CALLBACK, &onRequestLine, nullptr, MHD_OPTION_NOTIFY_CONNECTION,
        &onConnection, nullptr, MHD_OPTION_UNESCAPE_CALLBACK, &unescape, nullptr, MHD_OPTION_END);
}

void writeAddress(char* buffer, const std::string& text) {
    const std::size_t n = std::min<std::size_t>(text.size(), 1023);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

} // namespace

extern "C" char* startWebServer(char* buffer) {
    if (!buffer)
        return buffer;
    try {
        std::error_code error;
        const fs::path folder = fs::canonical(fs::path(std::string(buffer)), error);
        if (error || !fs::is_directory(folder, error)) {
            buffer[0] = '\0';
            return buffer;
        }
        const int folderFd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (folderFd < 0) {
            buffer[0] = '\0';
            return buffer;
        }
        std::lock_guard lock(g_lock);
        if (!g_server.daemon) {
            {
                std::lock_guard watch(g_connectionsLock);
                g_watchdogStop = false;
            }
            g_watchdog = std::thread(watchdog);
            for (std::uint16_t port = DOVREL_DEFAULT_PORT; port < DOVREL_DEFAULT_PORT + 100;
                 ++port) {
                g_server.port = port;
                if ((g_server.daemon = listenOn(port)))
                    break;
            }
        }
        if (!g_server.daemon) {
            ::close(folderFd);
            buffer[0] = '\0';
            return buffer;
        }
        if (g_server.folderFd >= 0)
            ::close(g_server.folderFd);
        g_server.folderFd = folderFd;
        g_server.folder = folder.string();
        writeAddress(buffer, "http://localhost:" + std::to_string(g_server.port) + "/");
    } catch (...) {
        buffer[0] = '\0';
    }
    return buffer;
}

extern "C" void setOutsideLinks(int allow) {
    g_outsideLinks.store(allow != 0);
}

extern "C" void stopWebserver(void) {
    MHD_Daemon* daemon = nullptr;
    int folderFd = -1;
    {
        std::lock_guard lock(g_lock);
        daemon = g_server.daemon;
        g_server.daemon = nullptr;
        folderFd = std::exchange(g_server.folderFd, -1);
    }
    if (daemon)
        MHD_stop_daemon(daemon);
    if (g_watchdog.joinable()) {
        {
            std::lock_guard watch(g_connectionsLock);
            g_watchdogStop = true;
        }
        g_watchdogWake.notify_all();
        g_watchdog.join();
    }
    if (folderFd >= 0)
        ::close(folderFd);
}
