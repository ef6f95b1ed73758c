#pragma once

#include <QString>

#include "CodePage.h"
#include "LogStore.h"

// How many characters (UTF-16 code units) of one log line are shown at most, and what
// follows them when the line goes on. The stored and saved bytes stay whole.
inline constexpr qsizetype kShownCharacters = 8192;
inline const QString kMoreMark = QStringLiteral(" \u2026");

// The shown text of kept line index of store: own pieces as UTF-8, peers' pieces through
// peer, at most kShownCharacters of it and then kMoreMark if the line is longer. Costs a
// bounded time however long the line is: only a prefix of its bytes is decoded.
QString ShownLogText(const TLogStore& store, qsizetype index, const TCodePage& peer);

// The kept lines of a store as the log shows them (see ShownLogText), each known by its
// number among all lines ever appended, so that a number keeps naming the same line while
// the oldest are dropped: kept line i is number First() + i. A view: store and peer are
// read at each call and must outlive it.
class TShownLines {
 public:
  TShownLines(const TLogStore& store, const TCodePage& peer) : store_(store), peer_(peer) {}

  qsizetype Count() const { return store_.Count(); }
  bool Empty() const { return store_.Count() == 0; }
  qint64 First() const { return store_.Dropped(); }
  // First() - 1 when nothing is kept.
  qint64 Last() const { return store_.Dropped() + store_.Count() - 1; }
  // The shown text of line number (First() <= number <= Last()).
  QString Text(qint64 number) const {
    return ShownLogText(store_, qsizetype(number - First()), peer_);
  }

 private:
  const TLogStore& store_;
  const TCodePage& peer_;
};
