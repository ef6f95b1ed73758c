#pragma once

#include <QString>
#include <optional>

class TSqlConnection;

// The history's file: its tables, its versions (PRAGMA user_version) and the step from each
// version to the next. Its application_id is 0x4B4C5648 ("KLVH").
//
// Version 1, the lines:
//   lines(seq INTEGER PRIMARY KEY, utc INTEGER, kind INTEGER, source INTEGER, name TEXT,
//         text TEXT)
//   seq: the room's sequence number; utc: milliseconds since the epoch, never less than
//   the line before it's; kind: 0 a line, 1 an action, 2 an arrival, 3 a departure;
//   source: 0 a member, 1 the IRC link, 2 the browser page; name and text in UTF-8.
// Version 2, their search index:
//   line_words, a contentless FTS5 table (rowid = seq) of the lines and actions: `words`
//   the text as SearchText::IndexedWords gives it, `who` the name as SearchText::NameWord
//   does; unicode61 with diacritics removed. Made from the lines already there.
namespace HistorySchema {

inline constexpr int kVersion = 2;
inline constexpr int kApplicationId = 0x4B4C5648;

// Makes a new file's tables, or brings an older version's up to kVersion, in WAL mode,
// after making sure that the file can be written. With `check`, every page is checked
// first (PRAGMA quick_check). The reason when the file cannot be used, to follow its name
// ("is not an SQLite database", "has version 3, newer than ...").
std::optional<QString> Prepare(TSqlConnection& connection, bool check);

// Brings a file up to `version` (at most kVersion) and no further: for the tests of the
// steps.
std::optional<QString> Upgrade(TSqlConnection& connection, int version);

}  // namespace HistorySchema
