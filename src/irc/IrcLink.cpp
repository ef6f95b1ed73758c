/*
 * Runs the life of one IRC connection as a state machine driven by socket signals and single-shot
 * timers. Connect opens a socket, OnConnected registers, the welcome leads to JOIN, and OnJoined
 * opens the way for the room's lines; a failure on the way ends in Lost, which clears the
 * connection and arms the retry timer. Incoming bytes go through ReadTurn and HandleLine to the
 * registration or the channel commands. Outgoing lines are queued in sender_, and Pump writes
 * them, apart from the QUIT that Stop writes itself. Everything shares state_, socket_ and the
 * clock behind Now.
 */
#include "IrcLink.h"

#include <QSslSocket>

#include "IrcMessage.h"
#include "IrcText.h"
#include "LinkSocket.h"

using std::chrono::milliseconds;

namespace {

// Bytes read from the socket at a time: what one read may add to the lines to handle.
constexpr qsizetype kReadChunk = 2048;
// The token of our own PING.
constexpr char kOwnPing[] = "kelvane";

// Three significant digits: 1500 ms reads as 1.5 s and 12345 ms as 12.3 s.
QString Seconds(milliseconds time) {
  const double seconds = double(time.count()) / 1000.0;
  return QString::number(seconds, 'g', 3) + QStringLiteral(" s");
}

}  // namespace

// Members are built in the order the class declares them, which matters here: limits_ is copied
// from settings_ after that has been filled, and sender_ keeps a reference to limits_. people_ is
// built before sender_ and toRoom_, which its callbacks use, so those callbacks may run only once
// construction is over.
TIrcLink::TIrcLink(IIrcRoom& room, TIrcSettings settings, QObject* parent)
    : QObject(parent),
      room_(room),
      settings_(std::move(settings)),
      limits_(settings_.limits),
      framer_(limits_.longestLine),
      people_(
          room, settings_.target.channel, settings_.words,
          [this](const QByteArray& line) { SendChore(line); }, [this] { return Now(); },
          [this](milliseconds delay) { toRoom_.start(delay); }, limits_.people, limits_.inflow),
      sender_(limits_, settings_.words, settings_.target.channel,
              [this](const QString& note) { Note(note); }),
      retryPause_(limits_.firstRetry, limits_.longestRetry),
      rejoinPause_(limits_.firstRetry, limits_.longestRetry) {
  // Now() counts from this moment, and the times given to the sender, the people and the stall
  // check are all on this clock.
  clock_.start();
  if (!settings_.caFile.isEmpty())
    authorities_ = QSslCertificate::fromPath(settings_.caFile, QSsl::Pem);
  for (QTimer* timer : Timers()) timer->setSingleShot(true);
  // Set apart from the others because it is not in Timers(): losing the link must not stop it.
  toRoom_.setSingleShot(true);
  // One timer serves two deadlines. OnConnected restarts it with the join limit, which then covers
  // registration and the JOIN together, so any state but Connecting means the second message.
  connect(&deadline_, &QTimer::timeout, this, [this] {
    Lost(state_ == TState::Connecting
             ? QStringLiteral("no connection within %1").arg(Seconds(limits_.connectDeadline))
             : QStringLiteral("not in the channel within %1 of connecting")
                   .arg(Seconds(limits_.joinDeadline)));
  });
  connect(&ping_, &QTimer::timeout, this, &TIrcLink::AskPing);
  connect(&pingWait_, &QTimer::timeout, this, [this] {
    Lost(QStringLiteral("no answer from the server within %1").arg(Seconds(limits_.pingDeadline)));
  });
  connect(&retry_, &QTimer::timeout, this, &TIrcLink::Connect);
  // The state is checked again when the pause ends, so a JOIN goes out only if we are registered
  // and still outside the channel.
  connect(&rejoin_, &QTimer::timeout, this, [this] {
    if (state_ == TState::Welcomed)
      SendControl(FormIrcLine("JOIN", {settings_.target.channel.toUtf8()}));
  });
  // The pauses shrink back only after the link has held for the whole stable time; a link that
  // joins and soon fails keeps its longer pauses.
  connect(&stable_, &QTimer::timeout, this, [this] {
    retryPause_.Reset();
    rejoinPause_.Reset();
  });
  connect(&pump_, &QTimer::timeout, this, &TIrcLink::Pump);
  connect(&readTurn_, &QTimer::timeout, this, &TIrcLink::ReadTurn);
  connect(&toRoom_, &QTimer::timeout, this, [this] { people_.Flow(); });
  tick_.setInterval(limits_.tick);
  connect(&tick_, &QTimer::timeout, this, &TIrcLink::Tick);
}

// Our slots are cut off before the abort, because its signals would otherwise call into an object
// that is being destroyed.
TIrcLink::~TIrcLink() {
  if (socket_) {
    socket_->disconnect(this);
    socket_->abort();
  }
  if (closing_) closing_->abort();
}

void TIrcLink::Note(const QString& text) {
  room_.IrcNote(QStringLiteral("IRC: ") + text);
}

void TIrcLink::Start() {
  // A second Start while the link is running or waiting to retry does nothing; after Stop it
  // starts over.
  if (state_ != TState::Idle && state_ != TState::Stopped) return;
  tick_.start();
  Connect();
}

void TIrcLink::Stop() {
  if (state_ == TState::Stopped) return;
  for (QTimer* timer : Timers()) timer->stop();
  tick_.stop();
  toRoom_.stop();
  // Remembered before the state changes, since the closing note is due only if we were in the
  // channel.
  const bool joined = state_ == TState::Joined;
  // Set before the rest is taken down, so that a room line arriving meanwhile is refused.
  state_ = TState::Stopped;
  if (socket_) {
    socket_->disconnect(this);
    if (socket_->state() == QAbstractSocket::ConnectedState) {
      // Written straight to the socket, past the queue and the pace, since the sender is reset
      // below and nothing pumps it any more.
      socket_->write(FormIrcLine("QUIT", {}, QByteArray("the room's host is closing")));
      socket_->disconnectFromHost();  // after what is still unsent
    }
    if (closing_) closing_->abort();
    // The socket must outlive this call for the QUIT to leave, so it moves to closing_; socket_ is
    // then empty, ready for a later Start.
    closing_ = std::move(socket_);
  }
  people_.Stop();
  sender_.Reset();
  framer_.Clear();
  if (joined) Note(QStringLiteral("left %1").arg(settings_.target.channel));
}

// Works after an earlier Stop too, since the closing socket is still kept then.
void TIrcLink::Finish(std::chrono::milliseconds limit) {
  Stop();
  if (!closing_ || closing_->state() == QAbstractSocket::UnconnectedState) return;
  QElapsedTimer waited;
  waited.start();
  closing_->waitForBytesWritten(int(limit.count()));
  // Both waits share one limit: with 2000 ms, of which the writing took 300, the closing gets
  // 1700. The check for more than zero matters because Qt takes -1 as a wait without end.
  const qint64 left = limit.count() - waited.elapsed();
  if (left > 0 && closing_->state() != QAbstractSocket::UnconnectedState) {
    closing_->waitForDisconnected(int(left));
  }
}

// Clears whatever the last connection left: half a line read, queued control lines and the old
// nick. Called by Start and by the retry timer.
void TIrcLink::Connect() {
  RetireSocket();
  state_ = TState::Connecting;
  ++attempts_;
  framer_.Clear();
  sender_.Reset();
  progress_.Reset(Now());
  nick_.clear();
  socket_ = OpenLinkSocket(
      settings_.target, authorities_, limits_.readBuffer, this, [this] { OnConnected(); },
      [this](const QString& reason) { Lost(reason); });
  connect(socket_.get(), &QSslSocket::readyRead, this, &TIrcLink::ReadTurn);
  connect(socket_.get(), &QSslSocket::bytesWritten, this, &TIrcLink::SchedulePump);
  connect(socket_.get(), &QSslSocket::disconnected, this,
          [this] { Lost(QStringLiteral("the server closed the connection")); });
  deadline_.start(limits_.connectDeadline);
}

void TIrcLink::OnConnected() {
  if (state_ != TState::Connecting) return;
  state_ = TState::Registering;
  deadline_.start(limits_.joinDeadline);
  // A fresh registration for each connection, so no step of an earlier attempt carries over.
  registration_.emplace(
      TRegistration::TIdentity{settings_.nick, settings_.password, BridgeRealname()});
  for (const QByteArray& line : registration_->Start()) SendControl(line);
}

void TIrcLink::RetireSocket() {
  if (!socket_) return;
  // Disconnected first because abort can emit the socket's disconnected signal, which would lead
  // back into Lost.
  socket_->disconnect(this);
  socket_->abort();
  socket_.release()->deleteLater();  // it may be in one of its own signals
}

// The one way out for every failure of a running link. In Waiting, Stopped or Idle it returns at
// once, so several reports of the same loss make one note and one step of the growing pause. The
// timers are stopped before retry_ is started, as retry_ is among them.
void TIrcLink::Lost(const QString& reason) {
  if (state_ == TState::Waiting || state_ == TState::Stopped || state_ == TState::Idle) return;
  for (QTimer* timer : Timers()) timer->stop();
  RetireSocket();
  state_ = TState::Waiting;
  registration_.reset();
  framer_.Clear();
  sender_.Reset();
  people_.LeaveAll();
  const milliseconds pause = retryPause_.Next();
  Note(QStringLiteral("the link to %1 is lost (%2); next attempt in %3")
           .arg(settings_.target.HostAndPort(), reason, Seconds(pause)));
  retry_.start(pause);
}

void TIrcLink::ReadTurn() {
  QSslSocket* socket = socket_.get();
  if (socket == nullptr) return;
  // Lines already cut are handled before more is read, so at most one chunk at a time is added to
  // them. Only handled lines count towards the turn's limit.
  for (int handled = 0; handled < limits_.linesPerTurn;) {
    if (const std::optional<QByteArray> line = framer_.Take()) {
      ++handled;
      HandleLine(*line);
      // Handling a line may retire the socket through Lost, and then neither it nor the cleared
      // framer may be used further here.
      if (socket_.get() != socket) return;  // lost or stopped on the way
      continue;
    }
    char chunk[kReadChunk];
    const qint64 got = socket->read(chunk, kReadChunk);
    if (got <= 0) break;
    framer_.Feed(chunk, got);
  }
  // The rest waits for a zero timer, so that other events get their turn; no new readyRead need
  // come for bytes that are already buffered.
  if (framer_.HasLine() || socket->bytesAvailable() > 0) readTurn_.start(0);
}

void TIrcLink::HandleLine(const QByteArray& line) {
  const std::optional<TIrcMessage> parsed = ParseIrcLine(line);
  if (!parsed) return;
  const TIrcMessage& message = *parsed;
  // PING, PONG and ERROR are handled before the state is looked at, because they can come during
  // registration as well as later.
  if (message.command == "PING") {
    const QByteArray token =
        message.params.isEmpty() ? QByteArray(kOwnPing) : message.params.last();
    const QByteArray pong = FormIrcLine("PONG", {}, token.left(400));
    if (!pong.isEmpty() && sender_.ControlFirst(pong, "PONG ")) SchedulePump();
  } else if (message.command == "PONG") {
    // Only the answer to our own PING shows that the server reads what we send.
    if (message.params.contains(kOwnPing) && pingWait_.isActive()) {
      // The next PING is timed from this answer, so there is one of ours under way at most.
      pingWait_.stop();
      ping_.start(limits_.pingInterval);
    }
  } else if (message.command == "ERROR") {
    Lost(QStringLiteral("the server ended the link: %1")
             .arg(StripIrcFormatting(DecodeIrcText(message.Param(0).left(400)))));
  } else if (state_ == TState::Registering) {
    HandleRegistration(message);
  } else {
    HandleChannel(message);
  }
}

void TIrcLink::HandleRegistration(const TIrcMessage& message) {
  const TRegistration::TStep step = registration_->Handle(message);
  for (const QByteArray& line : step.send) SendControl(line);
  if (!step.note.isEmpty()) Note(step.note);
  // The lines and the note of the failing step still go first. After Lost the registration is
  // gone, hence the return.
  if (step.failed) {
    Lost(*step.failed);
    return;
  }
  if (step.welcomed) {
    state_ = TState::Welcomed;
    nick_ = registration_->Nick();
    people_.SetOwnNick(nick_);
    SendControl(FormIrcLine("JOIN", {settings_.target.channel.toUtf8()}));
    ping_.start(limits_.pingInterval);
  }
}

// A refusal counts only while we wait to get in; one that comes when we are already joined is
// ignored. The last condition does work of its own: Answer queues the reply, and the pump is
// needed only if something was added.
void TIrcLink::HandleChannel(const TIrcMessage& message) {
  using TKind = TChannelStep::TKind;
  const TChannelStep step = commands_.Handle(message);
  if (step.kind == TKind::Joined) {
    OnJoined(step.prefix);
  } else if (step.kind == TKind::Out ||
             (step.kind == TKind::Refused && state_ == TState::Welcomed)) {
    OutOfChannel(step.text);
  } else if (step.kind == TKind::OwnNick) {
    nick_ = step.text;
    // The known prefix holds the old nick, so text budgets go back to the longest prefix until the
    // next join shows the new one.
    sender_.SetOwnPrefix({});
  } else if (step.kind == TKind::Question && sender_.Answer(step.text, *step.question, Now())) {
    SchedulePump();
  }
}

void TIrcLink::OnJoined(const QByteArray& prefix) {
  deadline_.stop();
  state_ = TState::Joined;
  sender_.SetOwnPrefix(prefix);
  stable_.start(limits_.stableLink);
  Note(QStringLiteral("in %1 on %2 as %3")
           .arg(settings_.target.channel, settings_.target.HostAndPort(), nick_));
  // Lines the room queued while we were outside may leave now.
  SchedulePump();
}

// Covers a kick as well as a refused JOIN. The connection stays up and the state goes back to
// Welcomed, so control lines still flow while the room's lines wait.
void TIrcLink::OutOfChannel(const QString& reason) {
  if (state_ != TState::Joined && state_ != TState::Welcomed) return;
  state_ = TState::Welcomed;
  deadline_.stop();
  stable_.stop();  // a kick loop is no stable link: its pauses go on growing
  people_.LeaveAll();
  const milliseconds pause = rejoinPause_.Next();
  Note(QStringLiteral("out of %1 (%2); joining again in %3")
           .arg(settings_.target.channel, reason, Seconds(pause)));
  rejoin_.start(pause);
}

void TIrcLink::SendControl(const QByteArray& line) {
  if (!line.isEmpty() && socket_ && sender_.Control(line)) SchedulePump();
}

void TIrcLink::SendChore(const QByteArray& line) {
  if (!line.isEmpty() && socket_ && sender_.Chore(line)) SchedulePump();
}

void TIrcLink::RoomLine(const QString& name, const QString& line) {
  // In every state but Stopped the line is accepted and waits in the queue, even with no
  // connection.
  if (state_ == TState::Stopped) return;
  sender_.RoomLine(name, line, false, Now());
  SchedulePump();
}

void TIrcLink::RoomAction(const QString& name, const QString& action) {
  if (state_ == TState::Stopped) return;
  sender_.RoomLine(name, action, true, Now());
  SchedulePump();
}

void TIrcLink::RoomArrival(const QString& name) {
  if (state_ == TState::Stopped) return;
  sender_.RoomArrival(name, Now());
  SchedulePump();
}

void TIrcLink::RoomDeparture(const QString& name) {
  if (state_ == TState::Stopped) return;
  sender_.RoomDeparture(name, Now());
  SchedulePump();
}

void TIrcLink::SchedulePump() {
  // A timer set for later is pulled forward, since a new line may be allowed to leave sooner than
  // the one it was set for; one already due is left alone.
  if (!pump_.isActive() || pump_.remainingTime() > 0) pump_.start(0);
}

// Writes until the sender has nothing for this moment or the socket holds enough unsent bytes.
// While registering and welcomed it runs too, but then gets control lines only.
void TIrcLink::Pump() {
  QSslSocket* socket = socket_.get();
  if (socket == nullptr || state_ == TState::Connecting || state_ == TState::Waiting ||
      state_ == TState::Stopped || state_ == TState::Idle) {
    return;
  }
  // Past writeLow the socket's bytesWritten brings us back.
  while (socket->bytesToWrite() <= limits_.writeLow) {
    const milliseconds now = Now();
    const TChannelSender::TNext next = sender_.Next(now, state_ == TState::Joined);
    if (next.line.isEmpty()) {
      // With askAt at 5200 and now at 5000 the pump runs again in 200 ms. Without askAt it sleeps
      // until something is added.
      if (next.askAt) pump_.start(std::max(milliseconds(0), *next.askAt - now));
      return;
    }
    socket->write(next.line);
  }
}

void TIrcLink::AskPing() {
  if (!socket_ || state_ == TState::Connecting) return;
  // The deadline runs from the asking: a PING that cannot leave is not answered either.
  if (sender_.ControlFirst(FormIrcLine("PING", {}, QByteArray(kOwnPing)), "PING ")) SchedulePump();
  pingWait_.start(limits_.pingDeadline);
}

// Catches a server that keeps the connection open but takes nothing from us, which no socket
// signal would report.
void TIrcLink::Tick() {
  if (state_ == TState::Joined) people_.Tick();
  if (!socket_ || state_ == TState::Connecting || state_ == TState::Waiting) return;
  const milliseconds stalled =
      progress_.Stalled(int(socket_->socketDescriptor()), socket_->bytesToWrite(), Now());
  if (stalled >= limits_.stallLimit) {
    Lost(QStringLiteral("nothing of ours has left for %1 (%2 bytes wait)")
             .arg(Seconds(stalled))
             .arg(progress_.Waiting()));
  }
}

// With no socket the queues still count, as the room's lines wait there.
qsizetype TIrcLink::BufferedBytes() const {
  qsizetype bytes = framer_.Buffered() + sender_.Bytes();
  if (socket_) bytes += socket_->bytesAvailable() + socket_->bytesToWrite();
  return bytes;
}
