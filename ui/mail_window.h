#pragma once

// The small window that shows a report mail being sent: the server's
// replies and a progress bar. GUI thread only.

#include <functional>
#include <string>
#include <vector>

#include <QDialog>

#include "report/report_mailer.h"

class QLabel;
class QProgressBar;

namespace ypk {

class MailWindow : public QDialog {
    Q_OBJECT
public:
    explicit MailWindow(QWidget* parent = nullptr);

    // Mails the report, showing the server's replies and the progress
    // meanwhile; the caller tells the outcome.
    Result<> send(const MailServer& server, const ReportMail& mail);
    // Makes the mail of report and sends it so.
    Result<> send(const MailServer& server, const CheckReport& report, bool withChanges);

    // Every text the status line has shown, in order (for tests).
    const std::vector<std::string>& statusHistory() const { return m_history; }
    int progress() const;

private:
    // Shows the window while sending runs, telling its steps.
    Result<>
    showWhile(const std::function<Result<>(const MailProgress&, bool* connected)>& sending);
    void setStatus(const std::string& text);
    void setProgress(int percent);

    QLabel* m_status;
    QProgressBar* m_progressBar;
    std::vector<std::string> m_history;
};

} // namespace ypk
