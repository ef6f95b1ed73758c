#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <chrono>
#include <functional>
#include <optional>

#include "RawPeer.h"

// A WebSocket client over a plain socket, for speaking to the page's port with exact
// bytes: the upgrade request written out, frames masked as a browser masks them, the
// host's frames read as they come. From an address of its own in 127.0.0.0/8 when asked.
class RawWebSocket {
 public:
  struct Frame {
    int opcode = 0;  // 1 text, 2 binary, 8 close, 9 ping, 10 pong
    QByteArray payload;
    // A close frame's code (0 when it has none).
    int CloseCode() const;
  };

  // Connects to 127.0.0.1:port and asks for "/ws" from `origin` (none when empty); true
  // once the host answered 101. `head` receives the host's response head either way.
  bool Open(quint16 port, const QByteArray& origin, const char* fromAddress = nullptr,
            QByteArray* head = nullptr);

  void SendFrame(int opcode, const QByteArray& payload, bool fin = true);
  void SendText(const QByteArray& utf8) { SendFrame(1, utf8); }
  void SendJson(const QJsonObject& message);
  // Closes with a close frame carrying `code`, then the socket.
  void Close(int code = 1000);
  // Ends the connection without a close frame (an orderly TCP close).
  void Drop() { peer_.Close(); }

  // The next frame from the host (a ping is answered and skipped); nothing after the
  // deadline or at the connection's end.
  std::optional<Frame> Next(std::chrono::milliseconds deadline = std::chrono::seconds(5));
  // Text messages read until `until` holds for one of them (it is returned) or the
  // deadline; every message read is kept in Messages().
  std::optional<QJsonObject> WaitFor(const std::function<bool(const QJsonObject&)>& until,
                                     std::chrono::milliseconds deadline = std::chrono::seconds(5));
  // The first message of kind t ("welcome", ...), as WaitFor.
  std::optional<QJsonObject> WaitForKind(
      const QString& t, std::chrono::milliseconds deadline = std::chrono::seconds(5));
  const QList<QJsonObject>& Messages() const { return messages_; }
  // The close frame the host sent, once one was read.
  std::optional<Frame> closed;

  RawPeer& Peer() { return peer_; }

 private:
  RawPeer peer_;
  QByteArray buffer_;
  QList<QJsonObject> messages_;
};
