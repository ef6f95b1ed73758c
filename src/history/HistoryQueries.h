#pragma once

#include <optional>

#include "HistoryLine.h"
#include "HistorySettings.h"

class TSqlConnection;

// The reads of the history's file, on a connection of the calling thread. Each returns
// `failed` rather than throwing when SQLite fails.
namespace HistoryQueries {

// The newest `limit` lines with seq < before, oldest first.
THistoryLines Before(TSqlConnection& connection, quint64 before, int limit);
// The oldest `limit` lines with after < seq < until, oldest first.
THistoryLines Range(TSqlConnection& connection, quint64 after, quint64 until, int limit);
// The lines and actions that match query, newest first, with their spans.
THistoryHits Search(TSqlConnection& connection, const THistoryQuery& query,
                    const THistoryLimits& limits);

// The seq of the first line at or after utcMs (times never go back as seq goes on), or
// one past the last line when there is none; false when SQLite failed.
bool FirstSeqFrom(TSqlConnection& connection, qint64 utcMs, quint64* seq);
// The last line's seq and time (0 and 0 in an empty file); false when SQLite failed.
bool LastLine(TSqlConnection& connection, quint64* seq, qint64* utcMs);

}  // namespace HistoryQueries
