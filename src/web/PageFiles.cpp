/*
 * Loads the built-in files into a hash once, keyed by request path, so that Find is a plain lookup
 * and a path never reaches the file system.
 */
#include "PageFiles.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

namespace {

constexpr char kRoot[] = ":/web";

QByteArray TypeOf(const QString& fileName) {
  const QString suffix = QFileInfo(fileName).suffix();
  if (suffix == QLatin1String("html")) return "text/html; charset=utf-8";
  if (suffix == QLatin1String("js")) return "text/javascript; charset=utf-8";
  if (suffix == QLatin1String("css")) return "text/css; charset=utf-8";
  if (suffix == QLatin1String("svg")) return "image/svg+xml";
  if (suffix == QLatin1String("png")) return "image/png";
  return "application/octet-stream";
}

}  // namespace

TPageFiles::TPageFiles() {
  // Without the Subdirectories flag the iterator stays in the top folder, so the bare file name is
  // enough for a key.
  QDirIterator files(QLatin1String(kRoot), QDir::Files);
  while (files.hasNext()) {
    const QString path = files.next();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) continue;
    const QString name = QFileInfo(path).fileName();
    files_.insert("/" + name.toUtf8(), {TypeOf(name), file.readAll()});
  }
  if (files_.contains("/index.html")) files_.insert("/", files_.value("/index.html"));
}

// The pointer stays valid as long as this object, since files_ changes only in the constructor.
const TPageFiles::TFile* TPageFiles::Find(const QByteArray& path) const {
  const auto found = files_.constFind(path);
  return found == files_.constEnd() ? nullptr : &found.value();
}
