#pragma once

#include <QByteArray>
#include <QList>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "NgircdHost.h"
#include "RawPeer.h"

// A plain IRC client of the test's own on a socket: registers, joins, answers PING, and
// keeps every line it receives. Its reads run the event loop.
class IrcClient {
 public:
  // Connects to 127.0.0.1:port, registers as nick and joins channel (when given), waiting
  // for the end of its names list. False when that does not happen within 10 s.
  bool Connect(quint16 port, const QByteArray& nick, const QByteArray& channel = {});
  // Takes a connection accepted by the test (the client then plays the server's side).
  void Adopt(RawPeer peer) { peer_ = std::make_unique<RawPeer>(std::move(peer)); }
  void Send(const QByteArray& line);  // CR LF added
  RawPeer* Peer() { return peer_.get(); }
  // The link closed the connection (seen by a read).
  bool Closed() const { return closed_; }
  // Reads for up to `deadline` until a line for which `match` holds has arrived (lines
  // before it are kept); returns that line.
  std::optional<QByteArray> WaitFor(const std::function<bool(const QByteArray&)>& match,
                                    std::chrono::milliseconds deadline = std::chrono::seconds(10));
  // A line that holds `part`.
  std::optional<QByteArray> WaitForPart(
      const QByteArray& part, std::chrono::milliseconds deadline = std::chrono::seconds(10));
  // Reads what comes within `time`.
  void ReadFor(std::chrono::milliseconds time);
  // The trailing parameters of every PRIVMSG (or NOTICE) to `target` received so far.
  QList<QByteArray> Texts(const QByteArray& command, const QByteArray& target) const;
  void Close() { peer_.reset(); }
  bool Open() const { return peer_ && peer_->Valid() && !closed_; }

  QList<QByteArray> lines;

 private:
  bool ReadOnce(std::chrono::milliseconds deadline);
  std::unique_ptr<RawPeer> peer_;
  QByteArray partial_;
  bool closed_ = false;
};

// An ngircd of the test's own, and the reason when it did not start.
struct TestServer {
  NgircdHost host;
  std::string problem;
  bool Start(NgircdConfig config);
};

// Whether a program is on PATH (openssl, say).
bool HaveProgram(const char* name);
