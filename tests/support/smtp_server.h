#pragma once

// A real SMTP server on 127.0.0.1 (aiosmtpd, smtp_server.py), started and
// stopped by the test. Suites that use it define YPK_SMTP_SERVER.

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

namespace ypk::test {

class SmtpServer {
public:
    explicit SmtpServer(const QString& folder, const QStringList& login = {},
                        const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
        m_process.setProcessEnvironment(env);
        m_process.start("/usr/bin/python3", QStringList{YPK_SMTP_SERVER, folder} + login);
        if (m_process.waitForStarted(10000) && m_process.waitForReadyRead(20000))
            m_port = m_process.readLine().trimmed().toInt();
    }
    ~SmtpServer() {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(10000))
            m_process.kill();
        m_process.waitForFinished(5000);
    }
    int port() const { return m_port; }

private:
    QProcess m_process;
    int m_port = 0;
};

// Mail n as the server stored it; empty when it never came.
inline QJsonObject readMail(const QString& folder, int n = 0) {
    QFile file(folder + QString("/mail%1.json").arg(n));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

} // namespace ypk::test
