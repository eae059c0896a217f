#pragma once

// The mail notifier: sends the mail copy of the report over SMTP with the
// chart inline, showing the progress in a small window. GUI thread only.

#include <string>
#include <vector>

#include <QDialog>

class QLabel;
class QProgressBar;

namespace ypk {

inline constexpr const char* ReportSubject = "Result of Website Checking(By YPK)";
inline constexpr const char* SmtpFailure = "Cannot connect to SMTP Server, please try later.";

// "host" or "host:port" as the SMTP setting holds it; the port is 25 unless given.
void splitSmtpServer(const std::string& setting, std::string& host, long& port);

class MailWindow : public QDialog {
    Q_OBJECT
public:
    explicit MailWindow(QWidget* parent = nullptr);

    void configureSmtp(const std::string& server, long port, bool login,
                       const std::string& username, const std::string& password,
                       const std::string& from, const std::string& to);
    // Mails the report file with the "report.jpg" of its folder inline, to
    // the settings of Config. A failure to connect, log in or send shows the
    // one warning; returns true when the mail was sent. Throws
    // std::runtime_error when the report file cannot be read.
    bool sendReport(const std::string& fileName);

    // Every text m_status has shown, in order (for tests).
    const std::vector<std::string>& statusHistory() const { return m_history; }
    int progress() const;

    void smtpConnected();
    void smtpStatus(const std::string& text);
    void smtpWorkBegin();
    void smtpWorkEnd();
    void smtpDisconnected();
    void setProgress(int percent);

private:
    void setStatus(const std::string& text);

    QLabel* m_status;
    QProgressBar* m_progressBar;
    std::string m_server;
    long m_port = 25;
    bool m_login = false;
    std::string m_username;
    std::string m_password;
    std::string m_mailFrom;
    std::string m_mailTo;
    std::vector<std::string> m_history;
};

} // namespace ypk
