#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "PageFiles.h"
#include "WebSettings.h"

class QTcpServer;
class QTcpSocket;

// The page's port: a small HTTP/1.1 responder on a QTcpServer (a QSslServer with TLS). It
// reads each request's head without taking it from the connection, answers a request for
// a file and closes, and hands an upgrade to the WebSocket that it accepts, still unread,
// to `upgrade`. Bounded: at most `mostRequests` connections are read or answered at once
// (more are closed at once), each head within `requestDeadline` and 8 KiB.
class TPageListener : public QObject {
 public:
  struct THooks {
    // The body of /config.json at the moment of a request.
    std::function<QByteArray()> config;
    // Whether another WebSocket from this address may be taken.
    std::function<bool(const QHostAddress&)> roomForSocket;
    // Takes over a connection whose upgrade was accepted (ownership passes).
    std::function<void(QTcpSocket*)> upgrade;
  };

  TPageListener(const TWebSettings& settings, THooks hooks);
  ~TPageListener() override;

  // Listens on the settings' address and port; the system's reason when it cannot.
  std::optional<QString> Listen();
  void Close();
  quint16 Port() const;

 private:
  void Take(QTcpSocket* socket);
  void ReadHead(QTcpSocket* socket);
  void Answer(QTcpSocket* socket, const QByteArray& response);
  void Forget(QTcpSocket* socket);

  const TWebSettings& settings_;
  THooks hooks_;
  TPageFiles files_;
  std::unique_ptr<QTcpServer> server_;
  int reading_ = 0;  // connections being read or answered
};
