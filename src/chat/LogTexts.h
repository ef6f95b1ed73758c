#pragma once

#include <QByteArray>

#include "LogLine.h"

class TCustomWinSocket;

// The room's words: the log lines that both sides write, and the form of a participant's
// line as the log shows it and the members receive it. Every front-end (the window, the
// headless host, the IRC link, the browser page) takes them from here.
namespace LogTexts {

// The words around a name in an arrival's and a departure's line (UTF-8).
inline constexpr char kInformation[] = "Information: ";
inline constexpr char kEnteredWords[] = "さんが入室しました。";  // has entered the room
inline constexpr char kLeftWords[] = "さんが退室しました。";     // has left the room

// "Information: <name>さんが入室しました。"
TLogLine Entered(const QByteArray& name);
// "Information: <name>さんが退室しました。"
TLogLine Left(const QByteArray& name);
// prefix, the peer's host name, "(", the peer's address, ")".
TLogLine PeerLine(const char* prefix, const TCustomWinSocket& socket);

// "<name> line": a participant's line. Text is QByteArray (the code page's bytes) or
// QString; the marks are ASCII, the same in every code page.
template <typename Text>
Text Said(const Text& name, const Text& line) {
  return Text("<") + name + Text("> ") + line;
}
// "* name does something": an action.
template <typename Text>
Text Acted(const Text& name, const Text& action) {
  return Text("* ") + name + Text(" ") + action;
}

}  // namespace LogTexts
