#pragma once

// The program's name on the desktop and the icon that every one of its windows shows.

#include <QIcon>
#include <QString>

// The desktop entry's name without ".desktop", which is also the icon's name in the icon
// theme and the id of the metainfo file (data/): "org.example.kelvane".
QString ProgramId();

// The icon theme's icon named ProgramId(), or else the renditions built into the program
// (Qt resources under ":/icons", linked into the program by data/CMakeLists.txt), so that the
// windows show it even when nothing is installed. Needs a QGuiApplication.
QIcon ProgramIcon();
