/*
 * Loads the program's icons from SVG resources and sets the colours of its dark look. Each
 * function that reads a picture registers the resource first, so callers need not do it.
 * trayIcon() builds on the others, painting a status icon over the application icon.
 */
#include "ui/icons.h"

#include <QApplication>
#include <QPainter>
#include <QPalette>
#include <QStyleFactory>
#include <QPixmap>

// The pictures are a resource of a static library: they must be registered.
static void initIconResources() {
    // Q_INIT_RESOURCE cannot be used inside a namespace, so this function stands outside ypk.
    Q_INIT_RESOURCE(ui);
}

namespace ypk {

QIcon themedIcon(const char* themeName, const char* bundled) {
    initIconResources();
    // The bundled picture is the fallback, used when the desktop's icon theme has no icon of that
    // name.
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
    // Indexed by the value of UrlStatus, so the order must match the enum; a value past the end
    // shows as pending.
    static const char* const names[] = {"pending", "checking", "ok",        "broken",
                                        "skipped", "timeout",  "unverified"};
    const auto index = static_cast<std::size_t>(status);
    return QIcon(QStringLiteral(":/icons/") +
                 QString::fromLatin1(index < std::size(names) ? names[index] : "pending") +
                 QStringLiteral(".svg"));
}

QString errorTextStyle() {
    // Lightness runs from 0 to 255. The window colour of useDarkPalette(), 53 in each channel,
    // counts as dark and gets the lighter red.
    const bool dark = QApplication::palette().color(QPalette::Window).lightness() < 128;
    return dark ? QStringLiteral("color: #ff7b72;") : QStringLiteral("color: #c00000;");
}

void useDarkPalette() {
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    QPalette dark;
    const QColor window(53, 53, 53), base(35, 35, 35), text(230, 230, 230);
    const QColor disabledText(127, 127, 127), highlight(42, 130, 218);
    dark.setColor(QPalette::Window, window);
    dark.setColor(QPalette::WindowText, text);
    dark.setColor(QPalette::Base, base);
    dark.setColor(QPalette::AlternateBase, window);
    dark.setColor(QPalette::ToolTipBase, base);
    dark.setColor(QPalette::ToolTipText, text);
    dark.setColor(QPalette::Text, text);
    dark.setColor(QPalette::Button, window);
    dark.setColor(QPalette::ButtonText, text);
    dark.setColor(QPalette::BrightText, Qt::red);
    dark.setColor(QPalette::Link, highlight);
    dark.setColor(QPalette::Highlight, highlight);
    dark.setColor(QPalette::HighlightedText, Qt::black);
    dark.setColor(QPalette::PlaceholderText, disabledText);
    // setColor() without a group sets all groups, so the greyed text must come after the calls
    // above or they would overwrite it.
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        dark.setColor(QPalette::Disabled, role, disabledText);
    QApplication::setPalette(dark);
}

QIcon trayIcon(TrayState state) {
    // No check told anything yet: a neutral badge over the program's own
    // good mark.
    const UrlStatus badge = state == TrayState::Idle       ? UrlStatus::NotChecked
                            : state == TrayState::Checking ? UrlStatus::Checking
                            : state == TrayState::Good     ? UrlStatus::Ok
                                                           : UrlStatus::Lost;
    QIcon icon;
    // Drawn at the sizes tray hosts ask for, so the badge stays sharp.
    for (const int size : {16, 22, 24, 32, 48, 64}) {
        QPixmap pixmap = applicationIcon().pixmap(size, size);
        QPainter painter(&pixmap);
        // The badge takes five eighths of the side, in the bottom right corner: at size 16 it is
        // 10 wide and starts at 6.
        const int side = size * 5 / 8;
        statusIcon(badge).paint(&painter, size - side, size - side, side, side);
        // Painting must be finished before the pixmap is handed to the icon.
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace ypk
