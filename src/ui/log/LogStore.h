#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <deque>
#include <memory>

#include "CodePage.h"
#include "LogLine.h"

// The conversation log's lines, stored compactly: each line is one record in a byte arena
// (a tiny map of its pieces, then its bytes), so a line of 55 bytes costs a little over 60.
// Lines are only appended; past a bound the oldest are dropped. Every kept line's pieces
// and bytes come back exactly as they were appended.
class TLogStore {
 public:
  static constexpr qsizetype kDefaultMaxLines = 200'000;
  static constexpr qsizetype kDefaultMaxBytes = 16 * 1024 * 1024;

  // maxLines and maxBytes (the lines' own bytes) bound what is kept; both at least 1.
  explicit TLogStore(qsizetype maxLines = kDefaultMaxLines, qsizetype maxBytes = kDefaultMaxBytes);
  ~TLogStore();
  TLogStore(const TLogStore&) = delete;
  TLogStore& operator=(const TLogStore&) = delete;

  // Appends line, then drops the oldest lines while more than maxLines are kept or their
  // bytes pass maxBytes. The newest line always stays, even when it alone is larger.
  void Append(const TLogLine& line);

  // The number of lines kept.
  qsizetype Count() const { return qsizetype(lines_.size()); }
  // How many lines have been dropped since the start: kept line i is line Dropped() + i
  // of all ever appended.
  qint64 Dropped() const { return dropped_; }
  // The bytes of all kept lines (the own texts in UTF-8), without any record overhead.
  qsizetype ByteCount() const { return bytes_; }

  // Kept line index (0 <= index < Count()), rebuilt with its pieces.
  TLogLine Line(qsizetype index) const;

  // Calls visit(QByteArrayView bytes, bool fromPeer) for each piece of kept line index, in
  // order, until visit returns false. The bytes stay valid until the next Append.
  template <class Visit>
  void VisitPieces(qsizetype index, Visit visit) const;

  // Every line followed by CR LF: own texts in the code page system, peers' bytes
  // unchanged.
  QByteArray Saved(const TCodePage& system) const;

 private:
  // One block of the arena; records never span two chunks.
  struct Chunk {
    std::unique_ptr<char[]> data;
    qsizetype used = 0;
    qsizetype capacity = 0;
  };
  // Where a record starts: the chunk's serial number and the offset inside it (below
  // kChunkSize, since a larger record starts a chunk of its own).
  struct Ref {
    quint32 chunk;
    quint32 offset;
  };
  // A record's map of pieces, read from its start.
  class Reader;

  const char* RecordStart(qsizetype index) const;
  char* Reserve(qsizetype size, Ref* where);
  void DropOldest();

  qsizetype maxLines_;
  qsizetype maxBytes_;
  std::deque<Chunk> chunks_;
  quint32 firstChunk_ = 0;  // the serial of chunks_.front(); serials wrap around harmlessly
  std::deque<Ref> lines_;
  qsizetype bytes_ = 0;
  qint64 dropped_ = 0;
};

// The record of a line: varint(piece count), then per piece varint(length * 2 + fromPeer),
// then the pieces' bytes one after another.
class TLogStore::Reader {
 public:
  explicit Reader(const char* record);
  // Reads the next piece; false after the last.
  bool Next(QByteArrayView* bytes, bool* fromPeer);
  // The sum of the lengths of the pieces not yet read.
  qsizetype PayloadSize() const;

  static quint64 ReadVarint(const unsigned char*& at);

 private:
  const unsigned char* map_;  // the next piece's entry in the map
  const char* payload_;       // the next piece's bytes
  quint64 left_;              // pieces not yet read
};

template <class Visit>
void TLogStore::VisitPieces(qsizetype index, Visit visit) const {
  Reader reader(RecordStart(index));
  QByteArrayView bytes;
  bool fromPeer = false;
  while (reader.Next(&bytes, &fromPeer)) {
    if (!visit(bytes, fromPeer)) return;
  }
}
