/*
 * Builds log lines for both sides from pieces: fixed wording and socket details go in through Own,
 * a participant's name through Peer.
 */
#include "LogTexts.h"

#include "CustomWinSocket.h"

namespace LogTexts {

TLogLine Entered(const QByteArray& name) {
  return TLogLine().Own("Information: ").Peer(name).Own("さんが入室しました。");
}

TLogLine Left(const QByteArray& name) {
  return TLogLine().Own("Information: ").Peer(name).Own("さんが退室しました。");
}

TLogLine PeerLine(const char* prefix, const TCustomWinSocket& socket) {
  return TLogLine()
      .Own(prefix)
      .Own(socket.RemoteHost())
      .Own("(")
      .Own(socket.RemoteAddress())
      .Own(")");
}

}  // namespace LogTexts
