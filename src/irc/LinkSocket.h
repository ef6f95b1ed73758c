#pragma once

#include <QList>
#include <QSslCertificate>
#include <QString>
#include <functional>
#include <memory>

class QObject;
class QSslSocket;
struct TIrcTarget;

// The socket of one attempt, opened to target: TLS with the server's certificate verified
// (against `authorities` when given, else the system's store) for ircs://, never plain
// instead; plain TCP for irc://. At most `readBuffer` bytes wait unread in it. `ready` runs
// (in receiver's context) once the connection can carry lines (connected, or encrypted);
// `failed` with the reason of a failure, a certificate's problems included.
std::unique_ptr<QSslSocket> OpenLinkSocket(const TIrcTarget& target,
                                           const QList<QSslCertificate>& authorities,
                                           qsizetype readBuffer, QObject* receiver,
                                           std::function<void()> ready,
                                           std::function<void(const QString& reason)> failed);
