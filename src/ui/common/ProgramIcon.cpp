#include "ProgramIcon.h"

#include <QDirIterator>

QString ProgramId() {
  return QStringLiteral("org.example.kelvane");
}

namespace {

// Every PNG rendition under the resources' hicolor folders, each at its own size.
QIcon BuiltInIcon() {
  QIcon icon;
  const QString fileName = ProgramId() + QStringLiteral(".png");
  QDirIterator found(QStringLiteral(":/icons/hicolor"), {fileName}, QDir::Files,
                     QDirIterator::Subdirectories);
  while (found.hasNext()) icon.addFile(found.next());
  return icon;
}

}  // namespace

QIcon ProgramIcon() {
  return QIcon::fromTheme(ProgramId(), BuiltInIcon());
}
