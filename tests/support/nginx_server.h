#pragma once

// A real nginx on 127.0.0.1 serving a folder over HTTPS (HTTP/2 when asked)
// or plain HTTP, started and stopped by the test. Its access log names the
// connection of every request and whether its TLS session was resumed; a
// second log keeps each request's address with the credentials it carried.
//
// It is started through std::system, not QProcess: ThreadSanitizer does not
// follow the way Qt starts a process and then reports races everywhere.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <QDir>
#include <QFile>
#include <QThread>

namespace ypk::test {

// What one server serves: root over HTTPS with the certificate and key
// (over plain HTTP when they are empty), and lines of nginx configuration
// of its own ("location = /go { return 302 ...; }").
struct NginxSite {
    QString root;
    QString certificate;
    QString key;
    bool http2 = false;
    QString extra;
};

class NginxServer {
public:
    // Serves root from folder (a test's own temporary one) with the
    // certificate and key files given.
    NginxServer(const QString& folder, const QString& root, const QString& certificate,
                const QString& key, bool http2)
        : NginxServer(folder, NginxSite{root, certificate, key, http2, {}}) {}
    NginxServer(const QString& folder, const NginxSite& site, quint16 port = 0) : m_folder(folder) {
        m_port = port ? port : freePort();
        const bool tls = !site.certificate.isEmpty();
        m_tls = tls;
        const QString certificates =
            tls ? QString("  ssl_certificate %1;\n  ssl_certificate_key %2;\n  ssl_session_cache "
                          "shared:SSL:1m;\n")
                      .arg(site.certificate, site.key)
                : QString();
        QDir(folder).mkpath("tmp");
        QFile conf(folder + "/nginx.conf");
        if (!conf.open(QIODevice::WriteOnly))
            return;
        // As root, nginx's workers would read the test's folder as nobody.
        const QString user = geteuid() == 0 ? "user root;\n" : "";
        conf.write(QString(user +
                           "worker_processes 1;\npid %1/nginx.pid;\n"
                           "error_log %1/error.log;\nevents { worker_connections 256; }\n"
                           "http {\n log_format conn '$connection $ssl_session_reused';\n"
                           " log_format asked '$request_uri|$http_authorization|"
                           "$http_x_site_token|$http_cookie';\n"
                           " access_log %1/access.log conn;\n access_log %1/asked.log asked;\n"
                           " client_body_temp_path %1/tmp;\n"
                           " proxy_temp_path %1/tmp;\n fastcgi_temp_path %1/tmp;\n"
                           " uwsgi_temp_path %1/tmp;\n scgi_temp_path %1/tmp;\n"
                           " server { listen 127.0.0.1:%2%3%4; root %5;\n%6%7 }\n}\n")
                       .arg(folder)
                       .arg(m_port)
                       .arg(tls ? " ssl" : "", site.http2 ? " http2" : "")
                       .arg(site.root, certificates, site.extra)
                       .toUtf8());
        conf.close();
        // The folder is the test's own temporary one: no text from outside.
        if (std::system(nginx("").c_str()) != 0)
            return;
        for (int i = 0; i < 100; ++i) {
            if (answers(m_port)) {
                m_started = true;
                return;
            }
            QThread::msleep(50);
        }
    }
    ~NginxServer() {
        if (!QFile::exists(m_folder + "/nginx.pid"))
            return;
        (void)std::system(nginx("-s stop").c_str());
        // nginx removes its pid file as its master ends.
        for (int i = 0; i < 200 && QFile::exists(m_folder + "/nginx.pid"); ++i)
            QThread::msleep(50);
    }
    bool started() const { return m_started; }
    // A port free on 127.0.0.1 now, given back at once.
    static quint16 freePort() {
        const int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = loopback(0);
        socklen_t length = sizeof address;
        quint16 port = 0;
        if (bind(s, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
            getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port = ntohs(address.sin_port);
        close(s);
        return port;
    }

    // Why it did not start: nginx's own words.
    QString error() const {
        QFile log(m_folder + "/error.log");
        return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll())
                                             : "nginx did not start";
    }
    std::string url(const std::string& path) const {
        return (m_tls ? "https" : "http") + std::string("://127.0.0.1:") + std::to_string(m_port) +
               path;
    }
    quint16 port() const { return m_port; }
    // Each request so far: "address|Authorization|X-Site-Token|Cookie",
    // "-" for a header that was not sent.
    std::vector<std::string> requestsAsked() const {
        std::vector<std::string> lines;
        QFile log(m_folder + "/asked.log");
        if (log.open(QIODevice::ReadOnly)) {
            while (!log.atEnd()) {
                const QByteArray line = log.readLine().trimmed();
                if (!line.isEmpty())
                    lines.push_back(line.toStdString());
            }
        }
        return lines;
    }

    struct Connections {
        int connections = 0; // TCP connections that carried requests
        int handshakes = 0;  // of which made a new TLS session
        int requests = 0;
    };
    // What the access log says so far. nginx writes a request's line when
    // its answer is sent.
    Connections connections() const {
        Connections seen;
        QFile log(m_folder + "/access.log");
        if (!log.open(QIODevice::ReadOnly))
            return seen;
        std::vector<QByteArray> known;
        while (!log.atEnd()) {
            const QList<QByteArray> fields = log.readLine().trimmed().split(' ');
            if (fields.value(0).isEmpty())
                continue;
            ++seen.requests;
            if (std::find(known.begin(), known.end(), fields[0]) != known.end())
                continue;
            known.push_back(fields[0]);
            ++seen.connections;
            if (fields.value(1) != "r")
                ++seen.handshakes;
        }
        return seen;
    }

private:
    std::string nginx(const char* signal) const {
        const std::string folder = m_folder.toStdString();
        return "nginx -e '" + folder + "/error.log' -p '" + folder + "' -c '" + folder +
               "/nginx.conf' " + signal + " 2>/dev/null";
    }
    static sockaddr_in loopback(quint16 port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return address;
    }
    static bool answers(quint16 port) {
        const int s = socket(AF_INET, SOCK_STREAM, 0);
        const sockaddr_in address = loopback(port);
        const bool connected =
            connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        close(s);
        return connected;
    }

    QString m_folder;
    quint16 m_port = 0;
    bool m_tls = true;
    bool m_started = false;
};

} // namespace ypk::test
