/*
 * Speaks IRC over a raw socket and turns the byte stream into lines. All input passes through
 * ReadOnce, which cuts lines, answers PING and appends to lines; the waiting methods call it in
 * short slices and search that list. Lines are never removed from it here, so a later search or
 * Texts still sees them.
 */
#include "IrcClient.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "IrcMessage.h"

bool IrcClient::Connect(quint16 port, const QByteArray& nick, const QByteArray& channel) {
  try {
    peer_ = std::make_unique<RawPeer>(RawPeer::Connect(port));
  } catch (...) {
    return false;
  }
  Send("NICK " + nick);
  Send("USER " + nick + " 0 * :a test client");
  // 001 is the server's welcome, sent once NICK and USER are accepted, so JOIN must wait for it.
  // The blanks around the number keep it from matching inside a longer word.
  if (!WaitFor([](const QByteArray& line) { return line.contains(" 001 "); })) return false;
  if (channel.isEmpty()) return true;
  Send("JOIN " + channel);
  // 366 ends the list of names, which follows the client's own join; from then on it is in the
  // channel.
  return WaitFor([](const QByteArray& line) { return line.contains(" 366 "); }).has_value();
}

void IrcClient::Send(const QByteArray& line) {
  if (peer_ && peer_->Valid()) peer_->Send(line + "\r\n");
}

bool IrcClient::ReadOnce(std::chrono::milliseconds deadline) {
  if (!Open()) return false;
  const std::optional<QByteArray> bytes = peer_->ReadOnce(deadline);
  if (!bytes) {
    // ReadOnce gives nothing for an end too: tell it from a quiet socket.
    char probe;
    // MSG_PEEK leaves a byte that arrived in the meantime for the next read. A result of 0 is the
    // end of the stream; EAGAIN only means that nothing is there.
    const ssize_t n = ::recv(peer_->Fd(), &probe, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) closed_ = true;
    return false;
  }
  partial_ += *bytes;
  qsizetype end;
  // A read may hold several lines or part of one: "PING :a\r\nPI" gives the line "PING :a" and
  // leaves "PI" in partial_ for the next read.
  while ((end = partial_.indexOf('\n')) >= 0) {
    QByteArray line = partial_.left(end);
    partial_.remove(0, end + 1);
    if (line.endsWith('\r')) line.chop(1);
    // mid(4) keeps the blank and the token: "PING :a" is answered with "PONG :a". The PING is
    // still kept in lines.
    if (line.startsWith("PING")) Send("PONG" + line.mid(4));
    lines.append(line);
  }
  return true;
}

std::optional<QByteArray> IrcClient::WaitFor(const std::function<bool(const QByteArray&)>& match,
                                             std::chrono::milliseconds deadline) {
  QElapsedTimer timer;
  timer.start();
  // Starts at 0, so a line received before the call also matches, and the same search repeated
  // returns the same line. An index stays valid while ReadOnce appends to the list.
  qsizetype seen = 0;
  while (true) {
    for (; seen < lines.size(); ++seen) {
      if (match(lines[seen])) return lines[seen];
    }
    const qint64 left = deadline.count() - timer.elapsed();
    if (left <= 0) return std::nullopt;
    ReadOnce(std::chrono::milliseconds(std::min<qint64>(left, 50)));
  }
}

std::optional<QByteArray> IrcClient::WaitForPart(const QByteArray& part,
                                                 std::chrono::milliseconds deadline) {
  return WaitFor([&](const QByteArray& line) { return line.contains(part); }, deadline);
}

void IrcClient::ReadFor(std::chrono::milliseconds time) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < time.count()) {
    // Time may run out between the loop's test and this subtraction; the lower bound of 1 keeps
    // the wait from being zero or negative.
    ReadOnce(std::chrono::milliseconds(
        std::max<qint64>(1, std::min<qint64>(50, time.count() - timer.elapsed()))));
  }
}

QList<QByteArray> IrcClient::Texts(const QByteArray& command, const QByteArray& target) const {
  QList<QByteArray> texts;
  for (const QByteArray& line : lines) {
    const std::optional<TIrcMessage> message = ParseIrcLine(line);
    // Parameter 0 is the target and parameter 1 the text. Lines that do not parse are passed over.
    if (message && message->command == command && message->Param(0) == target)
      texts.append(message->Param(1));
  }
  return texts;
}

bool TestServer::Start(NgircdConfig config) {
  return host.Start(config, problem);
}

bool HaveProgram(const char* name) {
  const char* path = std::getenv("PATH");
  std::istringstream parts(path != nullptr ? path : "/usr/bin:/bin");
  std::string part;
  while (std::getline(parts, part, ':')) {
    if (!part.empty() && ::access((part + "/" + name).c_str(), X_OK) == 0) return true;
  }
  return false;
}
