#pragma once

// Notices through the desktop's notification service (freedesktop
// notifications, org.freedesktop.Notifications on the session bus).

#include <QDBusConnection>
#include <QString>

namespace ypk {

// Hands title and text to the notification service on bus, without waiting
// for it. False when no such service runs there (or there is no bus): the
// caller tells another way.
bool sendDesktopNotice(const QDBusConnection& bus, const QString& title, const QString& text);

// The same on the user's session bus.
bool sendDesktopNotice(const QString& title, const QString& text);

} // namespace ypk
