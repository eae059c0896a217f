/*
 * Runs the local web server around a check of a folder. run and beforeCheck both start it through
 * serve, and m_serverStarted records whether stopServer has a server to stop. The constructor
 * hooks beforeCheck and stopServer into the window, so the window decides when they run.
 */
#include "ui/local_check.h"

#include <cstring>
#include <memory>

#include <QAction>
#include <QComboBox>

#include "engine/text.h"
#include "localserver/dovrel.h"
#include "settings/settings.h"
#include "ui/main_window.h"
#include "ui/message_boxes.h"
#include "ui/options_dialog.h"

namespace ypk {

namespace {

// The library's exchange buffer: 1023 characters and the terminating NUL.
constexpr std::size_t ExchangeSize = 1024;

} // namespace

LocalCheck::LocalCheck(MainWindow* window) : QObject(window), m_window(window) {
    connect(window->actLocalCheck, &QAction::triggered, this, &LocalCheck::run);
    window->beforeLocalhostCheck = [this](const QString& address) { beforeCheck(address); };
    window->afterCheck = [this] { stopServer(); };
}

// A path of 1023 bytes still fits with its NUL, one of 1024 is refused. True says only that the
// folder was handed over. The reply becomes a QString before the buffer is freed.
bool LocalCheck::serve(const std::string& folder, QString* address) {
    if (folder.size() >= ExchangeSize) {
        showWarning("The folder path is too long to be served.");
        return false;
    }
    auto buffer = std::make_unique<char[]>(ExchangeSize);
    std::memcpy(buffer.get(), folder.c_str(), folder.size() + 1);
    char* served = startWebServer(buffer.get());
    *address = QString::fromUtf8(served ? served : "");
    return true;
}

void LocalCheck::run() {
    const std::string chosen = getLocalPath(appSettings.localPath.c_str());
    if (trimText(chosen).empty()) {
        m_serverStarted = false;
        return;
    }
    QString address;
    if (!serve(chosen, &address))
        return;
    m_serverStarted = true;
    appSettings.localPath = chosen;
    (void)m_window->optionsDialog()->saveSettings();
    m_window->findChild<QComboBox*>("URLs")->setEditText(address);
    m_window->actGo->trigger();
}

void LocalCheck::beforeCheck(const QString& address) {
    if (trimText(appSettings.localPath).empty())
        return;
    QString served;
    if (!serve(appSettings.localPath, &served))
        return;
    // The served address is known only once the server runs, so it is started first and stopped
    // again on a mismatch. Apart from outer spaces the texts must be equal, down to case and a
    // final slash.
    if (served.trimmed() == address.trimmed()) {
        m_serverStarted = true;
    } else {
        stopWebserver();
        m_serverStarted = false;
    }
}

void LocalCheck::stopServer() {
    if (!m_serverStarted)
        return;
    stopWebserver();
    m_serverStarted = false;
}

} // namespace ypk
