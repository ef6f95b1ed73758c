/*
 * Keeps log lines as packed records in a queue of memory blocks, with a second queue of references
 * to where each line starts. Append measures a record, reserves room, writes it and then drops old
 * lines until the limits hold again. For reading, RecordStart turns an index into an address and
 * Reader walks the record there. Blocks, references and the byte total must change together,
 * because DropOldest computes what to subtract from the record itself.
 */
#include "LogStore.h"

#include <algorithm>
#include <cstring>

#include "SavedLine.h"

namespace {

// The arena grows in blocks of this size; a larger record gets a block of its own.
constexpr qsizetype kChunkSize = 64 * 1024;

int VarintSize(quint64 value) {
  int size = 1;
  while (value >= 0x80) {
    value >>= 7;
    ++size;
  }
  return size;
}

// Writes seven bits per byte, lowest first, with the top bit set on every byte but the last: 300
// becomes AC 02. The caller must have reserved VarintSize(value) bytes.
char* WriteVarint(char* at, quint64 value) {
  while (value >= 0x80) {
    *at++ = char(0x80 | (value & 0x7F));
    value >>= 7;
  }
  *at++ = char(value);
  return at;
}

}  // namespace

quint64 TLogStore::Reader::ReadVarint(const unsigned char*& at) {
  quint64 value = 0;
  int shift = 0;
  while (*at & 0x80) {
    value |= quint64(*at++ & 0x7F) << shift;
    shift += 7;
  }
  value |= quint64(*at++) << shift;
  return value;
}

// The record does not store the length of its map, so the payload is found by skipping all entries
// once; map_ stays at the first.
TLogStore::Reader::Reader(const char* record) {
  const auto* at = reinterpret_cast<const unsigned char*>(record);
  left_ = ReadVarint(at);
  map_ = at;
  for (quint64 i = 0; i < left_; ++i) ReadVarint(at);
  payload_ = reinterpret_cast<const char*>(at);
}

bool TLogStore::Reader::Next(QByteArrayView* bytes, bool* fromPeer) {
  if (left_ == 0) return false;
  --left_;
  const quint64 entry = ReadVarint(map_);
  *bytes = QByteArrayView(payload_, qsizetype(entry >> 1));
  *fromPeer = (entry & 1) != 0;
  payload_ += entry >> 1;
  return true;
}

qsizetype TLogStore::Reader::PayloadSize() const {
  const unsigned char* at = map_;
  qsizetype size = 0;
  for (quint64 i = 0; i < left_; ++i) size += qsizetype(ReadVarint(at) >> 1);
  return size;
}

TLogStore::TLogStore(qsizetype maxLines, qsizetype maxBytes)
    : maxLines_(std::max<qsizetype>(maxLines, 1)), maxBytes_(std::max<qsizetype>(maxBytes, 1)) {}

TLogStore::~TLogStore() = default;

// When the record does not fit in the last block, the rest of that block stays unused and a new
// one is started.
char* TLogStore::Reserve(qsizetype size, Ref* where) {
  if (chunks_.empty() || chunks_.back().capacity - chunks_.back().used < size) {
    Chunk chunk;
    chunk.capacity = std::max(size, kChunkSize);
    chunk.data = std::make_unique_for_overwrite<char[]>(size_t(chunk.capacity));
    chunks_.push_back(std::move(chunk));
  }
  Chunk& tail = chunks_.back();
  where->chunk = firstChunk_ + quint32(chunks_.size() - 1);
  where->offset = quint32(tail.used);
  char* at = tail.data.get() + tail.used;
  tail.used += size;
  return at;
}

void TLogStore::Append(const TLogLine& line) {
  const QList<TLogLine::Piece>& pieces = line.Pieces();
  qsizetype size = VarintSize(quint64(pieces.size()));
  qsizetype payload = 0;
  for (const TLogLine::Piece& piece : pieces) {
    const quint64 entry = (quint64(piece.bytes.size()) << 1) | (piece.fromPeer ? 1 : 0);
    size += VarintSize(entry) + piece.bytes.size();
    payload += piece.bytes.size();
  }
  Ref where{};
  char* at = Reserve(size, &where);
  at = WriteVarint(at, quint64(pieces.size()));
  for (const TLogLine::Piece& piece : pieces) {
    at = WriteVarint(at, (quint64(piece.bytes.size()) << 1) | (piece.fromPeer ? 1 : 0));
  }
  for (const TLogLine::Piece& piece : pieces) {
    // An empty piece still has its map entry of length 0, so it comes back on reading.
    if (piece.bytes.isEmpty()) continue;
    std::memcpy(at, piece.bytes.constData(), size_t(piece.bytes.size()));
    at += piece.bytes.size();
  }
  lines_.push_back(where);
  bytes_ += payload;
  while (lines_.size() > 1 && (Count() > maxLines_ || bytes_ > maxBytes_)) DropOldest();
}

void TLogStore::DropOldest() {
  // The record is measured before its reference goes, as RecordStart(0) needs it. Append calls
  // this only with two or more lines, so lines_.front() below exists.
  bytes_ -= Reader(RecordStart(0)).PayloadSize();
  lines_.pop_front();
  ++dropped_;
  // A chunk goes once no kept line starts in it.
  while (chunks_.size() > 1 && lines_.front().chunk != firstChunk_) {
    chunks_.pop_front();
    ++firstChunk_;
  }
}

const char* TLogStore::RecordStart(qsizetype index) const {
  const Ref& ref = lines_[size_t(index)];
  // Unsigned subtraction survives the wrap of serials: with firstChunk_ at 4294967295, serial 0
  // gives index 1.
  return chunks_[size_t(quint32(ref.chunk - firstChunk_))].data.get() + ref.offset;
}

TLogLine TLogStore::Line(qsizetype index) const {
  TLogLine line;
  VisitPieces(index, [&line](QByteArrayView bytes, bool fromPeer) {
    const QByteArray copy = bytes.toByteArray();
    fromPeer ? line.Peer(copy) : line.Own(copy);
    return true;
  });
  return line;
}

QByteArray TLogStore::Saved(const TCodePage& system) const {
  QByteArray all;
  // An estimate: own texts may change length in the code page, and the array then grows.
  all.reserve(bytes_ + 2 * Count());
  for (qsizetype i = 0; i < Count(); ++i) {
    AppendSavedLine(all, system, [this, i](auto visit) { VisitPieces(i, visit); });
  }
  return all;
}
