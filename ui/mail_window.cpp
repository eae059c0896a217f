/*
 * Shows the steps of one mail while it is sent on the calling thread. Both send methods hand
 * showWhile a function that does the transfer; showWhile gives it callbacks that write to the
 * label and the bar. Since no event loop runs in between, each change is painted at once.
 */
#include "ui/mail_window.h"

#include <algorithm>

#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include "report/report_mailer.h"

namespace ypk {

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

void MailWindow::setStatus(const std::string& text) {
    m_history.push_back(text);
    m_status->setText(QString::fromStdString(text));
    // The GUI thread is busy with the transfer: paint at once.
    m_status->repaint();
}

// Values outside 0 to 100 are clamped, as QProgressBar ignores a value out of its range: 120 shows
// as 100.
void MailWindow::setProgress(int percent) {
    m_progressBar->setValue(std::clamp(percent, 0, 100));
    m_progressBar->repaint();
}

int MailWindow::progress() const {
    return m_progressBar->value();
}

Result<> MailWindow::send(const MailServer& server, const CheckReport& report, bool withChanges) {
    return showWhile([&](const MailProgress& steps, bool* connected) {
        return mailReport(server, report, withChanges, steps, connected);
    });
}

Result<> MailWindow::send(const MailServer& server, const ReportMail& mail) {
    return showWhile([&](const MailProgress& steps, bool* connected) {
        return sendReportMail(server, mail, steps, connected);
    });
}

Result<> MailWindow::showWhile(
    const std::function<Result<>(const MailProgress&, bool* connected)>& sending) {
    MailProgress steps;
    steps.connected = [this] { setStatus("Connected!"); };
    steps.serverSaid = [this](const std::string& reply) { setStatus(reply); };
    steps.sendingStarted = [this] { setStatus("Begin sending mail..."); };
    steps.percent = [this](int percent) { setProgress(percent); };

    show();
    // Set by the sending function, so that a mail that failed after connecting still gets its
    // "Disconnected!" at the end, and one that never connected does not.
    bool connected = false;
    Result<> result = sending(steps, &connected);
    // After a failure the bar stays where the transfer left it, and the error goes to the caller
    // in the result.
    if (result) {
        setProgress(100);
        setStatus("Finished...");
    }
    // Closing only hides the dialog; the label still exists for the last text, which then shows in
    // statusHistory alone.
    close();
    if (connected)
        setStatus("Disconnected!");
    return result;
}

} // namespace ypk
