#pragma once

// The local check: a folder on disk is served by libdovrel on this machine
// and checked like a site. Wires the main window's Local Check action, the
// step before a check of a "localhost" address, and the stop of the server
// at the end of a check. GUI thread only.

#include <QObject>

namespace ypk {

class MainWindow;

class LocalCheck : public QObject {
    Q_OBJECT
public:
    explicit LocalCheck(MainWindow* window);

    // True while the window holds a server it must stop.
    bool serverStarted() const { return m_serverStarted; }

    // Local Check: asks for the folder, remembers it, serves it and checks
    // the served address.
    void run();
    // Before a check of an address naming localhost: serves the remembered
    // folder and keeps the server only when it serves that very address.
    void beforeCheck(const QString& address);
    // At the end or stop of a check: stops the server the window started.
    void stopServer();

private:
    // Serves folder; the served address, or nothing when the folder cannot be
    // handed over (too long: the warning is shown).
    bool serve(const std::string& folder, QString* address);

    MainWindow* m_window;
    bool m_serverStarted = false;
};

} // namespace ypk
