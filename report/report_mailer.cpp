#include "report/report_mailer.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>

#include <curl/curl.h>

#include <QDateTime>

#include "engine/http_client.h"
#include "engine/text.h"
#include "settings/settings.h"

namespace ypk {

namespace {

namespace fs = std::filesystem;

using CurlPtr = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using MimePtr = std::unique_ptr<curl_mime, decltype(&curl_mime_free)>;
using ListPtr = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

// What the transfer tells the caller while it runs.
struct SendState {
    const MailProgress* progress;
    bool connected = false;
    bool sending = false;
    curl_off_t estimate = 0; // bytes the message will take on the wire
};

int onDebug(CURL*, curl_infotype type, char* data, size_t size, void* user) {
    auto* state = static_cast<SendState*>(user);
    const std::string text(data, size);
    switch (type) {
    case CURLINFO_TEXT:
        if (!state->connected && text.rfind("Connected to", 0) == 0) {
            state->connected = true;
            if (state->progress->connected)
                state->progress->connected();
        }
        break;
    case CURLINFO_HEADER_IN:
        // The server's replies; what we send (the login among it) is never shown.
        if (state->progress->serverSaid)
            state->progress->serverSaid(trimText(text));
        break;
    case CURLINFO_DATA_OUT:
        if (!state->sending) {
            state->sending = true;
            if (state->progress->sendingStarted)
                state->progress->sendingStarted();
        }
        break;
    default:
        break;
    }
    return 0;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t total, curl_off_t now) {
    auto* state = static_cast<SendState*>(user);
    // A MIME upload has no announced size: estimate it from its parts.
    const curl_off_t size = total > 0 ? total : state->estimate;
    if (size > 0 && now > 0 && state->progress->percent)
        state->progress->percent(static_cast<int>(std::min<curl_off_t>(99, now * 100 / size)));
    return 0;
}

// The report's text: lines joined by CR LF, trimmed as a whole, each line
// ended by CR LF again. Nothing when the file cannot be read.
std::optional<std::string> reportText(const std::string& fileName) {
    std::ifstream in(fileName, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string joined;
    std::size_t start = 0;
    while (start < raw.size()) {
        std::size_t end = raw.find_first_of("\r\n", start);
        if (end == std::string::npos)
            end = raw.size();
        joined += raw.substr(start, end - start) + "\r\n";
        start = end;
        if (start < raw.size() && raw[start] == '\r')
            ++start;
        if (start < raw.size() && raw[start] == '\n')
            ++start;
    }
    return trimText(joined) + "\r\n";
}

std::string mailDate() {
    // RFC 5322 section 3.3 date-time.
    return QDateTime::currentDateTime().toString(Qt::RFC2822Date).toStdString();
}

} // namespace

void splitSmtpServer(const std::string& setting, std::string& host, long& port) {
    host = trimText(setting);
    port = 25;
    const std::size_t colon = host.rfind(':');
    if (colon == std::string::npos || host.find(':') != colon)
        return; // no port, or an IPv6 address without one
    const std::string digits = host.substr(colon + 1);
    if (digits.empty() || digits.size() > 5 ||
        digits.find_first_not_of("0123456789") != std::string::npos)
        return;
    port = std::stol(digits);
    host.erase(colon);
}

MailServer mailServerFrom(const Settings& settings) {
    MailServer server;
    splitSmtpServer(settings.smtp, server.host, server.port);
    server.login = settings.needAuth;
    server.username = settings.username;
    server.password = settings.password;
    server.from = settings.emailFrom;
    server.to = settings.emailTo;
    return server;
}

MailResult sendReportMail(const MailServer& server, const std::string& fileName,
                          const MailProgress& progress, bool* connected) {
    if (connected)
        *connected = false;
    httpGlobalInit();
    const std::optional<std::string> html = reportText(fileName);
    if (!html)
        return MailResult::Unreadable;
    const std::string picture =
        (fs::absolute(fs::path(fileName)).parent_path() / "report.jpg").string();

    CurlPtr curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl)
        return MailResult::Failed;
    MimePtr mime(curl_mime_init(curl.get()), &curl_mime_free);

    // multipart/mixed: a multipart/alternative of the HTML and an empty
    // plain text, then the picture inline.
    curl_mime* alternative = curl_mime_init(curl.get());
    curl_mimepart* htmlPart = curl_mime_addpart(alternative);
    (void)curl_mime_data(htmlPart, html->data(), html->size());
    (void)curl_mime_type(htmlPart, "text/html; charset=utf-8");
    (void)curl_mime_encoder(htmlPart, "quoted-printable");
    curl_mimepart* plainPart = curl_mime_addpart(alternative);
    (void)curl_mime_data(plainPart, "", 0);
    (void)curl_mime_type(plainPart, "text/plain");
    (void)curl_mime_encoder(plainPart, "quoted-printable");
    curl_mimepart* textParts = curl_mime_addpart(mime.get());
    (void)curl_mime_subparts(textParts, alternative); // the part owns it now
    (void)curl_mime_type(textParts, "multipart/alternative");

    curl_mimepart* image = curl_mime_addpart(mime.get());
    (void)curl_mime_filedata(image, picture.c_str());
    (void)curl_mime_filename(image, nullptr);
    (void)curl_mime_type(image, "image/jpeg; name=\"report.jpg\"");
    (void)curl_mime_encoder(image, "base64");
    curl_slist* imageHeaders = nullptr;
    imageHeaders =
        curl_slist_append(imageHeaders, "Content-Disposition: inline; filename=\"report.jpg\"");
    imageHeaders = curl_slist_append(imageHeaders, "content-id: report.jpg");
    (void)curl_mime_headers(image, imageHeaders, 1);

    ListPtr headers(nullptr, &curl_slist_free_all);
    for (const std::string& line : {"From: " + server.from, "To: " + server.to,
                                    "Subject: " + server.subject, "Date: " + mailDate()})
        headers.reset(curl_slist_append(headers.release(), line.c_str()));
    ListPtr recipients(curl_slist_append(nullptr, ("<" + server.to + ">").c_str()),
                       &curl_slist_free_all);

    // Port 465 speaks TLS from the start (RFC 8314): the server must prove
    // who it is. Elsewhere STARTTLS is used when offered, as mail servers do
    // between themselves (RFC 7435): encrypted even when the certificate
    // cannot be checked, so the mail never fares worse than plain SMTP.
    const bool implicitTls = server.port == 465;
    const std::string url =
        (implicitTls ? "smtps://" : "smtp://") + server.host + ":" + std::to_string(server.port);
    const std::string from = "<" + server.from + ">";
    SendState state{&progress};
    std::error_code sizeError;
    const auto pictureSize = fs::file_size(picture, sizeError);
    // Quoted-printable grows text a little, base64 by a third.
    state.estimate = static_cast<curl_off_t>(html->size() * 11 / 10 +
                                             (sizeError ? 0 : pictureSize * 4 / 3) + 1024);
    CURL* easy = curl.get();
    (void)curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    (void)curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    (void)curl_easy_setopt(easy, CURLOPT_MAIL_FROM, from.c_str());
    (void)curl_easy_setopt(easy, CURLOPT_MAIL_RCPT, recipients.get());
    (void)curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
    (void)curl_easy_setopt(easy, CURLOPT_MIMEPOST, mime.get());
    // STARTTLS whenever the server offers it, so a login is not sent in the
    // clear where it need not be (RFC 3207).
    (void)curl_easy_setopt(easy, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_TRY));
    if (!implicitTls) {
        (void)curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 0L);
        (void)curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 0L);
    }
    if (server.login) {
        (void)curl_easy_setopt(easy, CURLOPT_USERNAME, server.username.c_str());
        (void)curl_easy_setopt(easy, CURLOPT_PASSWORD, server.password.c_str());
        (void)curl_easy_setopt(easy, CURLOPT_LOGIN_OPTIONS, "AUTH=LOGIN");
    }
    // Bounded, so that a server that stops answering cannot hold the program.
    (void)curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, 30L);
    (void)curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    (void)curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, 60L);
    (void)curl_easy_setopt(easy, CURLOPT_VERBOSE, 1L);
    (void)curl_easy_setopt(easy, CURLOPT_DEBUGFUNCTION, &onDebug);
    (void)curl_easy_setopt(easy, CURLOPT_DEBUGDATA, &state);
    (void)curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    (void)curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &onProgress);
    (void)curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &state);

    const CURLcode result = curl_easy_perform(easy);
    // The connection is closed (QUIT) when the handle goes.
    curl.reset();
    if (connected)
        *connected = state.connected;
    return result == CURLE_OK ? MailResult::Sent : MailResult::Failed;
}

} // namespace ypk
