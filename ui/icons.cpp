#include "ui/icons.h"

#include <QPainter>
#include <QPixmap>

// The pictures are a resource of a static library: they must be registered.
static void initIconResources() {
    Q_INIT_RESOURCE(ui);
}

namespace ypk {

QIcon themedIcon(const char* themeName, const char* bundled) {
    initIconResources();
    return QIcon::fromTheme(
        QString::fromLatin1(themeName),
        QIcon(QStringLiteral(":/icons/") + QString::fromLatin1(bundled) + QStringLiteral(".svg")));
}

QIcon applicationIcon() {
    initIconResources();
    return QIcon(QStringLiteral(":/icons/app.svg"));
}

QIcon statusIcon(UrlStatus status) {
    initIconResources();
    static const char* const names[] = {"pending", "checking", "ok",
                                        "broken",  "skipped",  "timeout"};
    const auto index = static_cast<std::size_t>(status);
    return QIcon(QStringLiteral(":/icons/") +
                 QString::fromLatin1(index < std::size(names) ? names[index] : "pending") +
                 QStringLiteral(".svg"));
}

QIcon trayIcon(TrayState state) {
    if (state == TrayState::Idle)
        return applicationIcon();
    const UrlStatus badge = state == TrayState::Checking ? UrlStatus::Checking
                            : state == TrayState::Good   ? UrlStatus::Ok
                                                         : UrlStatus::Lost;
    QIcon icon;
    // Drawn at the sizes tray hosts ask for, so the badge stays sharp.
    for (const int size : {16, 22, 24, 32, 48, 64}) {
        QPixmap pixmap = applicationIcon().pixmap(size, size);
        QPainter painter(&pixmap);
        const int side = size * 5 / 8;
        statusIcon(badge).paint(&painter, size - side, size - side, side, side);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace ypk
