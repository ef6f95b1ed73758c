#include "LogText.h"

#include <algorithm>

namespace {

// Decoding may end in the middle of a character at a cut; the characters decoded from the
// broken tail (replacement marks) are never among those kept.
constexpr qsizetype kTailSlack = 8;

QString Decode(QByteArrayView bytes, const TCodePage* peer) {
  if (!peer) return QString::fromUtf8(bytes);
  return peer->Decode(QByteArray::fromRawData(bytes.data(), bytes.size()));
}

// At most room characters of bytes decoded, and whether bytes give more than that.
QString DecodeAtMost(QByteArrayView bytes, const TCodePage* peer, qsizetype room, bool* more) {
  // Every character takes at least one byte and, in the encodings in use, at most four:
  // a prefix of this size nearly always holds enough; otherwise it doubles.
  qsizetype take = std::min(bytes.size(), (room + kTailSlack) * 4);
  for (;;) {
    QString text = Decode(bytes.first(take), peer);
    const bool whole = take == bytes.size();
    if (whole ? text.size() > room : text.size() >= room + kTailSlack) {
      qsizetype keep = room;
      if (keep > 0 && text.at(keep - 1).isHighSurrogate()) --keep;  // never half a pair
      text.truncate(keep);
      *more = true;
      return text;
    }
    if (whole) return text;
    take = std::min(bytes.size(), take * 2);
  }
}

}  // namespace

QString ShownLogText(const TLogStore& store, qsizetype index, const TCodePage& peer) {
  QString text;
  bool more = false;
  store.VisitPieces(index, [&](QByteArrayView bytes, bool fromPeer) {
    text += DecodeAtMost(bytes, fromPeer ? &peer : nullptr, kShownCharacters - text.size(), &more);
    return !more;
  });
  if (more) text += kMoreMark;
  return text;
}
