/*
 * Sends one Notify call to the notification service over D-Bus, after asking the bus whether that
 * service is running.
 */
#include "desktop/desktop_notice.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

namespace ypk {

namespace {

const char* const Service = "org.freedesktop.Notifications";

} // namespace

bool sendDesktopNotice(const QDBusConnection& bus, const QString& title, const QString& text) {
    if (!bus.isConnected() || !bus.interface() || !bus.interface()->isServiceRegistered(Service))
        return false;
    // The argument types must match the Notify signature, hence 0u for the unsigned id and a plain
    // int for the timeout.
    QDBusMessage notify = QDBusMessage::createMethodCall(Service, "/org/freedesktop/Notifications",
                                                         Service, "Notify");
    // app name, id to replace (none), icon, summary, body, actions, hints,
    // timeout (the server's own: -1).
    notify << QString("Zelmo Website Monitor") << 0u << QString("ypk") << title << text
           << QStringList() << QVariantMap() << -1;
    notify.setAutoStartService(false);
    // True means the message was queued for sending; no reply is awaited, so it does not prove
    // that a notice was shown.
    return bus.send(notify);
}

bool sendDesktopNotice(const QString& title, const QString& text) {
    return sendDesktopNotice(QDBusConnection::sessionBus(), title, text);
}

} // namespace ypk
