#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>
#include <optional>

// What the history keeps of one event of the room, and what its reads return. Texts are
// Unicode (the room's bytes decoded from its code page by whoever hands them over).

enum class THistoryKind : quint8 { Line = 0, Action = 1, Arrival = 2, Departure = 3 };

// Where the participant took part from.
enum class THistorySource : quint8 { Member = 0, Irc = 1, Browser = 2 };

struct THistoryLine {
  // The room's sequence number: unique in the store, the key by which a page asks for
  // what it missed.
  quint64 seq = 0;
  // Milliseconds since the epoch, UTC. Never less than the line before it's (see
  // THistoryStore::Add).
  qint64 utcMs = 0;
  THistoryKind kind = THistoryKind::Line;
  THistorySource source = THistorySource::Member;
  QString name;
  // The line without the name in front; empty for arrivals and departures.
  QString text;

  bool operator==(const THistoryLine&) const = default;
};

// A part of a line's text that matched a search: UTF-16 code units of THistoryLine::text.
struct THistorySpan {
  int start = 0;
  int length = 0;

  bool operator==(const THistorySpan&) const = default;
};

struct THistoryHit {
  THistoryLine line;
  // Where the search's words are in line.text, in order, apart from each other. May be
  // empty for a line that was found by its name or date alone.
  QList<THistorySpan> spans;
};

// Lines read by THistoryStore::Before or Range, oldest first.
struct THistoryLines {
  QList<THistoryLine> lines;
  // More lines lie beyond `limit` in the direction that was asked (older for Before,
  // newer for Range).
  bool more = false;
  // The read could not be made (the store failed, or too many reads were waiting):
  // `lines` is empty and may be asked again later.
  bool failed = false;
};

// What a search looks for. Every field may be left out; a search with neither words nor
// name finds every line and action in the dates.
struct THistoryQuery {
  // Words, each of them literal (quotes, "*", AND, NEAR, parentheses, colons are the
  // characters they are, never a query language). A line matches when it holds every
  // word: a word of Latin or other spaced text as a whole word, letter case and
  // diacritics ignored ("cafe" finds "Café"); Japanese, Chinese or Korean text as a
  // substring of any length ("天気" finds "今日の天気は"). Punctuation alone finds nothing.
  QString words;
  // Only the lines of this participant: the whole name, A to Z regardless of case.
  QString name;
  // Only lines from this moment (inclusive) and before this one (exclusive), UTC ms.
  std::optional<qint64> fromUtcMs;
  std::optional<qint64> untilUtcMs;
  // Only lines older than this seq: 0 for the newest, the last hit's seq for more.
  quint64 beforeSeq = 0;
  int limit = 50;
};

// A search's results, newest first.
struct THistoryHits {
  QList<THistoryHit> hits;
  // Older results lie beyond `limit`: ask again with beforeSeq = the last hit's seq.
  bool more = false;
  bool failed = false;
};
