#pragma once

// Mailing the report over SMTP (libcurl): a plain-text summary and the HTML
// page with its chart, told step by step to whoever shows the progress. No window. GUI
// thread only (it blocks until the mail is sent or has failed).

#include <functional>
#include <string>

#include "engine/result.h"

namespace ypk {

struct Settings;
struct CheckReport;

inline constexpr const char* ReportSubject = "Result of Website Checking(By YPK)";
inline constexpr const char* TestMailSubject = "Test mail of Zelmo Website Monitor";
inline constexpr const char* SmtpFailure = "Cannot connect to SMTP Server, please try later.";
// How the failure of a server that was reached and refused the mail begins;
// its reply and the server follow ("550 5.7.1 Relaying denied (host:25)").
inline constexpr const char* SmtpRefusal = "The SMTP server refused the mail: ";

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
    // Automatic: TLS on port 465, else STARTTLS when the server offers it.
    enum class Security { Automatic, None, StartTls, Tls };
    Security security = Security::Automatic;
};

// One report mail: a plain-text summary first, then the HTML page with its
// chart as a related part.
struct ReportMail {
    std::string subject = ReportSubject;
    std::string plainText;
    std::string html;      // refers to the chart as "cid:chart.jpg@ypk"
    std::string chartFile; // the JPEG on disk
};

// The mail of a report: its subject (with the changes' counts when
// withChanges), its texts, and its chart written into folder. Fails with
// the reason.
Result<ReportMail> makeReportMail(const CheckReport& report, bool withChanges,
                                  const std::string& folder);

// The mail server of the settings.
MailServer mailServerFrom(const Settings& settings);

// What the sending tells while it runs, each on the calling thread.
struct MailProgress {
    std::function<void()> connected;                    // the connection stands
    std::function<void(const std::string&)> serverSaid; // each reply of the server
    std::function<void()> sendingStarted;               // the first bytes of the message go out
    std::function<void(int)> percent;                   // 0 to 99 while sending
};

// Makes the mail of report in a folder of its own and sends it as
// sendReportMail does.
Result<> mailReport(const MailServer& server, const CheckReport& report, bool withChanges,
                    const MailProgress& progress, bool* connected = nullptr);

// Mails the report: multipart/alternative of the plain text and of a
// multipart/related of the HTML and its chart, with Date and Message-ID.
// *connected tells whether a connection had stood (it is closed on return).
// Fails with SmtpFailure and the server ("... (host:port)") when no
// connection, login or delivery worked, or with why the chart cannot be read
// (nothing was tried then).
Result<> sendReportMail(const MailServer& server, const ReportMail& mail,
                        const MailProgress& progress, bool* connected = nullptr);

// Sends a short plain test mail with the server's settings. Fails with
// SmtpFailure, the server and what went wrong.
Result<> sendTestMail(const MailServer& server);

} // namespace ypk
