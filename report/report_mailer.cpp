#include "report/report_mailer.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>

#include <curl/curl.h>

#include <QDateTime>
#include <QTemporaryDir>
#include <QUuid>

#include "engine/curl_options.h"
#include "engine/http_client.h"
#include "engine/text.h"
#include "report/check_report.h"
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
    std::string refusal;     // the last reply that said no (4xx, 5xx)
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
        if (!text.empty() && (text.front() == '4' || text.front() == '5'))
            state->refusal = trimText(text);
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

// SmtpFailure with the server: "... (host:port)".
std::string smtpFailureAt(const MailServer& server) {
    return std::string(SmtpFailure) + " (" + server.host + ":" + std::to_string(server.port) + ")";
}

// Sends a message with the server's headers, security and login; on failure
// *detail (when given) says what libcurl met.
Result<> transmit(const MailServer& server, const std::string& subject, CurlPtr curl, MimePtr mime,
                  curl_off_t estimate, const MailProgress& progress, bool* connected,
                  std::string* detail = nullptr);

// Lines ended by CR LF, as a mail's text parts want them.
std::string withCrLf(const std::string& text) {
    std::string out;
    out.reserve(text.size() + text.size() / 40);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
            out += '\r';
        out += text[i];
    }
    return out;
}

// "<unique@domain>" with the domain of the sender's address.
std::string messageId(const std::string& from) {
    const std::size_t at = from.rfind('@');
    std::string domain = at == std::string::npos ? std::string("ypk.invalid") : from.substr(at + 1);
    std::erase_if(domain, [](char c) { return c == '>' || c == '<' || c <= ' '; });
    if (domain.empty())
        domain = "ypk.invalid";
    return "<" + QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString() + "@" + domain +
           ">";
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
    if (settings.smtpPort > 0)
        server.port = settings.smtpPort;
    const std::string security = lowerAscii(trimText(settings.smtpSecurity));
    server.security = security == "none"       ? MailServer::Security::None
                      : security == "starttls" ? MailServer::Security::StartTls
                      : security == "tls"      ? MailServer::Security::Tls
                                               : MailServer::Security::Automatic;
    server.login = settings.needAuth;
    server.username = settings.username;
    server.password = settings.password;
    server.from = settings.emailFrom;
    server.to = settings.emailTo;
    return server;
}

Result<ReportMail> makeReportMail(const CheckReport& report, bool withChanges,
                                  const std::string& folder) {
    const std::string page = (fs::path(folder) / "report.htm").string();
    if (Result<> saved = saveReport(report, page, true); !saved)
        return failure(saved.error());
    ReportMail mail;
    std::ifstream in(page, std::ios::binary);
    mail.html.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    mail.chartFile = chartFileFor(page);
    mail.plainText = reportPlainText(report);
    mail.subject = reportMailSubject(report, withChanges);
    return mail;
}

Result<> mailReport(const MailServer& server, const CheckReport& report, bool withChanges,
                    const MailProgress& progress, bool* connected) {
    QTemporaryDir folder;
    if (!folder.isValid())
        return failure("no temporary folder for the mail");
    Result<ReportMail> mail = makeReportMail(report, withChanges, folder.path().toStdString());
    if (!mail)
        return failure(mail.error());
    return sendReportMail(server, *mail, progress, connected);
}

Result<> sendReportMail(const MailServer& server, const ReportMail& mail,
                        const MailProgress& progress, bool* connected) {
    if (connected)
        *connected = false;
    httpGlobalInit();
    std::error_code sizeError;
    const auto pictureSize = fs::file_size(mail.chartFile, sizeError);
    if (sizeError)
        return failure("Cannot read the chart " + mail.chartFile);
    const std::string html = withCrLf(mail.html);
    const std::string plain = withCrLf(mail.plainText);

    CurlPtr curl(curl_easy_init(), &curl_easy_cleanup);
    const std::string where = smtpFailureAt(server);
    if (!curl)
        return failure(where);
    MimePtr mime(curl_mime_init(curl.get()), &curl_mime_free);

    // multipart/mixed holding one multipart/alternative: the plain text
    // first, for clients that show text only, then the HTML page related to
    // its chart. Each inner part is owned by the part it is attached to.
    curl_mime* alternative = curl_mime_init(curl.get());
    curl_mimepart* plainPart = curl_mime_addpart(alternative);
    (void)curl_mime_data(plainPart, plain.data(), plain.size());
    (void)curl_mime_type(plainPart, "text/plain; charset=utf-8");
    (void)curl_mime_encoder(plainPart, "quoted-printable");

    curl_mime* related = curl_mime_init(curl.get());
    curl_mimepart* htmlPart = curl_mime_addpart(related);
    (void)curl_mime_data(htmlPart, html.data(), html.size());
    (void)curl_mime_type(htmlPart, "text/html; charset=utf-8");
    (void)curl_mime_encoder(htmlPart, "quoted-printable");
    curl_mimepart* image = curl_mime_addpart(related);
    (void)curl_mime_filedata(image, mail.chartFile.c_str());
    (void)curl_mime_filename(image, nullptr);
    (void)curl_mime_type(image, "image/jpeg; name=\"chart.jpg\"");
    (void)curl_mime_encoder(image, "base64");
    curl_slist* imageHeaders = nullptr;
    imageHeaders =
        curl_slist_append(imageHeaders, "Content-Disposition: inline; filename=\"chart.jpg\"");
    imageHeaders =
        curl_slist_append(imageHeaders, (std::string("Content-ID: <") + MailChartId + ">").c_str());
    (void)curl_mime_headers(image, imageHeaders, 1);
    curl_mimepart* relatedPart = curl_mime_addpart(alternative);
    (void)curl_mime_subparts(relatedPart, related);
    (void)curl_mime_type(relatedPart, "multipart/related; type=\"text/html\"");

    curl_mimepart* textParts = curl_mime_addpart(mime.get());
    (void)curl_mime_subparts(textParts, alternative);
    (void)curl_mime_type(textParts, "multipart/alternative");

    // Quoted-printable grows text a little, base64 by a third.
    const auto estimate = static_cast<curl_off_t>((html.size() + plain.size()) * 11 / 10 +
                                                  pictureSize * 4 / 3 + 1024);
    return transmit(server, mail.subject, std::move(curl), std::move(mime), estimate, progress,
                    connected);
}

namespace {

Result<> transmit(const MailServer& server, const std::string& subject, CurlPtr curl, MimePtr mime,
                  curl_off_t estimate, const MailProgress& progress, bool* connected,
                  std::string* detail) {
    const std::string where = smtpFailureAt(server);
    ListPtr headers(nullptr, &curl_slist_free_all);
    for (const std::string& line :
         {"From: " + server.from, "To: " + server.to, "Subject: " + subject, "Date: " + mailDate(),
          "Message-ID: " + messageId(server.from)})
        headers.reset(curl_slist_append(headers.release(), line.c_str()));
    ListPtr recipients(curl_slist_append(nullptr, ("<" + server.to + ">").c_str()),
                       &curl_slist_free_all);

    // Automatic: port 465 speaks TLS from the start (RFC 8314) and the
    // server must prove who it is; elsewhere STARTTLS is used when offered,
    // as mail servers do between themselves (RFC 7435): encrypted even when
    // the certificate cannot be checked, so the mail never fares worse than
    // plain SMTP. A chosen STARTTLS or TLS is required and checked.
    using Security = MailServer::Security;
    const bool implicitTls = server.security == Security::Tls ||
                             (server.security == Security::Automatic && server.port == 465);
    const std::string url =
        (implicitTls ? "smtps://" : "smtp://") + server.host + ":" + std::to_string(server.port);
    const std::string from = "<" + server.from + ">";
    SendState state{&progress};
    state.estimate = estimate;
    char errorText[CURL_ERROR_SIZE] = {};
    CURL* easy = curl.get();
    CurlOptions options(easy);
    options.set(CURLOPT_URL, url.c_str());
    options.set(CURLOPT_NOSIGNAL, 1L);
    options.set(CURLOPT_ERRORBUFFER, errorText);
    options.set(CURLOPT_MAIL_FROM, from.c_str());
    options.set(CURLOPT_MAIL_RCPT, recipients.get());
    options.set(CURLOPT_HTTPHEADER, headers.get());
    options.set(CURLOPT_MIMEPOST, mime.get());
    switch (server.security) {
    case Security::Automatic:
        // STARTTLS whenever the server offers it, so a login is not sent in
        // the clear where it need not be (RFC 3207).
        options.set(CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_TRY));
        if (!implicitTls) {
            options.set(CURLOPT_SSL_VERIFYPEER, 0L);
            options.set(CURLOPT_SSL_VERIFYHOST, 0L);
        }
        break;
    case Security::None:
        options.set(CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_NONE));
        break;
    case Security::StartTls:
    case Security::Tls:
        options.set(CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
        break;
    }
    if (server.login) {
        options.set(CURLOPT_USERNAME, server.username.c_str());
        options.set(CURLOPT_PASSWORD, server.password.c_str());
        options.set(CURLOPT_LOGIN_OPTIONS, "AUTH=LOGIN");
    }
    // Bounded, so that a server that stops answering cannot hold the program.
    options.set(CURLOPT_CONNECTTIMEOUT, 30L);
    options.set(CURLOPT_LOW_SPEED_LIMIT, 1L);
    options.set(CURLOPT_LOW_SPEED_TIME, 60L);
    options.set(CURLOPT_VERBOSE, 1L);
    options.set(CURLOPT_DEBUGFUNCTION, &onDebug);
    options.set(CURLOPT_DEBUGDATA, &state);
    options.set(CURLOPT_NOPROGRESS, 0L);
    options.set(CURLOPT_XFERINFOFUNCTION, &onProgress);
    options.set(CURLOPT_XFERINFODATA, &state);

    if (!options.ok())
        return failure(where); // sent without all its options, it could leak the login
    const CURLcode result = curl_easy_perform(easy);
    // The connection is closed (QUIT) when the handle goes.
    curl.reset();
    if (connected)
        *connected = state.connected;
    if (result != CURLE_OK) {
        if (detail)
            *detail = errorText[0] ? errorText : curl_easy_strerror(result);
        // A server that was reached and said no is told with its words.
        if (state.connected && !state.refusal.empty())
            return failure(std::string(SmtpRefusal) + state.refusal + " (" + server.host + ":" +
                           std::to_string(server.port) + ")");
        return failure(where);
    }
    return done();
}

} // namespace

Result<> sendTestMail(const MailServer& server) {
    httpGlobalInit();
    CurlPtr curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl)
        return failure(std::string(SmtpFailure));
    MimePtr mime(curl_mime_init(curl.get()), &curl_mime_free);
    const std::string text = withCrLf(
        "This is a test mail of Zelmo Website Monitor.\n\nReports of checks will reach this "
        "address in the same way.\n");
    curl_mimepart* part = curl_mime_addpart(mime.get());
    (void)curl_mime_data(part, text.data(), text.size());
    (void)curl_mime_type(part, "text/plain; charset=utf-8");
    std::string detail;
    const Result<> sent =
        transmit(server, TestMailSubject, std::move(curl), std::move(mime),
                 static_cast<curl_off_t>(text.size()), MailProgress{}, nullptr, &detail);
    if (!sent && !detail.empty()) {
        std::string why = sent.error();
        why.append(": ").append(detail);
        return failure(why);
    }
    return sent;
}

} // namespace ypk
