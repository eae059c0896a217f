#pragma once

// The program's images: the desktop theme's icon where the theme has one,
// else a small picture shipped inside the program. GUI thread only.

#include <QIcon>

namespace ypk {

// The theme's icon themeName, falling back to the bundled ":/icons/<bundled>.svg".
QIcon themedIcon(const char* themeName, const char* bundled);

// The program's own icon (window, tray, about box).
QIcon applicationIcon();

} // namespace ypk
