/*
 * Runs the room inside the test's own process and gives tests two kinds of clients for it: plain
 * members on the raw port and pages over a WebSocket. A page's socket belongs to the test's event
 * loop, so its handlers run, and its list of parsed messages grows, while a wait such as WaitUntil
 * spins that loop. The page's questions are answered by filtering that one list, and the member's
 * by going through the reads its background reader has gathered. A page must be opened before it
 * sends or joins.
 */
#include "WebTestRoom.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <algorithm>
#include <stdexcept>

#include "Wait.h"

using namespace std::chrono_literals;

// The port is left out because Start sets it on each attempt. The silence limit spans five ping
// intervals (1500 / 300).
TWebSettings FastWebSettings() {
  TWebSettings web;
  web.address = QHostAddress::LocalHost;
  web.limits.heartbeat = 200ms;
  web.limits.pingInterval = 300ms;
  web.limits.silenceLimit = 1500ms;
  web.limits.grace = 1500ms;
  web.limits.joinDeadline = 3s;
  web.limits.requestDeadline = 2s;
  return web;
}

TWebTestRoom::TWebTestRoom(TWebSettings web, IWebHistory* history, TEncoding encoding,
                           quint16 onPort, quint16 onWebPort) {
  THostSettings settings;
  settings.encoding = encoding;
  Start(web, settings, history, onPort, onWebPort);
}

TWebTestRoom::TWebTestRoom(TWebSettings web, const THistorySettings& stored) {
  THostSettings settings;
  settings.encoding = TEncoding::Utf8;
  settings.history = stored;
  Start(web, settings, nullptr, 0, 0);
}

void TWebTestRoom::Start(TWebSettings web, THostSettings settings, IWebHistory* history,
                         quint16 onPort, quint16 onWebPort) {
  // A port from FreePort can be taken before the host listens on it, so each attempt asks for new
  // ones; a port given by the caller is tried again unchanged. A zero or false result from the
  // host's Start means success, and the public ports are set just then.
  for (int attempt = 0; attempt < 5 && !host_; ++attempt) {
    settings.port = onPort ? onPort : FreePort();
    web.port = onWebPort ? onWebPort : FreePort();
    settings.web = web;
    auto host = std::make_unique<THeadlessHost>(settings, history);
    if (!host->Start()) {
      port = settings.port;
      webPort = web.port;
      host_ = std::move(host);
    }
  }
  // Thrown out of the constructor, so the destructor, which uses host_ unchecked, never meets a
  // null one.
  if (!host_) throw std::runtime_error("the test's room could not start");
}

TWebTestRoom::~TWebTestRoom() {
  host_->Stop();
  SpinFor(20ms);  // the pages' sockets close
}

QByteArray TWebTestRoom::Origin() const {
  return "http://127.0.0.1:" + QByteArray::number(webPort);
}

QString TWebTestRoom::Url() const {
  return QStringLiteral("http://127.0.0.1:%1/").arg(webPort);
}

TMember::TMember(quint16 port, const QByteArray& name, const char* from)
    : peer_(RawPeer::Connect(port, from)), reader_(std::make_unique<BackgroundReader>(peer_.Fd())) {
  // Without a name the peer is connected and read but sends no "Enter:".
  if (name.isEmpty()) return;
  // Listed before the constructor returns, so that what a test does next finds it in the room.
  peer_.Send("Enter:" + name);
  if (!WaitFor("Enter:" + name)) ADD_FAILURE() << "the room never listed " << name.constData();
}

// Compares whole reads, so a message merged with another into one read does not match. One that
// came before the call counts, and the wait then ends at once.
bool TMember::WaitFor(const QByteArray& message, std::chrono::milliseconds deadline) const {
  return WaitUntil([&] { return Messages().contains(message); }, deadline);
}

// Replays the whole record. Each "Exit:" takes away one entry, so Enter:a, Enter:b, Enter:a,
// Exit:a leaves a and b; an exit for a name not held changes nothing.
QList<QByteArray> TMember::Names() const {
  QList<QByteArray> names;
  for (const QByteArray& message : Messages()) {
    if (message.startsWith("Enter:")) names.append(message.mid(6));
    if (message.startsWith("Exit:")) names.removeOne(message.mid(5));
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The reader ends first because it uses the peer's descriptor, whose number the system may reuse
// once closed. Messages, and WaitFor, Count and Names built on it, must not be called after this,
// since reader_ is null.
void TMember::Close() {
  reader_.reset();
  peer_.Close();
}

TPage::TPage(const TWebTestRoom& room, const QString& origin)
    : url_(QStringLiteral("ws://127.0.0.1:%1/ws").arg(room.webPort)),
      socket_(origin.isEmpty() ? QString::fromLatin1(room.Origin()) : origin) {
  QObject::connect(&socket_, &QWebSocket::connected, [this] { connected_ = true; });
  QObject::connect(&socket_, &QWebSocket::disconnected, [this] { ended_ = true; });
  QObject::connect(&socket_, &QWebSocket::textMessageReceived, [this](const QString& text) {
    // Text that is not a JSON object is kept as an empty object, which still takes a place in the
    // list.
    messages_.append(QJsonDocument::fromJson(text.toUtf8()).object());
  });
}

TPage::~TPage() {
  // The handlers write to members declared after socket_, which are destroyed before it, so they
  // are cut off before the abort can signal anything.
  socket_.disconnect();
  socket_.abort();
}

// Neither flag is ever cleared: connected_ tells that the handshake once succeeded, not that the
// socket is still open, and a second Open would not wait.
bool TPage::Open(std::chrono::milliseconds deadline) {
  socket_.open(QUrl(url_));
  WaitUntil([&] { return connected_ || ended_; }, deadline);
  return connected_;
}

void TPage::Send(const QJsonObject& message) {
  socket_.sendTextMessage(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
}

std::optional<QJsonObject> TPage::Join(const QString& name, const QString& passphrase) {
  QJsonObject join{{"t", "join"}, {"name", name}};
  if (!passphrase.isEmpty()) join.insert("pass", passphrase);
  // Counted before sending, so that an answer to an earlier join is not taken for this one: with
  // one welcome already listed, only a second ends the wait. A refusal, a closed connection or the
  // default deadline gives nullopt.
  const int welcomes = int(OfKind("welcome").size());
  const int refusals = int(OfKind("refused").size());
  Send(join);
  WaitUntil([&] {
    return OfKind("welcome").size() > welcomes || OfKind("refused").size() > refusals || ended_;
  });
  if (OfKind("welcome").size() > welcomes) return OfKind("welcome").last();
  return std::nullopt;
}

void TPage::Say(const QString& id, const QString& text) {
  Send({{"t", "say"}, {"id", id}, {"text", text}});
}

QList<QJsonObject> TPage::OfKind(const QString& t) const {
  QList<QJsonObject> found;
  for (const QJsonObject& message : messages_) {
    if (message.value("t").toString() == t) found.append(message);
  }
  return found;
}

std::optional<QJsonObject> TPage::WaitForKind(const QString& t, int skip,
                                              std::chrono::milliseconds deadline) {
  // skip is also the index of the answer: with skip 2 the wait lasts until three have come, and
  // the third is returned.
  if (!WaitUntil([&] { return OfKind(t).size() > skip; }, deadline)) return std::nullopt;
  return OfKind(t).at(skip);
}

std::optional<QJsonObject> TPage::WaitFor(const std::function<bool(const QJsonObject&)>& test,
                                          std::chrono::milliseconds deadline) {
  std::optional<QJsonObject> found;
  // Each check starts again from the first message, so the earliest match wins, even one from
  // before the call, and test may see the same message many times.
  WaitUntil(
      [&] {
        for (const QJsonObject& message : messages_) {
          if (test(message)) {
            found = message;
            return true;
          }
        }
        return false;
      },
      deadline);
  return found;
}

QStringList TPage::Said() const {
  QStringList said;
  for (const QJsonObject& event : OfKind("ev")) {
    if (event.value("k").toString() == "say") said.append(event.value("text").toString());
  }
  return said;
}

bool TPage::WaitClosed(std::chrono::milliseconds deadline) {
  return WaitUntil([&] { return ended_; }, deadline);
}

void TPage::Drop() {
  socket_.abort();
  // Set by hand so that WaitClosed holds after a drop without depending on the disconnected
  // signal.
  ended_ = true;
}

void TPage::Close(QWebSocketProtocol::CloseCode code) {
  // Only starts the closing; ended_ follows when the disconnected signal arrives, so a test that
  // needs the end calls WaitClosed next.
  socket_.close(code);
}
