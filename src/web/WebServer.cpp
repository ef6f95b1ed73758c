/*
 * Turns WebSocket messages from browser pages into people and lines of the room, and the room's
 * events into what the pages are sent. Pages live in connections_ by serial, people in sessions_
 * by token; the two point at each other while a page serves a person, who can outlive it. Message
 * sorts what a page sends; a line queues in the session until Drain hands it to the room through
 * Relay. The room must report its events to Hear, which feeds the pages. Tick and two single-shot
 * timers handle what falls due later.
 */
#include "WebServer.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QWebSocket>
#include <QWebSocketServer>
#include <algorithm>

#include "AddressKey.h"
#include "WebConnection.h"
#include "WebText.h"

namespace {

using EState = TWebConnection::EState;
using EGone = TWebConnection::EGone;
using EKind = WebMessages::TFromPage::EKind;

// A page that keeps trying names that are refused is ended after so many.
constexpr int kMostRefusals = 20;
// The longest search text and the results per answer.
constexpr int kLongestQuery = 200;
constexpr int kResultsPerSearch = 50;

// Each word is padded to 8 digits, so the length is fixed: 2 words give 16 digits for a run id, 4
// give 32 for a token. The system generator is used because whoever shows a token becomes that
// person again in Resume.
QString RandomHex(int words) {
  QString text;
  for (int i = 0; i < words; ++i) {
    text += QStringLiteral("%1").arg(QRandomGenerator::system()->generate(), 8, 16, QChar('0'));
  }
  return text;
}

// Compares every byte of the secret, whatever differs first, so that the time taken tells
// nothing of where a guess went wrong.
bool SameSecret(const QString& given, const QString& secret) {
  const QByteArray a = given.toUtf8();
  const QByteArray b = secret.toUtf8();
  // Seeding with the lengths makes a mere prefix fail: 3 bytes against 4 start at 3 ^ 4 = 7, and
  // later ORs cannot clear those bits. The loop can then run over the secret's length alone.
  unsigned difference = unsigned(a.size() ^ b.size());
  for (qsizetype i = 0; i < b.size(); ++i) {
    const auto x = static_cast<unsigned char>(i < a.size() ? a[i] : 0);
    difference |= unsigned(x ^ static_cast<unsigned char>(b[i]));
  }
  return difference == 0;
}

// A quarter of the shortest time keeps Tick from being late by much. With the defaults that is
// 2000 / 4 = 500 ms; a heartbeat shortened to 20 ms gives 5, raised to 10.
std::chrono::milliseconds TickPeriod(const TWebLimits& limits) {
  const auto shortest = std::min({limits.heartbeat, limits.grace, limits.silenceLimit});
  return std::clamp(shortest / 4, std::chrono::milliseconds(10), std::chrono::milliseconds(500));
}

}  // namespace

// Members are built in the header's order, so listener_ exists before sockets_, which its last
// callback uses; nothing may listen until Start. The WebSocket server opens no port here: it
// upgrades the TCP sockets that callback hands it.
TWebServer::TWebServer(IWebRoom& room, const TWebSettings& settings, IWebHistory* history)
    : room_(room),
      settings_(settings),
      history_(history),
      run_(RandomHex(2)),
      listener_(settings_, {[this] { return Config(); },
                            [this](const QHostAddress& address) { return RoomForSocket(address); },
                            [this](QTcpSocket* socket) { sockets_->handleConnection(socket); }}),
      sockets_(std::make_unique<QWebSocketServer>(QStringLiteral("Kelvane"),
                                                  QWebSocketServer::NonSecureMode)),
      feed_(settings_.limits, history, [this] { return room_.NextSequence(); }),
      arrivals_(settings_.arrivals),
      failures_(settings_.limits.failureBurst, settings_.limits.failuresPerSecond) {
  connect(sockets_.get(), &QWebSocketServer::newConnection, this, [this] { TakeSockets(); });
  connect(&tick_, &QTimer::timeout, this, [this] { Tick(); });
  arrivalTurn_.setSingleShot(true);
  connect(&arrivalTurn_, &QTimer::timeout, this, [this] { ArrivalsDue(); });
  drain_.setSingleShot(true);
  connect(&drain_, &QTimer::timeout, this, [this] {
    // The sessions are gathered first because ending one erases it from the map this loop walks.
    std::vector<TWebSession*> waiting;
    for (auto& [token, session] : sessions_) {
      if (!session->waiting.empty()) waiting.push_back(session.get());
    }
    for (TWebSession* session : waiting) Drain(*session);  // Drain may end a session
    ArmDrain();
  });
}

TWebServer::~TWebServer() {
  Finish();
}

// Tick starts only once the port is open; after a failure no timer runs.
std::optional<QString> TWebServer::Start() {
  if (std::optional<QString> failure = listener_.Listen()) return failure;
  tick_.start(TickPeriod(settings_.limits));
  return std::nullopt;
}

QByteArray TWebServer::Config() const {
  return QJsonDocument(QJsonObject{{"passphrase", !settings_.passphrase.isEmpty()},
                                   {"history", history_ != nullptr},
                                   {"nameLength", settings_.limits.nameLength},
                                   {"lineLength", settings_.limits.lineLength}})
      .toJson(QJsonDocument::Compact);
}

// The flag is set first, so RoomForSocket refuses newcomers from here on. The destructor calls
// this too, and after an earlier call that does nothing.
void TWebServer::Finish() {
  if (finished_) return;
  finished_ = true;
  tick_.stop();
  arrivalTurn_.stop();
  drain_.stop();
  listener_.Close();
  for (auto& [serial, page] : connections_) {
    page->Close(QWebSocketProtocol::CloseCodeGoingAway, QStringLiteral("the host is stopping"));
  }
  // Their sockets close on their own; the connections (and the people) go now.
  connections_.clear();
  sessions_.clear();
}

// Compares by AddressKey, so addresses with one key share an allowance. With the defaults the 51st
// page of one key is refused, and so is the 201st of all.
bool TWebServer::RoomForSocket(const QHostAddress& address) const {
  if (finished_ || int(connections_.size()) >= settings_.limits.mostConnections) return false;
  const std::uint32_t source = AddressKey(address);
  const auto fromThere = std::count_if(connections_.begin(), connections_.end(), [&](auto& entry) {
    return AddressKey(entry.second->Address()) == source;
  });
  return fromThere < settings_.limits.mostPerAddress;
}

void TWebServer::TakeSockets() {
  while (QWebSocket* socket = sockets_->nextPendingConnection()) {
    // Serials start at 1 and are not reused, so one still held by arrivals_ after its page has
    // gone cannot name a newer page.
    const quint64 serial = ++lastSerial_;
    auto page = std::make_unique<TWebConnection>(socket, serial, settings_.limits);
    TWebConnection* raw = page.get();
    // The handlers hold a bare pointer to their own page, and Remove clears them when the page is
    // let go.
    raw->onMessage = [this, raw](const QString& text) { Message(*raw, text); };
    raw->onGone = [this, raw](EGone gone) { Gone(*raw, gone == EGone::Left); };
    raw->onReady = [this, raw] { feed_.Pump(*raw); };
    connections_.emplace(serial, std::move(page));
  }
}

void TWebServer::Hear(const TWebLine& line) {
  QString lineId;
  const bool said = line.kind == TWebLineKind::Line || line.kind == TWebLineKind::Action;
  // Relay calls the room, and the room calls back here before that call returns; this is how the
  // event gets the page's line id. Setting seq makes just the first matching event count, so a
  // further line of the same person goes without an id.
  if (relaying_ && !relaying_->seq && said && line.participant == relaying_->participant) {
    lineId = relaying_->id;
    relaying_->seq = line.seq;
  }
  feed_.Add(line, lineId);
  for (auto& [serial, page] : connections_) feed_.Pump(*page);
}

void TWebServer::Message(TWebConnection& page, const QString& text) {
  // The allowance is charged before parsing, so unreadable messages use it up too. Expel removes
  // the page, which is why each use of it here returns at once.
  if (!page.messages.Take(Clock::now())) {
    return Expel(page, QWebSocketProtocol::CloseCodePolicyViolated,
                 QStringLiteral("too many messages"));
  }
  std::optional<TFromPage> message = WebMessages::Read(text);
  if (!message) {
    return Expel(page, QWebSocketProtocol::CloseCodePolicyViolated,
                 QStringLiteral("not a message of the page"));
  }
  switch (message->kind) {
    case EKind::Join:
      return Join(page, std::move(*message));
    case EKind::Resume:
      return Resume(page, *message);
    case EKind::Say:
      return Say(page, *message);
    case EKind::Older:
      if (page.session) feed_.Older(page, message->before);
      return;
    case EKind::Search:
      return Search(page, *message);
    case EKind::Leave:
      return Leave(page);
  }
}

// An empty result means the join may go on; `why` then holds a leftover value and is not to be
// read. The passphrase comes before the name, so a wrong one gets no answer about who is in the
// room.
QString TWebServer::JoinRefusal(TWebConnection& page, const TFromPage& message, QString& why) {
  const Clock::time_point now = Clock::now();
  const std::uint32_t source = AddressKey(page.Address());
  if (!settings_.passphrase.isEmpty()) {
    // While the wait lasts even the right passphrase is turned down, without being compared.
    const auto wait = failures_.Wait(source, now);
    if (wait > Clock::duration::zero()) {
      why = QStringLiteral("attempts");
      // Rounded up, so a wait of 300 ms is told as 1 s and not as 0.
      const auto seconds = std::chrono::ceil<std::chrono::seconds>(wait).count();
      return QStringLiteral("Too many wrong passphrases from here: try again in %1 s.")
          .arg(seconds);
    }
    if (!SameSecret(message.passphrase, settings_.passphrase)) {
      failures_.Failed(source, now);
      why = QStringLiteral("passphrase");
      return QStringLiteral("That is not the room's passphrase.");
    }
  }
  why = QStringLiteral("name");
  const WebText::TChecked name = WebText::CheckName(message.name, settings_.limits.nameLength);
  if (!name.refusal.isEmpty()) return name.refusal;
  for (const auto& [serial, other] : connections_) {
    // Two people who wait for their turn under one name: the first keeps it.
    if (other.get() != &page && other->join &&
        other->join->name.compare(name.text, Qt::CaseInsensitive) == 0) {
      return QStringLiteral("The name \u201c%1\u201d is already in the room.").arg(name.text);
    }
  }
  if (const QString refusal = room_.NameRefusal(name.text); !refusal.isEmpty()) return refusal;
  // People are counted apart from pages, since a dropped person keeps a session without a
  // connection.
  if (int(sessions_.size()) >= settings_.limits.mostConnections) {
    why = QStringLiteral("full");
    return QStringLiteral("The room is full.");
  }
  return {};
}

// A refused page stays Fresh with no join stored, so it may try another name. The 20th refusal
// closes it.
void TWebServer::Join(TWebConnection& page, TFromPage message) {
  if (page.state != EState::Fresh || page.join) return;
  QString why;
  if (const QString refusal = JoinRefusal(page, message, why); !refusal.isEmpty()) {
    page.Send(WebMessages::Refused(why, refusal));
    if (++page.refusals >= kMostRefusals) {
      page.Close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("refused"));
      Remove(page);
    }
    return;
  }
  // The name is stored as cleaned, because JoinRefusal compares other pages' pending names with it
  // and Admit enters it in the room.
  message.name = WebText::CheckName(message.name, settings_.limits.nameLength).text;
  // Must be stored before the arrival is decided: Admit reads the request from here, whether
  // called now or later from ArrivalsDue.
  page.join = std::move(message);
  switch (arrivals_.Arrive(AddressKey(page.Address()), page.Serial(), Clock::now())) {
    case TArrivalPacing::EArrival::Admitted:
      return Admit(page);
    case TArrivalPacing::EArrival::Waits:
      page.state = EState::Waiting;
      page.Send(WebMessages::Wait());
      return ArmArrivals();
    case TArrivalPacing::EArrival::TurnedAway:
      page.Send(WebMessages::Refused(QStringLiteral("full"),
                                     QStringLiteral("Too many people are joining from here: "
                                                    "try again in a minute.")));
      page.Close(1013, QStringLiteral("too many arrivals"));
      return Remove(page);
  }
}

// Reached straight from Join or, after a wait, from ArrivalsDue. Needs page.join to be set, and
// copies it before clearing it.
void TWebServer::Admit(TWebConnection& page) {
  const TFromPage request = *page.join;
  page.join.reset();
  page.state = EState::Fresh;
  // Its name may have been taken while it waited.
  if (const QString refusal = room_.NameRefusal(request.name); !refusal.isEmpty()) {
    // The page stays connected and Fresh, so its person can send another name.
    page.Send(WebMessages::Refused(QStringLiteral("name"), refusal));
    return;
  }
  auto session =
      std::make_unique<TWebSession>(settings_.limits.lineBurst, settings_.limits.linesPerSecond);
  session->token = RandomHex(4);
  session->name = request.name;
  session->source = AddressKey(page.Address());
  session->admitted = Clock::now();
  TWebSession& person = *session;
  sessions_.emplace(person.token, std::move(session));
  // The room is entered before Welcome runs, so the list of people and its sequence number are
  // read after the arrival.
  person.participant = room_.Enter(person.name);
  person.connection = &page;
  page.session = &person;
  Welcome(page, false, request);
}

// An unknown token, or one whose person is already leaving, is answered as expired; the page stays
// Fresh and can join anew.
void TWebServer::Resume(TWebConnection& page, const TFromPage& message) {
  if (page.state != EState::Fresh || page.join) return;
  const auto found = sessions_.find(message.token);
  if (found == sessions_.end() || found->second->leaving) return page.Send(WebMessages::Expired());
  TWebSession& person = *found->second;
  if (TWebConnection* old = person.connection) {
    // The page came back before the host noticed it had gone.
    old->session = nullptr;
    old->Abort();
    Remove(*old);
  }
  person.connection = &page;
  // Stops the grace period, which Tick measures from this time.
  person.dropped.reset();
  page.session = &person;
  Welcome(page, true, message);
}

void TWebServer::Welcome(TWebConnection& page, bool resumed, const TFromPage& request) {
  // What it missed can be replayed when it saw this run, or any run where seq numbers go
  // on across runs (with a history).
  const bool knownRun = request.run == run_ || (history_ && !request.run.isEmpty());
  // A number the room has not yet given out cannot be replayed from: if the next is 120, a page
  // that last saw 119 qualifies and one that claims 120 does not.
  const bool replay = request.last && knownRun && *request.last < room_.NextSequence();
  WebMessages::TWelcome welcome;
  welcome.run = run_;
  welcome.token = page.session->token;
  welcome.name = page.session->name;
  welcome.people = room_.People();
  welcome.peopleSeq = room_.NextSequence() - 1;
  welcome.resumed = resumed;
  welcome.replay = replay;
  welcome.history = history_ != nullptr;
  page.Send(WebMessages::Welcome(welcome));
  // Begins after the welcome is sent, so that the page has the welcome ahead of its events.
  feed_.Begin(page, replay, request.last.value_or(0));
}

// A page may resend a line when it is unsure of its fate. The id is looked up among the person's
// taken lines, in the feed and in the queue before the text is checked, so a known line is not
// queued twice.
void TWebServer::Say(TWebConnection& page, const TFromPage& message) {
  TWebSession* person = page.session;
  if (!person || person->leaving) return;
  if (!WebText::IsLineId(message.id)) {
    return Expel(page, QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("bad line id"));
  }
  // 0 is what the lookup gives for an unknown id, so it stands for "not taken".
  if (const auto seq = person->taken.value(message.id); seq != 0) {
    return page.Send(WebMessages::Duplicate(message.id, seq));
  }
  if (const std::optional<quint64> seq = feed_.SeqOfLine(message.id)) {
    return page.Send(WebMessages::Duplicate(message.id, *seq));
  }
  // No answer is needed yet: the queued copy will carry this id when it is relayed.
  if (person->Waits(message.id)) return;
  const WebText::TChecked line = WebText::CheckLine(message.text, settings_.limits.lineLength);
  if (!line.refusal.isEmpty()) return page.Send(WebMessages::Bad(message.id, line.refusal));
  // With 50 already waiting, the next line ends the page, and Expel discards the queue.
  if (int(person->waiting.size()) >= settings_.limits.mostWaitingLines) {
    return Expel(page, QWebSocketProtocol::CloseCodePolicyViolated,
                 QStringLiteral("too many lines at once"));
  }
  person->waiting.push_back({message.id, line.text, message.action});
  Drain(*person);
}

// May destroy the session through EndSession, so a caller must not touch it afterwards. If two of
// three waiting lines are allowed, two go out and the third waits for drain_; a leaving person
// stays until the queue is empty.
void TWebServer::Drain(TWebSession& session) {
  while (!session.waiting.empty()) {
    if (!session.lines.Take(Clock::now())) return ArmDrain();
    const TWebSession::TWaitingLine line = session.waiting.front();
    session.waiting.pop_front();
    Relay(session, line);
  }
  if (session.leaving) EndSession(session);
}

// The line is taken as said only if Hear filled in seq during the call. Otherwise its id is not
// recorded, and a resend is not recognised through `taken`.
void TWebServer::Relay(TWebSession& session, const TWebSession::TWaitingLine& line) {
  relaying_ = TRelaying{session.participant, line.id, std::nullopt};
  room_.Say(session.participant, session.name, line.text, line.action);
  if (relaying_->seq) session.Took(line.id, *relaying_->seq);
  relaying_.reset();
}

// One timer serves all sessions, and starting it again replaces the earlier time, so the soonest
// turn of all is worked out afresh.
void TWebServer::ArmDrain() {
  std::optional<Clock::time_point> next;
  for (auto& [token, session] : sessions_) {
    if (session->waiting.empty()) continue;
    const Clock::time_point when = session->lines.NextAllowed(Clock::now());
    if (!next || when < *next) next = when;
  }
  if (!next) return;
  // Rounding down would wake Drain before the allowance is there; 0.2 ms becomes 1 ms.
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now());
  drain_.start(std::max(wait, std::chrono::milliseconds(1)));
}

void TWebServer::Search(TWebConnection& page, const TFromPage& message) {
  if (!page.session) return;
  if (!history_) {
    return page.Send(WebMessages::Found({}, false, QStringLiteral("This room keeps no history.")));
  }
  if (page.searchAsked) {
    return page.Send(WebMessages::Found({}, false, QStringLiteral("A search is still running.")));
  }
  TWebQuery query = message.query;
  query.text = query.text.left(kLongestQuery);
  query.name = query.name.left(settings_.limits.nameLength);
  query.limit = kResultsPerSearch;
  // Set before the call, so that an answer given during it can clear the flag; the other way round
  // the flag would stay set.
  page.searchAsked = true;
  history_->Search(query, [page = QPointer<TWebConnection>(&page)](const QList<TWebFound>& found,
                                                                   const QString& error) {
    // The page may be deleted by the time the answer comes, which empties the QPointer, or closed
    // and still awaiting deletion.
    if (!page || page->Closed()) return;
    page->searchAsked = false;
    // The flag goes up at 50 results, so exactly 50 raises it as well.
    page->Send(WebMessages::Found(found, found.size() >= kResultsPerSearch, error));
  });
}

void TWebServer::Leave(TWebConnection& page) {
  // Remembered on the page, so that a connection which merely drops afterwards counts as leaving
  // in Gone and gets no grace period.
  page.leaving = true;
  if (TWebSession* person = page.session) {
    person->leaving = true;
    Drain(*person);
  }
}

// A page that left takes its person along once the queued lines are out. One that dropped leaves
// the person in the room, and its queued lines still go out meanwhile.
void TWebServer::Gone(TWebConnection& page, bool left) {
  TWebSession* person = page.session;
  if (page.state == EState::Waiting) arrivals_.Withdraw(AddressKey(page.Address()), page.Serial());
  Remove(page);
  if (!person) return;
  person->connection = nullptr;
  if (left || page.leaving) {
    person->leaving = true;
    return Drain(*person);
  }
  person->dropped = Clock::now();
}

void TWebServer::EndSession(TWebSession& session) {
  const auto found = sessions_.find(session.token);
  if (found == sessions_.end()) return;
  // Taken out of the map before the room is told, so events raised by Leave no longer find this
  // person. The session is destroyed on return.
  std::unique_ptr<TWebSession> person = std::move(found->second);
  sessions_.erase(found);
  if (person->connection) person->connection->session = nullptr;
  const Clock::time_point now = Clock::now();
  arrivals_.Departed(person->source, now - person->admitted, now);
  room_.Leave(person->participant);
}

void TWebServer::Expel(TWebConnection& page, int code, const QString& reason) {
  if (TWebSession* person = page.session) {
    // Emptied so that unsaid lines do not reach the room. The session ends before the page closes,
    // so a report from Close finds no person to drop.
    person->waiting.clear();
    EndSession(*person);
  }
  if (page.state == EState::Waiting) arrivals_.Withdraw(AddressKey(page.Address()), page.Serial());
  page.Close(code, reason);
  Remove(page);
}

// A second call for the same page finds no serial and returns. The session's pointer to the page
// is not touched: Gone, EndSession and Resume see to that.
void TWebServer::Remove(TWebConnection& page) {
  const auto found = connections_.find(page.Serial());
  if (found == connections_.end()) return;
  TWebConnection* gone = found->second.release();
  connections_.erase(found);
  // The handlers capture the server, and the object lives on until the event loop deletes it.
  gone->onMessage = nullptr;
  gone->onGone = nullptr;
  gone->onReady = nullptr;
  gone->deleteLater();  // it may be in one of its own handlers
}

void TWebServer::Tick() {
  const Clock::time_point now = Clock::now();
  const TWebLimits& limits = settings_.limits;
  // Walks a copy, since Remove and Gone erase from connections_. The pointers hold until control
  // returns to the event loop, because Remove only schedules the deletion.
  std::vector<TWebConnection*> pages;
  for (auto& [serial, page] : connections_) pages.push_back(page.get());
  for (TWebConnection* page : pages) {
    if (page->state == EState::Fresh && !page->session &&
        now - page->opened > limits.joinDeadline) {
      page->Close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("join first"));
      Remove(*page);
    } else if (now - page->heard > limits.silenceLimit) {
      page->Abort();
      Gone(*page, false);
    } else {
      if (now - page->pinged >= limits.pingInterval) page->Ping();
      // Counts from the last thing sent, so a page kept busy with events gets no heartbeats.
      if (page->state != EState::Fresh && now - page->sent >= limits.heartbeat) {
        page->Send(WebMessages::Heartbeat());
      }
    }
  }
  std::vector<TWebSession*> expired;
  for (auto& [token, session] : sessions_) {
    if (session->dropped && now - *session->dropped >= limits.grace)
      expired.push_back(session.get());
  }
  for (TWebSession* session : expired) {
    // From here Resume answers "expired", even while the person's last lines wait for their
    // allowance. Such a session is gathered again on later ticks until it ends.
    session->leaving = true;
    Drain(*session);
  }
}

void TWebServer::ArmArrivals() {
  const Clock::time_point now = Clock::now();
  const std::optional<Clock::time_point> next = arrivals_.NextTurn(now);
  if (!next) return;
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - now);
  arrivalTurn_.start(std::max(wait, std::chrono::milliseconds(1)));
}

void TWebServer::ArrivalsDue() {
  for (const TArrivalPacing::Waiter waiter : arrivals_.Due(Clock::now())) {
    const auto found = connections_.find(waiter);
    // A page may have gone since it queued, so the serial is looked up and the state checked
    // again.
    if (found != connections_.end() && found->second->state == EState::Waiting) {
      Admit(*found->second);
    }
  }
  // Sets the timer for those whose turn is still to come; with no next turn it stays off.
  ArmArrivals();
}
