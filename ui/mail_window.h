#pragma once

// The small window that shows a report mail being sent: the server's
// replies and a progress bar. GUI thread only.

#include <string>
#include <vector>

#include <QDialog>

class QLabel;
class QProgressBar;

namespace ypk {

class MailWindow : public QDialog {
    Q_OBJECT
public:
    explicit MailWindow(QWidget* parent = nullptr);

    // Mails the report file with the "report.jpg" of its folder inline, to
    // the mail settings of the program, showing the progress meanwhile. A
    // failure to connect, log in or send shows the one warning. Returns true
    // when the mail was sent; false with *error set (and no warning) when
    // the report file cannot be read.
    bool sendReport(const std::string& fileName, std::string* error = nullptr,
                    const std::string& subjectSuffix = {});

    // Every text the status line has shown, in order (for tests).
    const std::vector<std::string>& statusHistory() const { return m_history; }
    int progress() const;

private:
    void setStatus(const std::string& text);
    void setProgress(int percent);

    QLabel* m_status;
    QProgressBar* m_progressBar;
    std::vector<std::string> m_history;
};

} // namespace ypk
