#include "WebConnection.h"

#include <QTimer>
#include <QWebSocket>

namespace {

// The close code a page of ours uses when it gives up on a connection that went silent to
// connect anew: a drop, not a departure.
constexpr int kReconnectingCode = 4000;
// How long a closed socket waits for the page's answer to its close frame.
constexpr int kClosingMs = 2000;

}  // namespace

TWebConnection::TWebConnection(QWebSocket* socket, quint64 serial, const TWebLimits& limits)
    : messages(limits.messageBurst, limits.messagesPerSecond),
      socket_(socket),
      serial_(serial),
      limits_(limits) {
  socket_->setParent(nullptr);
  socket_->setMaxAllowedIncomingFrameSize(quint64(limits.messageBytes));
  socket_->setMaxAllowedIncomingMessageSize(quint64(limits.messageBytes));
  address_ = socket_->peerAddress();
  opened = heard = sent = pinged = Clock::now();
  connect(socket_.get(), &QWebSocket::textMessageReceived, this, [this](const QString& text) {
    heard = Clock::now();
    if (!closed_ && onMessage) onMessage(text);
  });
  connect(socket_.get(), &QWebSocket::binaryMessageReceived, this,
          [this](const QByteArray&) { Fail(1003, QStringLiteral("text messages only")); });
  connect(socket_.get(), &QWebSocket::pong, this, [this] { heard = Clock::now(); });
  connect(socket_.get(), &QWebSocket::aboutToClose, this, [this] { closeHeard_ = true; });
  connect(socket_.get(), &QWebSocket::bytesWritten, this, [this] {
    if (Ready() && onReady) onReady();
  });
  connect(socket_.get(), &QWebSocket::disconnected, this, [this] {
    if (closed_) return;
    closed_ = true;
    const bool left = closeHeard_ && int(socket_->closeCode()) != kReconnectingCode;
    if (onGone) onGone(left ? EGone::Left : EGone::Dropped);
  });
}

TWebConnection::~TWebConnection() {
  if (!socket_) return;
  socket_->disconnect(this);
  if (socket_->state() != QAbstractSocket::UnconnectedState) socket_->abort();
}

void TWebConnection::Send(const QString& message) {
  if (closed_) return;
  socket_->sendTextMessage(message);
  sent = Clock::now();
  // A page that does not read: ended as a member whose queue passes its bound.
  if (socket_->bytesToWrite() > limits_.sendBound) Fail(0, {});
}

bool TWebConnection::Ready() const {
  return !closed_ && socket_->bytesToWrite() < limits_.sendHighWater;
}

qint64 TWebConnection::Unsent() const {
  return closed_ || !socket_ ? 0 : socket_->bytesToWrite();
}

void TWebConnection::Close(int code, const QString& reason) {
  if (closed_) return;
  closed_ = true;
  // The socket outlives this object until its close frame is answered.
  QWebSocket* socket = socket_.release();
  socket->disconnect(this);
  connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
  QTimer::singleShot(kClosingMs, socket, [socket] {
    socket->abort();
    socket->deleteLater();
  });
  socket->close(QWebSocketProtocol::CloseCode(code), reason);
}

void TWebConnection::Abort() {
  if (closed_) return;
  closed_ = true;
  socket_->abort();
}

void TWebConnection::Fail(int code, const QString& reason) {
  if (closed_) return;
  if (code != 0) {
    Close(code, reason);
  } else {
    Abort();
  }
  QMetaObject::invokeMethod(
      this,
      [this] {
        if (onGone) onGone(EGone::Dropped);
      },
      Qt::QueuedConnection);
}

void TWebConnection::Ping() {
  pinged = Clock::now();
  if (!closed_) socket_->ping();
}
