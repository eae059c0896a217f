#include "settings/settings.h"

#include <QDir>

namespace ypk {

TConfig DefaultConfig() {
    TConfig config;
    config.LocalPath = QDir::homePath().toStdString();
    return config;
}

TConfig Config = DefaultConfig();

} // namespace ypk
