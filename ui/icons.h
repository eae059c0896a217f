#pragma once

// The program's images: the desktop theme's icon where the theme has one,
// else a small picture shipped inside the program. GUI thread only.

#include <QIcon>

#include "engine/url_node.h"

namespace ypk {

// The theme's icon themeName, falling back to the bundled ":/icons/<bundled>.svg".
QIcon themedIcon(const char* themeName, const char* bundled);

// The program's own icon (window, tray, about box).
QIcon applicationIcon();

// The icon of a row's status. Always the bundled, filled pictures: themes
// draw their status emblems in one colour (symbolic icons), which cannot tell
// a broken row from a pending one, and grey on grey under a dark theme.
QIcon statusIcon(UrlStatus status);

// The style sheet of a text that tells what is wrong: a red that reads on
// the palette's window colour, light or dark.
QString errorTextStyle();

// Fusion with a dark palette, for desktops whose dark theme Qt cannot read.
void useDarkPalette();

// What the tray icon shows of the last or running check.
// Idle: no check has completed yet.
enum class TrayState { Idle, Checking, Good, Broken };

// The program's icon with a badge for state in its lower right corner.
QIcon trayIcon(TrayState state);

} // namespace ypk
