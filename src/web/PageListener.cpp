/*
 * Accepts connections, reads one request head from each and either answers or gives the socket
 * away. Take counts the socket and arms its deadline, ReadHead runs again at each arrival until
 * the head is complete, and Answer writes and closes. A property on the socket marks whether it is
 * in reading_, so that it leaves the count exactly once, through Forget or through the handover to
 * the upgrade hook.
 */
#include "PageListener.h"

#include <QSslConfiguration>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <cerrno>
#include <cstring>

#include "PageAnswer.h"

namespace {

constexpr qsizetype kMostHeadBytes = 8 * 1024;
// An answer still leaving after this long goes to a peer that does not read it.
constexpr int kAnswerDeadlineMs = 10000;
constexpr char kCountedProperty[] = "kelvaneCounted";

// Why listening failed, in the system's words where Qt has its own for them.
QString SystemReason(const QTcpServer& server) {
  switch (server.serverError()) {
    case QAbstractSocket::AddressInUseError:
      return QString::fromLocal8Bit(std::strerror(EADDRINUSE));
    case QAbstractSocket::SocketAccessError:
      return QString::fromLocal8Bit(std::strerror(EACCES));
    case QAbstractSocket::SocketAddressNotAvailableError:
      return QString::fromLocal8Bit(std::strerror(EADDRNOTAVAIL));
    default:
      return server.errorString();
  }
}

}  // namespace

// The settings are kept by reference and must outlive the listener. ReadHead calls the hooks
// without testing them, so all three must be set.
TPageListener::TPageListener(const TWebSettings& settings, THooks hooks)
    : settings_(settings), hooks_(std::move(hooks)) {}

TPageListener::~TPageListener() {
  Close();
}

std::optional<QString> TPageListener::Listen() {
  if (settings_.tls) {
    auto server = std::make_unique<QSslServer>();
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificateChain(settings_.tls->chain);
    configuration.setPrivateKey(settings_.tls->key);
    configuration.setProtocol(QSsl::TlsV1_2OrLater);
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    server->setSslConfiguration(configuration);
    server->setHandshakeTimeout(int(settings_.limits.requestDeadline.count()));
    server_ = std::move(server);
  } else {
    server_ = std::make_unique<QTcpServer>();
  }
  server_->setMaxPendingConnections(settings_.limits.mostRequests);
  connect(server_.get(), &QTcpServer::pendingConnectionAvailable, this, [this] {
    while (QTcpSocket* socket = server_->nextPendingConnection()) Take(socket);
  });
  if (!server_->listen(settings_.address, settings_.port)) {
    const QString reason = SystemReason(*server_);
    // Without a server, Port gives 0 and Close does nothing.
    server_.reset();
    return reason;
  }
  return std::nullopt;
}

// Stops accepting only; sockets already taken belong to this object and run on to their answer or
// deadline.
void TPageListener::Close() {
  if (server_) server_->close();
}

quint16 TPageListener::Port() const {
  return server_ ? server_->serverPort() : 0;
}

void TPageListener::Take(QTcpSocket* socket) {
  // Qt makes a pending socket a child of its server; this moves it to the listener.
  socket->setParent(this);
  if (reading_ >= settings_.limits.mostRequests) {
    socket->abort();
    socket->deleteLater();
    return;
  }
  ++reading_;
  socket->setProperty(kCountedProperty, true);
  auto* deadline = new QTimer(socket);
  deadline->setSingleShot(true);
  connect(deadline, &QTimer::timeout, socket, [this, socket] {
    // abort can emit disconnected and so run Forget already; the second call is harmless because
    // the property is cleared by then.
    socket->abort();
    Forget(socket);
  });
  deadline->start(int(settings_.limits.requestDeadline.count()));
  connect(socket, &QTcpSocket::readyRead, this, [this, socket] { ReadHead(socket); });
  connect(socket, &QTcpSocket::disconnected, this, [this, socket] { Forget(socket); });
  // Bytes may have arrived before readyRead was connected, and no new signal would announce them.
  ReadHead(socket);
}

void TPageListener::Forget(QTcpSocket* socket) {
  if (socket->property(kCountedProperty).toBool()) {
    socket->setProperty(kCountedProperty, false);
    --reading_;
  }
  socket->disconnect(this);
  socket->deleteLater();
}

void TPageListener::ReadHead(QTcpSocket* socket) {
  if (socket->property("kelvaneAnswered").toBool()) {
    socket->readAll();  // a body nobody asked for, read away so that the close is orderly
    return;
  }
  THttpHead head;
  qsizetype length = 0;
  // Peeking leaves the bytes in the socket, so each call parses from the start and an upgrade can
  // be handed over unread. An incomplete head just waits for the next readyRead or the deadline.
  switch (ReadHttpHead(socket->peek(kMostHeadBytes + 1), kMostHeadBytes, head, length)) {
    case EHttpHead::Incomplete:
      return;
    case EHttpHead::TooLarge:
      return Answer(socket, StatusResponse(431));
    case EHttpHead::Malformed:
      return Answer(socket, StatusResponse(400));
    case EHttpHead::Complete:
      break;
  }
  TPageRequest request;
  request.head = head;
  request.tls = settings_.tls.has_value();
  request.roomForSocket = hooks_.roomForSocket(socket->peerAddress());
  request.config = hooks_.config();
  const TPageAnswer answer = AnswerPageRequest(request, files_);
  if (!answer.upgrade) return Answer(socket, answer.response);
  // The WebSocket server reads the handshake itself, from the start.
  if (socket->property(kCountedProperty).toBool()) --reading_;
  socket->setProperty(kCountedProperty, false);
  // The listener must let go entirely before the hook runs: a connected signal would still call
  // ReadHead or Forget, and a surviving deadline timer would abort a socket that now has another
  // owner.
  socket->disconnect(this);
  for (QTimer* timer : socket->findChildren<QTimer*>(Qt::FindDirectChildrenOnly)) delete timer;
  socket->setParent(nullptr);
  hooks_.upgrade(socket);
}

void TPageListener::Answer(QTcpSocket* socket, const QByteArray& response) {
  socket->setProperty("kelvaneAnswered", true);
  socket->readAll();
  socket->write(response);
  socket->disconnectFromHost();  // once what is written has left
  // Restarts the request's timer with the answer's own limit; its timeout still aborts and forgets
  // the socket.
  if (QTimer* deadline = socket->findChild<QTimer*>()) deadline->start(kAnswerDeadlineMs);
}
