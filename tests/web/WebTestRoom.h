#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QWebSocket>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "BackgroundReader.h"
#include "HeadlessHost.h"
#include "RawPeer.h"
#include "WebSettings.h"

class IWebHistory;

// The page's bounds with short times, for tests: a grace period, heartbeats and deadlines
// of a second or so, so that a test sees what happens after them without waiting long.
TWebSettings FastWebSettings();

// kelvane-host's room (THeadlessHost, as the program runs it) in this process, with the
// browser page on a port of its own on 127.0.0.1.
class TWebTestRoom {
 public:
  // On free ports, or on the ports given (a room started again where another was).
  explicit TWebTestRoom(TWebSettings web = FastWebSettings(), IWebHistory* history = nullptr,
                        TEncoding encoding = TEncoding::Utf8, quint16 onPort = 0,
                        quint16 onWebPort = 0);
  // With the room's own history store (--history), which the page reads.
  TWebTestRoom(TWebSettings web, const THistorySettings& stored);
  ~TWebTestRoom();

  THeadlessHost& Host() { return *host_; }
  quint16 port = 0;     // the members' port
  quint16 webPort = 0;  // the page's
  // The page's own origin, as a browser sends it.
  QByteArray Origin() const;
  QString Url() const;

 private:
  void Start(TWebSettings web, THostSettings settings, IWebHistory* history, quint16 onPort,
             quint16 onWebPort);

  std::unique_ptr<THeadlessHost> host_;
};

// A plain member of the room, read on a thread of its own: every read kept apart (the host
// spaces its messages, so each is one message). Given a name, it enters under it and waits
// (up to 10 s, a failure of the test past that) until the host has listed it.
class TMember {
 public:
  explicit TMember(quint16 port, const QByteArray& name = {}, const char* from = nullptr);
  void Send(const QByteArray& message) { peer_.Send(message); }
  QList<QByteArray> Messages() const { return reader_->Reads(); }
  bool WaitFor(const QByteArray& message,
               std::chrono::milliseconds deadline = std::chrono::seconds(10)) const;
  // How many messages equal to message came.
  int Count(const QByteArray& message) const { return int(Messages().count(message)); }
  // The names its list holds, kept by the "Enter:" and "Exit:" messages, sorted.
  QList<QByteArray> Names() const;
  void Close();

 private:
  RawPeer peer_;
  std::unique_ptr<BackgroundReader> reader_;
};

// A page as a QWebSocket client of the room: what it was sent, parsed, kept in order.
class TPage {
 public:
  // Origin: the page's own when empty.
  explicit TPage(const TWebTestRoom& room, const QString& origin = {});
  ~TPage();

  // Connects; false when the handshake was refused or failed.
  bool Open(std::chrono::milliseconds deadline = std::chrono::seconds(5));
  void Send(const QJsonObject& message);
  // Joins (and waits for the welcome, returned) under name.
  std::optional<QJsonObject> Join(const QString& name, const QString& passphrase = {});
  void Say(const QString& id, const QString& text);
  // Every message of kind t so far.
  QList<QJsonObject> OfKind(const QString& t) const;
  // Waits for the first message of kind t after the first `skip` of them.
  std::optional<QJsonObject> WaitForKind(
      const QString& t, int skip = 0, std::chrono::milliseconds deadline = std::chrono::seconds(5));
  std::optional<QJsonObject> WaitFor(const std::function<bool(const QJsonObject&)>& test,
                                     std::chrono::milliseconds deadline = std::chrono::seconds(5));
  // The texts of the "say" events so far, in order.
  QStringList Said() const;
  bool WaitClosed(std::chrono::milliseconds deadline = std::chrono::seconds(5));
  // Ends the connection without a close frame: a drop, as far as the host can tell.
  void Drop();
  void Close(QWebSocketProtocol::CloseCode code = QWebSocketProtocol::CloseCodeNormal);
  QWebSocket& Socket() { return socket_; }
  const QList<QJsonObject>& Messages() const { return messages_; }
  bool Connected() const { return connected_; }

 private:
  QString url_;
  QWebSocket socket_;
  QList<QJsonObject> messages_;
  bool connected_ = false;
  bool ended_ = false;
};
