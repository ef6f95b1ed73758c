/*
 * Speaks the client side of WebSocket by hand over a RawPeer, so that tests control each byte
 * sent. Open writes the HTTP upgrade and reads the response head; whatever follows the head stays
 * in buffer_, which Next cuts into frames and refills from the socket. WaitFor builds on Next,
 * parsing text frames as JSON and keeping them in messages_. Sending goes through SendFrame, which
 * masks each payload as the protocol demands of clients.
 */
#include "RawWebSocket.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <random>

int RawWebSocket::Frame::CloseCode() const {
  if (opcode != 8 || payload.size() < 2) return 0;
  // The code is big-endian: bytes 0x03 0xE8 give 3 * 256 + 232 = 1000. Without the casts, a signed
  // char of 0x80 or more would turn negative and spoil the result.
  return (static_cast<unsigned char>(payload[0]) << 8) | static_cast<unsigned char>(payload[1]);
}

bool RawWebSocket::Open(quint16 port, const QByteArray& origin, const char* fromAddress,
                        QByteArray* head) {
  try {
    peer_ = RawPeer::Connect(port, fromAddress);
  } catch (const std::exception&) {
    return false;
  }
  QByteArray request = "GET /ws HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
                       "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                       "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                       "Sec-WebSocket-Version: 13\r\n";
  if (!origin.isEmpty()) request += "Origin: " + origin + "\r\n";
  peer_.Send(request + "\r\n");
  QElapsedTimer timer;
  timer.start();
  while (!buffer_.contains("\r\n\r\n") && timer.elapsed() < 5000) {
    const std::optional<QByteArray> got = peer_.ReadOnce(std::chrono::milliseconds(500));
    if (got) buffer_ += *got;
    if (!got && !peer_.Silent(std::chrono::milliseconds(0))) break;
  }
  const qsizetype end = buffer_.indexOf("\r\n\r\n");
  const QByteArray response = end < 0 ? buffer_ : buffer_.left(end + 4);
  if (head) *head = response;
  if (end < 0) return false;
  // Only the head is cut off, since the host's first frames may have come in the same read; Next
  // finds them in buffer_.
  buffer_.remove(0, end + 4);
  return response.startsWith("HTTP/1.1 101 ");
}

void RawWebSocket::SendFrame(int opcode, const QByteArray& payload, bool fin) {
  // The fixed seed makes the sequence of masks repeat from run to run; being static, it is shared
  // by all sockets of the process.
  static std::mt19937 random(20240601);
  QByteArray frame;
  frame.append(char((fin ? 0x80 : 0) | (opcode & 0x0F)));
  const quint64 length = quint64(payload.size());
  // Up to 125 the length sits in the second byte; above that, 126 or 127 announces 2 or 8
  // big-endian length bytes. 300 goes out as 0xFE 0x01 0x2C.
  if (length < 126) {
    frame.append(char(0x80 | length));
  } else if (length < 65536) {
    frame.append(char(0x80 | 126));
    frame.append(char(length >> 8));
    frame.append(char(length & 0xFF));
  } else {
    frame.append(char(0x80 | 127));
    for (int shift = 56; shift >= 0; shift -= 8) frame.append(char((length >> shift) & 0xFF));
  }
  char mask[4];
  for (char& byte : mask) byte = char(random() & 0xFF);
  frame.append(mask, 4);
  for (qsizetype i = 0; i < payload.size(); ++i) frame.append(char(payload[i] ^ mask[i % 4]));
  peer_.Send(frame);
}

void RawWebSocket::SendJson(const QJsonObject& message) {
  SendText(QJsonDocument(message).toJson(QJsonDocument::Compact));
}

void RawWebSocket::Close(int code) {
  SendFrame(8, QByteArray(1, char(code >> 8)) + char(code & 0xFF));
  peer_.Close();
}

std::optional<RawWebSocket::Frame> RawWebSocket::Next(std::chrono::milliseconds deadline) {
  QElapsedTimer timer;
  timer.start();
  while (true) {
    if (buffer_.size() >= 2) {
      const auto b0 = static_cast<unsigned char>(buffer_[0]);
      const auto b1 = static_cast<unsigned char>(buffer_[1]);
      quint64 length = b1 & 0x7F;
      qsizetype at = 2;
      if (length == 126 && buffer_.size() >= 4) {
        length = (quint64(static_cast<unsigned char>(buffer_[2])) << 8) |
                 static_cast<unsigned char>(buffer_[3]);
        at = 4;
      } else if (length == 127 && buffer_.size() >= 10) {
        length = 0;
        for (int i = 2; i < 10; ++i)
          length = (length << 8) | static_cast<unsigned char>(buffer_[i]);
        at = 10;
      }
      // With a marker of 126 or 127, at stays 2 until the extended length has arrived. Without
      // this check the marker itself would be taken for the payload size.
      const bool headRead = (b1 & 0x7F) < 126 || at > 2;
      if (headRead && quint64(buffer_.size()) >= at + length) {
        Frame frame{b0 & 0x0F, buffer_.mid(at, qsizetype(length))};
        buffer_.remove(0, at + qsizetype(length));
        if (frame.opcode == 9) {
          SendFrame(10, frame.payload);
          continue;
        }
        if (frame.opcode == 8) closed = frame;
        return frame;
      }
    }
    // Checked only after the buffer holds no whole frame, so buffered frames are returned even
    // when the deadline is zero. A partial frame stays in buffer_ for the next call.
    const qint64 left = deadline.count() - timer.elapsed();
    if (left <= 0) return std::nullopt;
    const std::optional<QByteArray> got = peer_.ReadOnce(std::chrono::milliseconds(left));
    if (!got) return std::nullopt;
    buffer_ += *got;
  }
}

std::optional<QJsonObject> RawWebSocket::WaitFor(
    const std::function<bool(const QJsonObject&)>& until, std::chrono::milliseconds deadline) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < deadline.count()) {
    const std::optional<Frame> frame =
        Next(std::chrono::milliseconds(deadline.count() - timer.elapsed()));
    if (!frame) return std::nullopt;
    if (frame->opcode == 8) return std::nullopt;
    if (frame->opcode != 1) continue;
    // Text that is not a JSON object becomes an empty object, which is still recorded and shown to
    // until.
    const QJsonObject message = QJsonDocument::fromJson(frame->payload).object();
    messages_.append(message);
    if (until(message)) return message;
  }
  return std::nullopt;
}

std::optional<QJsonObject> RawWebSocket::WaitForKind(const QString& t,
                                                     std::chrono::milliseconds deadline) {
  return WaitFor([&](const QJsonObject& message) { return message.value("t").toString() == t; },
                 deadline);
}
