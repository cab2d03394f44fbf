#pragma once
// Icons: the desktop theme's icon of a standard name (so the program looks
// at home under KDE, GNOME or any icon theme), else the simple one bundled
// in the program's resources under :/kelmora/icons/<name>.svg.

#include <QIcon>

namespace kelmora {

// themeName: a freedesktop icon name ("go-first", "document-save", ...).
// Without a theme icon and without a bundled one the icon is null.
QIcon KmIcon(const char* themeName);
// The program's own icon: the installed "kelmora" theme icon, else the bundled one.
QIcon KmAppIcon();

}  // namespace kelmora
