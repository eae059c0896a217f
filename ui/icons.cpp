#include "ui/icons.h"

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

} // namespace ypk
