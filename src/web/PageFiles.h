#pragma once

#include <QByteArray>
#include <QHash>

// The page's files, as built into the program (Qt resources under :/web): nothing is read
// from disk, and no folder is ever listed. "/" is index.html.
class TPageFiles {
 public:
  struct TFile {
    QByteArray type;  // the Content-Type
    QByteArray body;
  };

  // Reads every file of the resources once.
  TPageFiles();
  // The file at a request's path ("/app.js"), or null when there is none.
  const TFile* Find(const QByteArray& path) const;

 private:
  QHash<QByteArray, TFile> files_;
};
