#include "settings/settings.h"

#include <QDir>

namespace ypk {

Settings defaultSettings() {
    Settings config;
    config.localPath = QDir::homePath().toStdString();
    return config;
}

Settings appSettings = defaultSettings();

} // namespace ypk
