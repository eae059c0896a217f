#pragma once

// Mailing the report over SMTP (libcurl): the HTML page with the chart
// inline, told step by step to whoever shows the progress. No window. GUI
// thread only (it blocks until the mail is sent or has failed).

#include <functional>
#include <string>

namespace ypk {

struct Settings;

inline constexpr const char* ReportSubject = "Result of Website Checking(By YPK)";
inline constexpr const char* SmtpFailure = "Cannot connect to SMTP Server, please try later.";

// "host" or "host:port" as the SMTP setting holds it; the port is 25 unless given.
void splitSmtpServer(const std::string& setting, std::string& host, long& port);

// Where and as whom the mail goes.
struct MailServer {
    std::string host;
    long port = 25;
    bool login = false; // AUTH LOGIN with username and password
    std::string username;
    std::string password;
    std::string from;
    std::string to;
    std::string subject = ReportSubject;
};

// The mail server of the settings.
MailServer mailServerFrom(const Settings& settings);

// What the sending tells while it runs, each on the calling thread.
struct MailProgress {
    std::function<void()> connected;                    // the connection stands
    std::function<void(const std::string&)> serverSaid; // each reply of the server
    std::function<void()> sendingStarted;               // the first bytes of the message go out
    std::function<void(int)> percent;                   // 0 to 99 while sending
};

enum class MailResult {
    Sent,
    Failed,     // no connection, refused login, or the server did not take it
    Unreadable, // the report file cannot be read; nothing was tried
};

// Mails the report file fileName with the "report.jpg" of its folder inline.
// *connected tells whether a connection had stood (it is closed on return).
MailResult sendReportMail(const MailServer& server, const std::string& fileName,
                          const MailProgress& progress, bool* connected = nullptr);

} // namespace ypk
