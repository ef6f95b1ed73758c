#pragma once

#include <QByteArray>
#include <QList>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "RawPeer.h"

// An IRC server played by a test for a link that runs in another process (kelvane-host):
// it listens on a free port of 127.0.0.1 and takes one connection, reads the link's lines
// on a thread of its own (the test's event loop may be busy or blocked), and answers what
// a server must at once: PING with its PONG, and WHO with its end alone, so that every
// nick is a plain user. Sends may come from any thread; a flood runs on a thread of its own.
class ScriptedIrcServer {
 public:
  ScriptedIrcServer() = default;
  ~ScriptedIrcServer();
  ScriptedIrcServer(const ScriptedIrcServer&) = delete;
  ScriptedIrcServer& operator=(const ScriptedIrcServer&) = delete;

  quint16 Port() const { return listener_.Port(); }
  // Takes the link's connection (the event loop runs meanwhile).
  bool Accept(std::chrono::milliseconds deadline = std::chrono::seconds(10));
  // Sends line and CR LF, whole (waiting while the link does not read).
  void Send(const QByteArray& line);
  // Welcomes the link as nick once it has registered, waits for its JOIN of channel and
  // puts it there with `nicks` (names replies of about 400 bytes each, then their end).
  bool Welcome(const QByteArray& nick, const QByteArray& channel, const QList<QByteArray>& nicks);

  // The lines received so far, without CR LF.
  QList<QByteArray> Lines() const;
  // Waits (the event loop runs) until a line holding part has come.
  bool WaitForPart(const QByteArray& part,
                   std::chrono::milliseconds deadline = std::chrono::seconds(10)) const;

  // Sends `perSecond` lines a second, line(0), line(1), ..., for `duration`, from a thread
  // of its own, in slices of 10 ms. JoinFlood waits for its end and says how many it sent.
  void StartFlood(std::function<QByteArray(int)> line, int perSecond,
                  std::chrono::milliseconds duration);
  int JoinFlood();

 private:
  void Read();
  void SendBytes(const QByteArray& bytes);

  RawListener listener_;
  std::unique_ptr<RawPeer> peer_;
  mutable std::mutex mutex_;  // lines_
  std::mutex sendMutex_;      // one send at a time, whole
  QList<QByteArray> lines_;
  std::atomic<bool> stop_{false};
  std::thread reader_;
  std::thread flood_;
  std::atomic<int> flooded_{0};
};
