#include "report/report_mailer.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

#include <curl/curl.h>

#include <QDateTime>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QVBoxLayout>

#include "engine/http_client.h"
#include "engine/url_node.h"
#include "settings/settings.h"
#include "ui/message_boxes.h"

namespace ypk {

namespace {

namespace fs = std::filesystem;

using CurlPtr = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using MimePtr = std::unique_ptr<curl_mime, decltype(&curl_mime_free)>;
using ListPtr = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

// What the transfer tells the window while it runs.
struct SendState {
    MailWindow* window;
    bool connected = false;
    bool sending = false;
    curl_off_t estimate = 0; // bytes the message will take on the wire
};

int OnDebug(CURL*, curl_infotype type, char* data, size_t size, void* user) {
    auto* state = static_cast<SendState*>(user);
    const std::string text(data, size);
    switch (type) {
    case CURLINFO_TEXT:
        if (!state->connected && text.rfind("Connected to", 0) == 0) {
            state->connected = true;
            state->window->smtpConnected();
        }
        break;
    case CURLINFO_HEADER_IN:
        // The server's replies; what we send (the login among it) is never shown.
        state->window->smtpStatus(trimText(text));
        break;
    case CURLINFO_DATA_OUT:
        if (!state->sending) {
            state->sending = true;
            state->window->smtpWorkBegin();
        }
        break;
    default:
        break;
    }
    return 0;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t total, curl_off_t now) {
    auto* state = static_cast<SendState*>(user);
    // A MIME upload has no announced size: estimate it from its parts.
    const curl_off_t size = total > 0 ? total : state->estimate;
    if (size > 0 && now > 0)
        state->window->setProgress(static_cast<int>(std::min<curl_off_t>(99, now * 100 / size)));
    return 0;
}

// The report's text: lines joined by CR LF, trimmed as a whole, each line
// ended by CR LF again.
std::string ReportText(const std::string& fileName) {
    std::ifstream in(fileName, std::ios::binary);
    if (!in)
        throw std::runtime_error("Cannot open file \"" + fileName + "\"");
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

std::string MailDate() {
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

MailWindow::MailWindow(QWidget* parent) : QDialog(parent) {
    setObjectName("frmNotifer");
    setWindowTitle("Send Notify Email");
    setModal(false);
    m_status = new QLabel(this);
    m_status->setObjectName("lblStatus");
    m_progressBar = new QProgressBar(this);
    m_progressBar->setObjectName("prograssbar");
    m_progressBar->setRange(0, 100);
    m_progressBar->setValue(0);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_status);
    layout->addWidget(m_progressBar);
    resize(405, 82);
}

void MailWindow::configureSmtp(const std::string& server, long port, bool login,
                               const std::string& username, const std::string& password,
                               const std::string& from, const std::string& to) {
    m_server = server;
    m_port = port;
    m_login = login;
    m_username = username;
    m_password = password;
    m_mailFrom = from;
    m_mailTo = to;
}

void MailWindow::setStatus(const std::string& text) {
    m_history.push_back(text);
    m_status->setText(QString::fromStdString(text));
    // The GUI thread is busy with the transfer: paint at once.
    m_status->repaint();
}

void MailWindow::smtpConnected() {
    setStatus("Connected!");
}
void MailWindow::smtpStatus(const std::string& text) {
    setStatus(text);
}
void MailWindow::smtpWorkBegin() {
    setStatus("Begin sending mail...");
}
void MailWindow::smtpWorkEnd() {
    setStatus("Finished...");
    close();
}
void MailWindow::smtpDisconnected() {
    setStatus("Disconnected!");
}

void MailWindow::setProgress(int percent) {
    m_progressBar->setValue(std::clamp(percent, 0, 100));
    m_progressBar->repaint();
}

int MailWindow::progress() const {
    return m_progressBar->value();
}

bool MailWindow::sendReport(const std::string& fileName) {
    httpGlobalInit();
    std::string host;
    long port = 25;
    splitSmtpServer(appSettings.smtp, host, port);
    configureSmtp(host, port, appSettings.needAuth, appSettings.username, appSettings.password,
                  appSettings.emailFrom, appSettings.emailTo);

    // A report that cannot be read goes on to the caller.
    const std::string html = ReportText(fileName);
    const std::string picture =
        (fs::absolute(fs::path(fileName)).parent_path() / "report.jpg").string();

    CurlPtr curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl)
        throw std::runtime_error("libcurl could not start");
    MimePtr mime(curl_mime_init(curl.get()), &curl_mime_free);

    // multipart/mixed: a multipart/alternative of the HTML and an empty
    // plain text, then the picture inline.
    curl_mime* alternative = curl_mime_init(curl.get());
    curl_mimepart* htmlPart = curl_mime_addpart(alternative);
    (void)curl_mime_data(htmlPart, html.data(), html.size());
    (void)curl_mime_type(htmlPart, "text/html");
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
    for (const std::string& line :
         {"From: " + m_mailFrom, "To: " + m_mailTo, std::string("Subject: ") + ReportSubject,
          "Date: " + MailDate()})
        headers.reset(curl_slist_append(headers.release(), line.c_str()));
    ListPtr recipients(curl_slist_append(nullptr, ("<" + m_mailTo + ">").c_str()),
                       &curl_slist_free_all);

    const std::string url = "smtp://" + m_server + ":" + std::to_string(m_port);
    const std::string from = "<" + m_mailFrom + ">";
    SendState state{this};
    std::error_code sizeError;
    const auto pictureSize = fs::file_size(picture, sizeError);
    // Quoted-printable grows text a little, base64 by a third.
    state.estimate = static_cast<curl_off_t>(html.size() * 11 / 10 +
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
    if (m_login) {
        (void)curl_easy_setopt(easy, CURLOPT_USERNAME, m_username.c_str());
        (void)curl_easy_setopt(easy, CURLOPT_PASSWORD, m_password.c_str());
        (void)curl_easy_setopt(easy, CURLOPT_LOGIN_OPTIONS, "AUTH=LOGIN");
    }
    // Bounded, so that a server that stops answering cannot hold the program.
    (void)curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, 30L);
    (void)curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    (void)curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, 60L);
    (void)curl_easy_setopt(easy, CURLOPT_VERBOSE, 1L);
    (void)curl_easy_setopt(easy, CURLOPT_DEBUGFUNCTION, &OnDebug);
    (void)curl_easy_setopt(easy, CURLOPT_DEBUGDATA, &state);
    (void)curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    (void)curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &OnProgress);
    (void)curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &state);

    show();
    const CURLcode result = curl_easy_perform(easy);
    const bool sent = result == CURLE_OK;
    if (sent) {
        setProgress(100);
        smtpWorkEnd();
    } else
        close();
    // The connection is closed (QUIT) when the handle goes.
    curl.reset();
    if (state.connected)
        smtpDisconnected();
    if (!sent)
        showWarning(SmtpFailure);
    if (isVisible())
        close();
    return sent;
}

} // namespace ypk
