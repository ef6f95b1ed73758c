#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include "CodePage.h"
#include "LogLine.h"

// The saved log's format, one line at a time: the line's pieces in order (the program's
// own texts in the code page `system`, the peers' bytes unchanged), then CR LF. The
// window's saved file and the headless host's --log file are both made of these.

// Appends one line to out. forEachPiece(visit) calls visit(QByteArrayView bytes, bool
// fromPeer) for each piece of the line, in order (visit returns true).
template <class ForEachPiece>
void AppendSavedLine(QByteArray& out, const TCodePage& system, ForEachPiece forEachPiece) {
  forEachPiece([&](QByteArrayView bytes, bool fromPeer) {
    if (fromPeer) {
      out.append(bytes);
    } else {
      out.append(system.Encode(QString::fromUtf8(bytes)));
    }
    return true;
  });
  out.append("\r\n");
}

// line as one line of the saved log.
QByteArray SavedLine(const TLogLine& line, const TCodePage& system);
