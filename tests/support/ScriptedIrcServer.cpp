/*
 * Plays the server end of one IRC link with real threads, so that it answers even while the test's
 * own thread is busy. Accept takes the connection and starts the reader, which splits the stream
 * into lines, answers PING and WHO, and stores each line for Lines and WaitForPart. The test, the
 * reader and the flood all send through SendBytes, where sendMutex_ keeps their output from
 * mixing; stop_ tells the loops to end.
 */
#include "ScriptedIrcServer.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "Wait.h"

ScriptedIrcServer::~ScriptedIrcServer() {
  // Set before the joins, as both loops test it. The threads use peer_ and the mutexes, so they
  // must end before the members are destroyed.
  stop_ = true;
  if (flood_.joinable()) flood_.join();
  if (reader_.joinable()) reader_.join();
}

bool ScriptedIrcServer::Accept(std::chrono::milliseconds deadline) {
  std::optional<RawPeer> accepted = listener_.Accept(deadline);
  if (!accepted) return false;
  // Set before the reader starts, because Read uses peer_ without a lock.
  peer_ = std::make_unique<RawPeer>(std::move(*accepted));
  reader_ = std::thread([this] { Read(); });
  return true;
}

void ScriptedIrcServer::SendBytes(const QByteArray& bytes) {
  std::lock_guard lock(sendMutex_);
  qsizetype sent = 0;
  while (sent < bytes.size() && !stop_) {
    // send may take only part of the bytes, hence the loop under one lock. MSG_NOSIGNAL makes a
    // closed link an error return instead of a SIGPIPE that would end the test process.
    const ssize_t n =
        ::send(peer_->Fd(), bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the link has gone
    sent += n;
  }
}

void ScriptedIrcServer::Send(const QByteArray& line) {
  SendBytes(line + "\r\n");
}

void ScriptedIrcServer::Read() {
  QByteArray partial;
  char buffer[65536];
  while (!stop_) {
    pollfd p{peer_->Fd(), POLLIN, 0};
    // The 20 ms limit lets the loop notice stop_ on a quiet link.
    if (::poll(&p, 1, 20) <= 0) continue;
    const ssize_t n = ::recv(peer_->Fd(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) return;
    partial.append(buffer, n);
    qsizetype end;
    // One read may hold several lines or end inside one; the unfinished tail waits in partial.
    while ((end = partial.indexOf('\n')) >= 0) {
      QByteArray line = partial.left(end);
      partial.remove(0, end + 1);
      if (line.endsWith('\r')) line.chop(1);
      if (line.startsWith("PING ")) Send(":srv PONG srv " + line.mid(5));
      if (line.startsWith("WHO ")) Send(":srv 315 * " + line.mid(4) + " :End of WHO list");
      // Locked only after the replies, so a send that blocks does not hold up Lines.
      std::lock_guard lock(mutex_);
      lines_.append(line);
    }
  }
}

bool ScriptedIrcServer::Welcome(const QByteArray& nick, const QByteArray& channel,
                                const QList<QByteArray>& nicks) {
  if (!WaitForPart("USER ")) return false;
  Send(":srv 001 " + nick + " :Welcome");
  if (!WaitForPart("JOIN " + channel)) return false;
  QByteArray names;
  QByteArray replies = ":" + nick + "!k@h JOIN " + channel + "\r\n";
  for (const QByteArray& name : nicks) {
    names += (names.isEmpty() ? "" : " ") + name;
    // Tested after adding a nick, so a reply passes 400 bytes by at most the last one. With nicks
    // of 9 characters, 40 make 399 bytes and the 41st makes 409, which sends the batch.
    if (names.size() > 400) {
      replies += ":srv 353 " + nick + " = " + channel + " :" + names + "\r\n";
      names.clear();
    }
  }
  if (!names.isEmpty()) replies += ":srv 353 " + nick + " = " + channel + " :" + names + "\r\n";
  replies += ":srv 366 " + nick + " " + channel + " :End of NAMES list\r\n";
  SendBytes(replies);
  return true;
}

QList<QByteArray> ScriptedIrcServer::Lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

bool ScriptedIrcServer::WaitForPart(const QByteArray& part,
                                    std::chrono::milliseconds deadline) const {
  return WaitUntil(
      [&] {
        for (const QByteArray& line : Lines()) {
          if (line.contains(part)) return true;
        }
        return false;
      },
      deadline);
}

void ScriptedIrcServer::StartFlood(std::function<QByteArray(int)> line, int perSecond,
                                   std::chrono::milliseconds duration) {
  flooded_ = 0;
  flood_ = std::thread([this, line = std::move(line), perSecond, duration] {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    int sent = 0;
    for (Clock::time_point slice = start; slice - start < duration && !stop_;
         slice += std::chrono::milliseconds(10)) {
      std::this_thread::sleep_until(slice);  // the flood's own pace, not a wait for a result
      const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
          slice - start + std::chrono::milliseconds(10));
      // The total due since the start, not a share per slice, so rounding does not add up: at 250
      // a second the totals run 2, 5, 7, 10.
      const int due = int(qint64(perSecond) * elapsed.count() / 1000);
      QByteArray bytes;
      for (; sent < due; ++sent) bytes += line(sent) + "\r\n";
      SendBytes(bytes);
      flooded_ = sent;
    }
  });
}

int ScriptedIrcServer::JoinFlood() {
  if (flood_.joinable()) flood_.join();
  return flooded_;
}
