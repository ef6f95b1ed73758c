#pragma once

#include <QFont>

// The font of the program's windows: a Japanese proportional Gothic face standing in
// for "ＭＳ Ｐゴシック", 9 points (12 pixels at 96 pixels per inch), regular.
QFont WindowFont();
