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
void SplitSmtpServer(const std::string& setting, std::string& host, long& port);

class TfrmNotifer : public QDialog {
    Q_OBJECT
public:
    explicit TfrmNotifer(QWidget* parent = nullptr);

    void ConfigureSmtp(const std::string& server, long port, bool login,
                       const std::string& username, const std::string& password,
                       const std::string& from, const std::string& to);
    // Mails the report file with the "report.jpg" of its folder inline, to
    // the settings of Config. A failure to connect, log in or send shows the
    // one warning; returns true when the mail was sent. Throws
    // std::runtime_error when the report file cannot be read.
    bool SendReport(const std::string& fileName);

    // Every text lblStatus has shown, in order (for tests).
    const std::vector<std::string>& StatusHistory() const { return m_history; }
    int Progress() const;

    void smtpConnected();
    void smtpStatus(const std::string& text);
    void smtpWorkBegin();
    void smtpWorkEnd();
    void smtpDisconnected();
    void SetProgress(int percent);

private:
    void SetStatus(const std::string& text);

    QLabel* lblStatus;
    QProgressBar* prograssbar;
    std::string m_server;
    long m_port = 25;
    bool m_login = false;
    std::string m_username;
    std::string m_password;
    std::string FMailFrom;
    std::string FMailTo;
    std::vector<std::string> m_history;
};

} // namespace ypk
