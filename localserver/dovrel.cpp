// The local web server over libmicrohttpd. Only the chosen folder is ever
// served: every request's path is resolved and must stay inside it, links
// included; only 127.0.0.1 is bound, and the Host header must name this
// server, so that a web page cannot read the folder through DNS rebinding.

#include "localserver/dovrel.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <microhttpd.h>

#include <QApplication>
#include <QFileDialog>

#include "engine/text.h"

namespace {

using ypk::htmlEscape;

namespace fs = std::filesystem;

struct Server {
    MHD_Daemon* daemon = nullptr;
    std::uint16_t port = 0;
    std::string folder; // canonical, without a trailing "/"
};

// Held while the server is started, stopped or switched, and while a
// request reads which folder is served.
std::mutex g_lock;
Server g_server;
std::string g_chosen; // what getLocalPath returned last
std::optional<std::optional<std::string>> g_nextAnswer;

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
                  const char* type = "text/plain") {
    MHD_Response* response = MHD_create_response_from_buffer(
        body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
    if (!response)
        return MHD_NO;
    (void)MHD_add_response_header(response, "Content-Type", type);
    const MHD_Result result = MHD_queue_response(connection, status, response);
    MHD_destroy_response(response);
    return result;
}

// The file or folder that path names inside folder; nothing when the path
// leaves the folder in any spelling or does not exist.
std::optional<fs::path> resolveInside(const std::string& folder, const std::string& path) {
    // MHD has decoded the percent escapes once; what is left is taken
    // literally. A NUL, a backslash or a ".." segment is refused outright.
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos ||
        path.find('\\') != std::string::npos)
        return std::nullopt;
    std::size_t start = 1;
    while (start <= path.size()) {
        const std::size_t slash = path.find('/', start);
        const std::string segment =
            path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (segment == "..")
            return std::nullopt;
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    std::error_code error;
    const fs::path target = fs::canonical(fs::path(folder) / path.substr(1), error);
    if (error)
        return std::nullopt;
    const std::string text = target.string();
    // Links are followed, then the result must still lie inside the folder.
    if (text != folder && text.rfind(folder + "/", 0) != 0)
        return std::nullopt;
    return target;
}

MHD_Result serveFolderListing(MHD_Connection* connection, const fs::path& folder,
                              const std::string& urlPath) {
    std::string page = "<html><head><meta charset=\"utf-8\"><title>" + htmlEscape(urlPath) +
                       "</title></head><body><h1>" + htmlEscape(urlPath) + "</h1><ul>\n";
    std::error_code error;
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error))
        names.push_back(entry.path().filename().string() + (entry.is_directory() ? "/" : ""));
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const bool isFolder = name.back() == '/';
        const std::string base = isFolder ? name.substr(0, name.size() - 1) : name;
        page += "<li><a href=\"" + percentEncode(base) + (isFolder ? "/" : "") + "\">" +
                htmlEscape(name) + "</a></li>\n";
    }
    page += "</ul></body></html>\n";
    return answer(connection, MHD_HTTP_OK, page, "text/html");
}

MHD_Result onRequest(void* cls, MHD_Connection* connection, const char* url, const char* method,
                     const char*, const char*, size_t*, void** state) {
    auto* server = static_cast<Server*>(cls);
    // The first call of a request only announces it.
    static int announced;
    if (*state != &announced) {
        *state = &announced;
        return MHD_YES;
    }
    if (std::strcmp(method, "GET") != 0 && std::strcmp(method, "HEAD") != 0)
        return answer(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "Method Not Allowed\n");

    std::string folder;
    std::uint16_t port = 0;
    {
        std::lock_guard lock(g_lock);
        folder = server->folder;
        port = server->port;
    }
    const char* host = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Host");
    const std::string wanted = std::to_string(port);
    if (!host ||
        (std::string(host) != "localhost:" + wanted && std::string(host) != "127.0.0.1:" + wanted))
        return answer(connection, 421, "");

    const std::string path = url ? url : "";
    const std::optional<fs::path> target = resolveInside(folder, path);
    if (!target)
        return answer(connection, MHD_HTTP_NOT_FOUND, "Not Found\n");
    std::error_code error;
    if (fs::is_directory(*target, error)) {
        if (path.back() != '/') {
            // Relative links of the folder's page resolve against "name/".
            MHD_Response* response =
                MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
            (void)MHD_add_response_header(
                response, "Location",
                (percentEncode(path.substr(path.rfind('/') + 1)) + "/").c_str());
            const MHD_Result result =
                MHD_queue_response(connection, MHD_HTTP_MOVED_PERMANENTLY, response);
            MHD_destroy_response(response);
            return result;
        }
        for (const char* index : {"index.html", "index.htm"}) {
            if (fs::is_regular_file(*target / index, error)) {
                const std::optional<fs::path> file = resolveInside(folder, path + index);
                if (!file)
                    return answer(connection, MHD_HTTP_NOT_FOUND, "Not Found\n");
                const int fd = ::open(file->c_str(), O_RDONLY | O_CLOEXEC);
                struct stat info {};
                if (fd < 0 || fstat(fd, &info) != 0) {
                    if (fd >= 0)
                        ::close(fd);
                    return answer(connection, MHD_HTTP_NOT_FOUND, "Not Found\n");
                }
                MHD_Response* response =
                    MHD_create_response_from_fd(static_cast<uint64_t>(info.st_size), fd);
                (void)MHD_add_response_header(response, "Content-Type", "text/html");
                const MHD_Result result = MHD_queue_response(connection, MHD_HTTP_OK, response);
                MHD_destroy_response(response);
                return result;
            }
        }
        return serveFolderListing(connection, *target, path);
    }
    const int fd = ::open(target->c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (fd < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        if (fd >= 0)
            ::close(fd);
        return answer(connection, MHD_HTTP_NOT_FOUND, "Not Found\n");
    }
    // Streamed from the file in chunks; Content-Length always sent.
    MHD_Response* response = MHD_create_response_from_fd(static_cast<uint64_t>(info.st_size), fd);
    if (!response) {
        ::close(fd);
        return MHD_NO;
    }
    (void)MHD_add_response_header(response, "Content-Type", contentTypeFor(target->string()));
    const MHD_Result result = MHD_queue_response(connection, MHD_HTTP_OK, response);
    MHD_destroy_response(response);
    return result;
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
    return MHD_start_daemon(MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_THREAD_PER_CONNECTION, port,
                            nullptr, nullptr, &onRequest, &g_server, MHD_OPTION_SOCK_ADDR,
                            reinterpret_cast<const sockaddr*>(&address),
                            MHD_OPTION_CONNECTION_LIMIT, 32u, MHD_OPTION_CONNECTION_TIMEOUT, 30u,
                            MHD_OPTION_UNESCAPE_CALLBACK, &unescape, nullptr, MHD_OPTION_END);
}

void writeAddress(char* buffer, const std::string& text) {
    const std::size_t n = std::min<std::size_t>(text.size(), 1023);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

} // namespace

extern "C" const char* getLocalPath(const char* current) {
    try {
        if (g_nextAnswer) {
            g_chosen = g_nextAnswer->value_or(std::string());
            g_nextAnswer.reset();
            return g_chosen.c_str();
        }
        if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
            g_chosen.clear();
            return g_chosen.c_str();
        }
        g_chosen = QFileDialog::getExistingDirectory(nullptr, "Local Check",
                                                     QString::fromUtf8(current ? current : ""))
                       .toStdString();
    } catch (...) {
        g_chosen.clear();
    }
    return g_chosen.c_str();
}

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
        std::lock_guard lock(g_lock);
        if (!g_server.daemon) {
            for (std::uint16_t port = DOVREL_DEFAULT_PORT; port < DOVREL_DEFAULT_PORT + 100;
                 ++port) {
                g_server.port = port;
                if ((g_server.daemon = listenOn(port)))
                    break;
            }
        }
        if (!g_server.daemon) {
            buffer[0] = '\0';
            return buffer;
        }
        g_server.folder = folder.string();
        writeAddress(buffer, "http://localhost:" + std::to_string(g_server.port) + "/");
    } catch (...) {
        buffer[0] = '\0';
    }
    return buffer;
}

extern "C" void stopWebserver(void) {
    MHD_Daemon* daemon = nullptr;
    {
        std::lock_guard lock(g_lock);
        daemon = g_server.daemon;
        g_server.daemon = nullptr;
    }
    if (daemon)
        MHD_stop_daemon(daemon);
}

extern "C" void dovrelSetNextLocalPath(const char* folder) {
    if (folder)
        g_nextAnswer = std::optional<std::string>(folder);
    else
        g_nextAnswer = std::optional<std::string>();
}
