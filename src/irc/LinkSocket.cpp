/*
 * Creates the socket of one connection attempt, sets its signal handlers and starts connecting.
 * The handlers are in place before the connect call, so none of its signals is missed. Reasons for
 * a refused certificate pass from the sslErrors handler to the errorOccurred handler through a
 * shared string.
 */
#include "LinkSocket.h"

#include <QSslConfiguration>
#include <QSslSocket>
#include <QStringList>

#include "IrcUrl.h"

std::unique_ptr<QSslSocket> OpenLinkSocket(const TIrcTarget& target,
                                           const QList<QSslCertificate>& authorities,
                                           qsizetype readBuffer, QObject* receiver,
                                           std::function<void()> ready,
                                           std::function<void(const QString& reason)> failed) {
  auto socket = std::make_unique<QSslSocket>();
  QSslSocket* raw = socket.get();
  // Once this much waits unread, Qt stops reading from the system, and TCP's flow control then
  // slows the server down.
  raw->setReadBufferSize(readBuffer);
  // Shared ownership, because both handlers use the string after this function has returned.
  auto certificateProblem = std::make_shared<QString>();
  QObject::connect(raw, &QSslSocket::sslErrors, receiver,
                   [certificateProblem](const QList<QSslError>& errors) {
                     QStringList reasons;
                     for (const QSslError& error : errors) reasons.append(error.errorString());
                     // Not ignored: the handshake fails and errorOccurred follows.
                     *certificateProblem = reasons.join(QStringLiteral("; "));
                   });
  // This also fires when an established connection breaks or the server closes it, so `failed` can
  // run after `ready`. The raw pointer holds no ownership; the connection goes away with the
  // socket.
  QObject::connect(raw, &QSslSocket::errorOccurred, receiver,
                   [raw, certificateProblem, failed](QAbstractSocket::SocketError) {
                     failed(certificateProblem->isEmpty()
                                ? raw->errorString()
                                : QStringLiteral("the server's certificate failed verification: "
                                                 "%1; no plain connection instead")
                                      .arg(*certificateProblem));
                   });
  if (target.tls) {
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    // This replaces the default list rather than adding to it, so only the given authorities
    // count.
    if (!authorities.isEmpty()) configuration.setCaCertificates(authorities);
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    raw->setSslConfiguration(configuration);
    // Waits for `encrypted`, not `connected`, which comes before the handshake.
    QObject::connect(raw, &QSslSocket::encrypted, receiver, ready);
    // The last argument is the name that the certificate must match.
    raw->connectToHostEncrypted(target.host, target.port, target.host);
  } else {
    QObject::connect(raw, &QSslSocket::connected, receiver, ready);
    raw->connectToHost(target.host, target.port);
  }
  return socket;
}
