/*
 * Composes the room's log lines from pieces, passing a participant's name as Peer, while the fixed
 * words and a connection's host name and address go in as Own.
 */
#include "LogTexts.h"

#include "CustomWinSocket.h"

namespace LogTexts {

TLogLine Entered(const QByteArray& name) {
  return TLogLine().Own(kInformation).Peer(name).Own(kEnteredWords);
}

TLogLine Left(const QByteArray& name) {
  return TLogLine().Own(kInformation).Peer(name).Own(kLeftWords);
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
