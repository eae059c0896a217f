#pragma once

// One program per settings file: the first launch listens on a local socket
// named after the user and the file; a later launch finds it there, asks it
// to come to the front and ends. GUI thread only.

#include <string>

#include <QObject>

class QLocalServer;

namespace ypk {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(const std::string& configPath, QObject* parent = nullptr);

    // False when another launch runs on the same settings file (it was
    // asked to come to the front).
    bool isFirst() const { return m_first; }
    // The socket's name for configPath.
    static QString socketName(const std::string& configPath);

signals:
    // A later launch asked this one to come to the front.
    void raiseRequested();

private:
    QLocalServer* m_server = nullptr;
    bool m_first = true;
};

} // namespace ypk
