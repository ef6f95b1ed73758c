/*
 * Builds the windows' shared font, with Noto Sans CJK JP as fallback for IPAPGothic.
 */
#include "WindowFont.h"

#include <QStringList>

QFont WindowFont() {
  QFont font;
  font.setFamilies({QStringLiteral("IPAPGothic"), QStringLiteral("Noto Sans CJK JP")});
  font.setPointSize(9);
  font.setWeight(QFont::Normal);
  font.setStyle(QFont::StyleNormal);
  return font;
}
