/*
 * Lets a launch find out whether another already serves the same settings file. The constructor
 * first tries to connect as a client; only when nobody answers does it clear the name, listen, and
 * emit raiseRequested for each later connection.
 */
#include "monitor/single_instance.h"

#include <unistd.h>

#include <QCryptographicHash>
#include <QLocalServer>
#include <QLocalSocket>

namespace ypk {

QString SingleInstance::socketName(const std::string& configPath) {
    // 16 hex digits of the hash keep the name short however long the path is.
    const QByteArray hash =
        QCryptographicHash::hash(QByteArray::fromStdString(configPath), QCryptographicHash::Sha1)
            .toHex()
            .left(16);
    return QString("ypk-%1-%2").arg(getuid()).arg(QString::fromLatin1(hash));
}

SingleInstance::SingleInstance(const std::string& configPath, QObject* parent) : QObject(parent) {
    const QString name = socketName(configPath);
    QLocalSocket probe;
    probe.connectToServer(name);
    if (probe.waitForConnected(1000)) {
        probe.write("raise\n");
        probe.waitForBytesWritten(1000);
        probe.disconnectFromServer();
        m_first = false;
        return;
    }
    // Nobody answers: a socket file left by a program that died is removed.
    QLocalServer::removeServer(name);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    m_server->listen(name);
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        // The connection itself is the request, so the text sent is not read here.
        while (QLocalSocket* peer = m_server->nextPendingConnection()) {
            connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            emit raiseRequested();
        }
    });
}

} // namespace ypk
