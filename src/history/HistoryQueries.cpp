/*
 * Builds and runs the SELECTs behind the history's pages and searches, and turns their rows into
 * THistoryLine values. The page and search reads ask for one row more than their limit, so the
 * extra row tells that more lie beyond without being returned. Search turns its dates into seq
 * bounds through FirstSeqFrom, reads the lines table or the full-text index, and then has
 * Highlight match the found lines again to learn where the words stand. Between calls only the
 * temp.shown table stays with the connection, and it is emptied before each use.
 */
#include "HistoryQueries.h"

#include <QSqlError>
#include <QSqlQuery>
#include <algorithm>
#include <limits>

#include "SearchText.h"
#include "SqlConnection.h"

namespace HistoryQueries {
namespace {

constexpr qint64 kNoSeq = std::numeric_limits<qint64>::max();

// SQLite integers are signed 64-bit. Without the cap, a seq above 2^63 - 1 would turn negative in
// the cast, and `seq < ?` would match no positive seq.
qint64 Bound(quint64 seq) {
  return seq > quint64(kNoSeq) ? kNoSeq : qint64(seq);
}

THistoryLine LineAt(const QSqlQuery& query) {
  THistoryLine line;
  line.seq = query.value(0).toULongLong();
  line.utcMs = query.value(1).toLongLong();
  // A number outside the enum is pulled to its nearest end: a kind of 7 reads as 3, Departure.
  line.kind = THistoryKind(std::clamp(query.value(2).toInt(), 0, 3));
  line.source = THistorySource(std::clamp(query.value(3).toInt(), 0, 2));
  line.name = query.value(4).toString();
  line.text = query.value(5).toString();
  return line;
}

// Runs a prepared query of lines: up to `limit` of its rows in `lines`, and whether there
// was one more.
bool ReadLines(QSqlQuery& query, int limit, QList<THistoryLine>* lines, bool* more) {
  if (!query.exec()) return false;
  while (query.next()) {
    // With a limit of 50 the query may give 51 rows: the 51st only sets `more`.
    if (lines->size() == limit) {
      *more = true;
      break;
    }
    lines->append(LineAt(query));
  }
  // next() returns false at the end of the rows and on an error alike; lastError() tells them
  // apart.
  return !query.lastError().isValid();
}

// newestFirst says how the query orders its rows; the result is oldest first either way. Rows read
// before a failure are dropped, so a failed result holds no lines.
THistoryLines ReadSome(QSqlQuery& query, int limit, bool newestFirst) {
  THistoryLines result;
  result.failed = !ReadLines(query, limit, &result.lines, &result.more);
  if (result.failed) result.lines.clear();
  if (newestFirst) std::reverse(result.lines.begin(), result.lines.end());
  return result;
}

// The highlighter: the found lines in a small table of their own, as ShownWords gives
// them, searched with the same words, so that FTS5's highlight() marks exactly what its
// tokenizer matched.
void Highlight(TSqlConnection& connection, const QString& shownMatch, QList<THistoryHit>& hits) {
  // A failure here or below only leaves spans empty; the hits themselves stand.
  if (connection.Run(
          QStringLiteral("CREATE VIRTUAL TABLE IF NOT EXISTS temp.shown USING fts5(words, "
                         "tokenize='unicode61 remove_diacritics 2')"))) {
    return;
  }
  // One transaction of the table in memory (one each would cost twenty times as much).
  std::vector<std::vector<int>> origins;
  bool filled = !connection.Run(QStringLiteral("BEGIN")) &&
                !connection.Run(QStringLiteral("DELETE FROM temp.shown"));
  QSqlQuery insert = connection.Query();
  insert.prepare(QStringLiteral("INSERT INTO temp.shown(rowid, words) VALUES (?, ?)"));
  for (qsizetype i = 0; filled && i < hits.size(); ++i) {
    SearchText::TShownWords shown = SearchText::ShownWords(hits[i].line.text);
    // The rowid is the index in hits and in origins, which leads each marked row back to its line.
    insert.bindValue(0, qint64(i));
    insert.bindValue(1, shown.text);
    filled = insert.exec();
    origins.push_back(std::move(shown.origin));
  }
  if (connection.Run(QStringLiteral("COMMIT")) || !filled) {
    connection.Run(QStringLiteral("ROLLBACK"));
    return;
  }
  QSqlQuery marked = connection.Query();
  // char(1) and char(2) stand around each match in the returned text; Spans turns them, with the
  // row's origins, into places in the line's own text.
  marked.prepare(QStringLiteral(
      "SELECT rowid, highlight(shown, 0, char(1), char(2)) FROM temp.shown WHERE shown MATCH ?"));
  marked.addBindValue(shownMatch);
  if (!marked.exec()) return;
  while (marked.next()) {
    const qint64 i = marked.value(0).toLongLong();
    if (i < 0 || i >= hits.size()) continue;
    hits[i].spans = SearchText::Spans(marked.value(1).toString(), origins[size_t(i)]);
  }
}

// The words and the name as one FTS5 expression; empty for neither.
QString MatchOf(const SearchText::TWordsMatch& words, const QString& name) {
  QString match = words.index;
  if (!name.isEmpty()) {
    if (!match.isEmpty()) match += QStringLiteral(" AND ");
    // The column filter keeps the name from matching a word of the text.
    match += QStringLiteral("{who} : \"") + SearchText::NameWord(name) + u'"';
  }
  return match;
}

}  // namespace

THistoryLines Before(TSqlConnection& connection, quint64 before, int limit) {
  QSqlQuery query = connection.Query();
  query.prepare(
      QStringLiteral("SELECT seq, utc, kind, source, name, text FROM lines "
                     "WHERE seq < ? ORDER BY seq DESC LIMIT ?"));
  query.addBindValue(Bound(before));
  query.addBindValue(limit + 1);
  return ReadSome(query, limit, true);
}

THistoryLines Range(TSqlConnection& connection, quint64 after, quint64 until, int limit) {
  QSqlQuery query = connection.Query();
  query.prepare(
      QStringLiteral("SELECT seq, utc, kind, source, name, text FROM lines "
                     "WHERE seq > ? AND seq < ? ORDER BY seq LIMIT ?"));
  query.addBindValue(Bound(after));
  query.addBindValue(Bound(until));
  query.addBindValue(limit + 1);
  return ReadSome(query, limit, false);
}

THistoryHits Search(TSqlConnection& connection, const THistoryQuery& query,
                    const THistoryLimits& limits) {
  THistoryHits result;
  const int limit = std::clamp(query.limit, 1, limits.mostHits);
  quint64 from = 0, before = query.beforeSeq == 0 ? quint64(kNoSeq) : query.beforeSeq;
  quint64 until = before;
  // Times never go back as seqs go on, so a range of dates is a range of seqs, which both SELECTs
  // below can bound directly. The first seq at or after untilUtcMs serves as the exclusive end.
  if ((query.fromUtcMs && !FirstSeqFrom(connection, *query.fromUtcMs, &from)) ||
      (query.untilUtcMs && !FirstSeqFrom(connection, *query.untilUtcMs, &until))) {
    result.failed = true;
    return result;
  }
  before = std::min(before, until);
  const SearchText::TWordsMatch words =
      SearchText::MatchWords(query.words, limits.longestQuery, limits.mostWords);
  if (words.nothing || from >= before) return result;
  const QString match = MatchOf(words, query.name);

  QSqlQuery found = connection.Query();
  // Without words or a name there is nothing to MATCH, so the lines table is read; the kind filter
  // leaves out arrivals and departures, which the index does not hold.
  if (match.isEmpty()) {
    found.prepare(
        QStringLiteral("SELECT seq, utc, kind, source, name, text FROM lines "
                       "WHERE seq < ? AND seq >= ? AND kind IN (0, 1) "
                       "ORDER BY seq DESC LIMIT ?"));
  } else {
    // From the index, newest first; each found rowid is then looked up in lines.
    found.prepare(QStringLiteral(
        "SELECT seq, utc, kind, source, name, text FROM line_words CROSS JOIN lines "
        "ON lines.seq = line_words.rowid WHERE line_words MATCH ? AND line_words.rowid < ? "
        "AND line_words.rowid >= ? ORDER BY line_words.rowid DESC LIMIT ?"));
    // Values are bound by position: the match comes first in this statement, and the three after
    // it are common to both.
    found.addBindValue(match);
  }
  found.addBindValue(Bound(before));
  found.addBindValue(Bound(from));
  found.addBindValue(limit + 1);
  QList<THistoryLine> lines;
  if (!ReadLines(found, limit, &lines, &result.more)) {
    result.failed = true;
    result.more = false;
    return result;
  }
  for (THistoryLine& line : lines) result.hits.append({std::move(line), {}});
  if (!words.index.isEmpty()) Highlight(connection, words.shown, result.hits);
  return result;
}

bool FirstSeqFrom(TSqlConnection& connection, qint64 utcMs, quint64* seq) {
  quint64 last = 0;
  qint64 lastUtc = 0;
  if (!LastLine(connection, &last, &lastUtc)) return false;
  if (last == 0 || lastUtc < utcMs) {
    *seq = last + 1;
    return true;
  }
  // The time of the first line at or after a seq never decreases with the seq: the
  // smallest seq whose time is utcMs or later is found by halving.
  QSqlQuery at = connection.Query();
  at.prepare(QStringLiteral("SELECT seq, utc FROM lines WHERE seq >= ? ORDER BY seq LIMIT 1"));
  auto timeAt = [&](quint64 from, quint64* found, qint64* utc) {
    at.addBindValue(Bound(from));
    if (!at.exec() || !at.next()) return false;
    *found = at.value(0).toULongLong();
    *utc = at.value(1).toLongLong();
    at.finish();
    return true;
  };
  quint64 low = 0, high = last;
  qint64 utc = 0;
  if (!timeAt(0, &low, &utc)) return false;
  if (utc >= utcMs) {
    *seq = low;
    return true;
  }
  while (low < high) {
    const quint64 middle = low + (high - low) / 2;
    quint64 found = 0;
    if (!timeAt(middle, &found, &utc)) return false;
    if (utc >= utcMs) {
      high = middle;
    } else {
      low = found + 1;
    }
  }
  quint64 found = 0;
  if (!timeAt(low, &found, &utc)) return false;
  *seq = found;
  return true;
}

bool LastLine(TSqlConnection& connection, quint64* seq, qint64* utcMs) {
  QSqlQuery query = connection.Query();
  if (!query.exec(QStringLiteral("SELECT seq, utc FROM lines ORDER BY seq DESC LIMIT 1"))) {
    return false;
  }
  *seq = 0;
  *utcMs = 0;
  if (query.next()) {
    *seq = query.value(0).toULongLong();
    *utcMs = query.value(1).toLongLong();
  }
  return !query.lastError().isValid();
}

}  // namespace HistoryQueries
