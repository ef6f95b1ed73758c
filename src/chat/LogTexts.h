#pragma once

#include "LogLine.h"

class TCustomWinSocket;

// The log lines that both sides write.
namespace LogTexts {

// "Information: <name>さんが入室しました。" (has entered the room)
TLogLine Entered(const QByteArray& name);
// "Information: <name>さんが退室しました。" (has left the room)
TLogLine Left(const QByteArray& name);
// prefix, the peer's host name, "(", the peer's address, ")".
TLogLine PeerLine(const char* prefix, const TCustomWinSocket& socket);

}  // namespace LogTexts
