/*
 * Keeps one connection to an IRC server going and carries lines between a room and a channel. The
 * state climbs from Connecting through Registering and Welcomed to Joined; a loss leads to
 * Waiting, from where retry_ calls Connect again, while a kick or refused JOIN falls back to
 * Welcomed. Input runs from ReadTurn through HandleLine to the registration, people_ or a CTCP
 * answer. Output is queued in outbox_ and written by Pump at the pace of pacer_, except the QUIT
 * that Stop writes itself. Handling a line may end in Lost, which retires the socket and resets
 * the registration, so callers return at once.
 */
#include "IrcLink.h"

#include <QFile>
#include <QSslConfiguration>
#include <QSslSocket>

#include "BridgeWords.h"
#include "IrcMessage.h"
#include "IrcText.h"
#include "LineSplitter.h"

using std::chrono::milliseconds;

namespace {

// Bytes read from the socket at a time: what one read may add to the lines to handle.
constexpr qsizetype kReadChunk = 2048;
// Our prefix as others see it, before the server has shown it: the longest nick, user
// and host name that common servers allow.
constexpr qsizetype kLongestPrefix = 30 + 1 + 11 + 1 + 63;
// The token of our own PING.
constexpr char kOwnPing[] = "kelvane";

QString Seconds(milliseconds time) {
  // Three significant digits are enough for a note: 1500 ms gives "1.5 s" and 62500 ms gives "62.5
  // s".
  const double seconds = double(time.count()) / 1000.0;
  return QString::number(seconds, 'g', 3) + QStringLiteral(" s");
}

// Every control character one space: a room's text goes out as one line, never as a
// command or a CTCP.
QString OneLine(const QString& text) {
  // Each control character is replaced one for one, so "a\r\nQUIT" becomes "a  QUIT" and stays
  // inside the text of the line that carries it.
  QString line = text;
  for (QChar& c : line) {
    if (c.unicode() < 0x20 || c.unicode() == 0x7F) c = u' ';
  }
  return line;
}

// RFC 2812's nick: a letter or special first, then letters, digits, specials or '-'.
bool IsNickAllowed(const QString& nick) {
  if (nick.isEmpty() || nick.size() > 30) return false;
  const QString specials = QStringLiteral("[]\\`_^{|}");
  for (qsizetype i = 0; i < nick.size(); ++i) {
    const QChar c = nick[i];
    const bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
    const bool more = (c >= u'0' && c <= u'9') || c == u'-';
    // Digits and '-' count only after the first place, so "a-1" passes and "1a" does not. The
    // ranges are ASCII, so accented letters are refused too.
    if (!letter && !specials.contains(c) && (i == 0 || !more)) return false;
  }
  return true;
}

}  // namespace

// The parameter is moved into settings_, so the later initialisers read the member, not the
// parameter. limits_ is copied from settings_ and feeds the members after it, which makes the
// declaration order in the header matter: settings_, limits_, then the rest.
TIrcLink::TIrcLink(IIrcRoom& room, TIrcSettings settings, QObject* parent)
    : QObject(parent),
      room_(room),
      settings_(std::move(settings)),
      limits_(settings_.limits),
      framer_(limits_.longestLine),
      people_(
          room, settings_.target.channel, [this](const QByteArray& line) { SendControl(line); },
          [this] { return Now(); }, limits_.people),
      outbox_(limits_.controlQueueLines, limits_.roomQueueLines, limits_.dropNoticeInterval),
      pacer_(limits_.pacing),
      retryPause_(limits_.firstRetry, limits_.longestRetry),
      rejoinPause_(limits_.firstRetry, limits_.longestRetry) {
  // Now() counts from here, and people_, outbox_ and pacer_ are all given times from this one
  // clock.
  clock_.start();
  if (!settings_.caFile.isEmpty())
    authorities_ = QSslCertificate::fromPath(settings_.caFile, QSsl::Pem);
  // tick_ is left out because it alone repeats; the others are started again wherever they are
  // needed.
  for (QTimer* timer :
       {&deadline_, &idle_, &pingWait_, &retry_, &rejoin_, &stable_, &pump_, &readTurn_}) {
    timer->setSingleShot(true);
  }
  // One timer serves two phases: Connect starts it with connectDeadline and OnConnected restarts
  // it with joinDeadline. The state at the timeout tells which of the two ran out.
  connect(&deadline_, &QTimer::timeout, this, [this] {
    Lost(state_ == TState::Connecting
             ? QStringLiteral("no connection within %1").arg(Seconds(limits_.connectDeadline))
             : QStringLiteral("not in the channel within %1 of connecting")
                   .arg(Seconds(limits_.joinDeadline)));
  });
  connect(&idle_, &QTimer::timeout, this, &TIrcLink::PingIdle);
  connect(&pingWait_, &QTimer::timeout, this, [this] {
    Lost(QStringLiteral("no answer from the server within %1").arg(Seconds(limits_.pingDeadline)));
  });
  connect(&retry_, &QTimer::timeout, this, &TIrcLink::Connect);
  connect(&rejoin_, &QTimer::timeout, this, [this] {
    // The state may have changed during the pause; if we are already in the channel, another JOIN
    // is not needed.
    if (state_ == TState::Welcomed)
      SendControl(FormIrcLine("JOIN", {settings_.target.channel.toUtf8()}));
  });
  // OnJoined starts this timer and Lost stops it, so a link that joins but breaks soon afterwards
  // does not get its short first pause back.
  connect(&stable_, &QTimer::timeout, this, [this] {
    retryPause_.Reset();
    rejoinPause_.Reset();
  });
  connect(&pump_, &QTimer::timeout, this, &TIrcLink::Pump);
  connect(&readTurn_, &QTimer::timeout, this, &TIrcLink::ReadTurn);
  tick_.setInterval(limits_.tick);
  connect(&tick_, &QTimer::timeout, this, [this] {
    if (state_ == TState::Joined) people_.Tick();
  });
}

TIrcLink::~TIrcLink() {
  // Disconnecting the signals comes first, because abort() can emit disconnected, and Lost would
  // then run in a half-destroyed object and tell the room. closing_ had its signals cut in Stop().
  if (socket_) {
    socket_->disconnect(this);
    socket_->abort();
  }
  if (closing_) closing_->abort();
}

// Checks the nick, then TLS, then the CA file, and stops at the first problem; error is written
// only when the result is false. The CA file is checked even for a target without TLS.
bool TIrcLink::CheckSettings(const TIrcSettings& settings, QString& error) {
  if (!IsNickAllowed(settings.nick)) {
    error = QStringLiteral(
                "the IRC nick \"%1\" is not one IRC allows (a letter first; letters, digits, - and "
                "[]\\`_^{|}; at most 30)")
                .arg(settings.nick);
    return false;
  }
  if (settings.target.tls && !QSslSocket::supportsSsl()) {
    error = QStringLiteral("ircs:// needs TLS, which this Qt cannot do (%1)")
                .arg(QSslSocket::activeBackend());
    return false;
  }
  if (!settings.caFile.isEmpty()) {
    QFile file(settings.caFile);
    if (!file.open(QIODevice::ReadOnly)) {
      error = QStringLiteral("cannot read the CA file \"%1\": %2")
                  .arg(settings.caFile, file.errorString());
      return false;
    }
    if (QSslCertificate::fromDevice(&file, QSsl::Pem).isEmpty()) {
      error = QStringLiteral("the CA file \"%1\" holds no PEM certificate").arg(settings.caFile);
      return false;
    }
  }
  return true;
}

void TIrcLink::Note(const QString& text) {
  room_.IrcNote(QStringLiteral("IRC: ") + text);
}

void TIrcLink::Start() {
  // A second call while the link is running does nothing, so a live connection or a pending retry
  // is not disturbed.
  if (state_ != TState::Idle && state_ != TState::Stopped) return;
  tick_.start();
  Connect();
}

// The state becomes Stopped before anything else is torn down, so Lost ignores whatever still
// arrives. A second call returns at once and leaves closing_ to finish its QUIT.
void TIrcLink::Stop() {
  if (state_ == TState::Stopped) return;
  for (QTimer* timer :
       {&deadline_, &idle_, &pingWait_, &retry_, &rejoin_, &stable_, &pump_, &readTurn_, &tick_}) {
    timer->stop();
  }
  const bool joined = state_ == TState::Joined;
  state_ = TState::Stopped;
  if (socket_) {
    socket_->disconnect(this);
    if (socket_->state() == QAbstractSocket::ConnectedState) {
      // The QUIT goes straight to the socket, past the queue and the pace, because pump_ is
      // already stopped and the control lines are dropped below.
      socket_->write(FormIrcLine("QUIT", {}, QByteArray("the room's host is closing")));
      socket_->disconnectFromHost();  // after what is still unsent
    }
    // After a quick Stop, Start and Stop, the earlier socket may still be closing; it is ended
    // now, since closing_ holds only one.
    if (closing_) closing_->abort();
    closing_ = std::move(socket_);
  }
  people_.LeaveAll();
  outbox_.ClearControl();
  received_.clear();
  framer_.Clear();
  if (joined) Note(QStringLiteral("left %1").arg(settings_.target.channel));
}

// Both waits share the one limit: with 1000 ms, if writing takes 300 ms, at most 700 ms remain for
// the server to close. It also works after an earlier Stop(), because closing_ still holds the
// socket.
void TIrcLink::Finish(std::chrono::milliseconds limit) {
  Stop();
  if (!closing_ || closing_->state() == QAbstractSocket::UnconnectedState) return;
  QElapsedTimer waited;
  waited.start();
  closing_->waitForBytesWritten(int(limit.count()));
  const qint64 left = limit.count() - waited.elapsed();
  if (left > 0 && closing_->state() != QAbstractSocket::UnconnectedState) {
    closing_->waitForDisconnected(int(left));
  }
}

// Begins an attempt from nothing: new socket, empty buffers, no nick and no prefix, so nothing
// from the previous connection leaks into this one. Only control lines are cleared; they belonged
// to the old connection, while the room's lines stay queued for the channel.
void TIrcLink::Connect() {
  RetireSocket();
  state_ = TState::Connecting;
  ++attempts_;
  certificateProblem_.clear();
  framer_.Clear();
  received_.clear();
  pacer_.Reset();
  outbox_.ClearControl();
  nick_.clear();
  ownPrefix_.clear();
  socket_ = std::make_unique<QSslSocket>();
  QSslSocket* socket = socket_.get();
  // Qt stops reading from the system at this size, so TCP slows down a server that sends faster
  // than ReadTurn handles.
  socket->setReadBufferSize(limits_.readBuffer);
  connect(socket, &QSslSocket::readyRead, this, &TIrcLink::ReadTurn);
  connect(socket, &QSslSocket::bytesWritten, this, &TIrcLink::SchedulePump);
  connect(socket, &QSslSocket::disconnected, this,
          [this] { Lost(QStringLiteral("the server closed the connection")); });
  // One failure can emit both errorOccurred and disconnected. The first to reach Lost sets Waiting
  // and cuts the signals, so the room gets one note and one retry is started.
  connect(socket, &QSslSocket::errorOccurred, this, [this, socket](QAbstractSocket::SocketError) {
    if (!certificateProblem_.isEmpty()) {
      Lost(QStringLiteral(
               "the server's certificate failed verification: %1; no plain connection instead")
               .arg(certificateProblem_));
    } else {
      Lost(socket->errorString());
    }
  });
  connect(socket, &QSslSocket::sslErrors, this, [this](const QList<QSslError>& errors) {
    QStringList reasons;
    for (const QSslError& error : errors) reasons.append(error.errorString());
    certificateProblem_ = reasons.join(QStringLiteral("; "));
    // Not ignored: the handshake fails and errorOccurred follows.
  });
  deadline_.start(limits_.connectDeadline);
  const TIrcTarget& target = settings_.target;
  if (target.tls) {
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    // This replaces the default authorities with those of the file; it does not add to them.
    if (!settings_.caFile.isEmpty()) configuration.setCaCertificates(authorities_);
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    socket->setSslConfiguration(configuration);
    // Waits for encrypted, not connected, so that the nick and password are sent only after the
    // handshake has succeeded.
    connect(socket, &QSslSocket::encrypted, this, &TIrcLink::OnConnected);
    socket->connectToHostEncrypted(target.host, target.port, target.host);
  } else {
    connect(socket, &QSslSocket::connected, this, &TIrcLink::OnConnected);
    socket->connectToHost(target.host, target.port);
  }
}

// The connection stands, so the deadline now covers everything up to our own JOIN coming back.
// idle_ starts here as well, so a server that accepts the connection but says nothing gets a PING.
void TIrcLink::OnConnected() {
  if (state_ != TState::Connecting) return;
  state_ = TState::Registering;
  deadline_.start(limits_.joinDeadline);
  TRegistration::TIdentity identity;
  identity.nick = settings_.nick;
  identity.password = settings_.password;
  // Other Kelvane bridges recognise us by this realname in their WHO reply, and so list our room's
  // members in place of our nick.
  identity.realname = QString::fromUtf16(kBridgeRealname) + QStringLiteral(" (kelvane-host)");
  registration_.emplace(identity);
  for (const QByteArray& line : registration_->Start()) SendControl(line);
  idle_.start(limits_.idleBeforePing);
}

// The signals are cut before abort(), which would otherwise call Lost again. Afterwards socket_ is
// null, which is what ReadTurn, Pump and SendControl test.
void TIrcLink::RetireSocket() {
  if (!socket_) return;
  socket_->disconnect(this);
  socket_->abort();
  socket_.release()->deleteLater();  // it may be in one of its own signals
}

// The single way from a running connection to the next attempt. Further reports of the same loss
// arrive in Waiting and are ignored, so the pause grows once for each loss. LeaveAll takes the
// channel's people out of the room, and the room's own lines stay in outbox_.
void TIrcLink::Lost(const QString& reason) {
  if (state_ == TState::Waiting || state_ == TState::Stopped || state_ == TState::Idle) return;
  for (QTimer* timer : {&deadline_, &idle_, &pingWait_, &rejoin_, &stable_, &pump_, &readTurn_}) {
    timer->stop();
  }
  RetireSocket();
  state_ = TState::Waiting;
  registration_.reset();
  received_.clear();
  framer_.Clear();
  outbox_.ClearControl();
  people_.LeaveAll();
  const milliseconds pause = retryPause_.Next();
  Note(QStringLiteral("the link to %1 is lost (%2); next attempt in %3")
           .arg(settings_.target.HostAndPort(), reason, Seconds(pause)));
  retry_.start(pause);
}

// Handles at most linesPerTurn lines, then lets the event loop run and goes on through readTurn_.
// New bytes are read only when received_ is empty, so the backlog is no more than what one chunk
// completes: with 60 lines waiting and a limit of 50, ten are left for the next turn.
void TIrcLink::ReadTurn() {
  QSslSocket* socket = socket_.get();
  if (socket == nullptr) return;
  int handled = 0;
  while (handled < limits_.linesPerTurn) {
    if (received_.empty()) {
      char chunk[kReadChunk];
      const qint64 got = socket->read(chunk, kReadChunk);
      if (got <= 0) break;
      QList<QByteArray> lines;
      framer_.Feed(chunk, got, lines);
      for (QByteArray& line : lines) received_.push_back(std::move(line));
      continue;
    }
    // The line is moved out of the queue first, because handling it may call Lost or Stop, and
    // both clear received_.
    const QByteArray line = std::move(received_.front());
    received_.pop_front();
    ++handled;
    HandleLine(line);
    // Once socket_ has changed, the local pointer belongs to a retired or closing connection, so
    // it must not be read again, nor readTurn_ started for it.
    if (socket_.get() != socket) return;  // lost or stopped on the way
  }
  if (!received_.empty() || socket->bytesAvailable() > 0) readTurn_.start(0);
}

void TIrcLink::HandleLine(const QByteArray& line) {
  // Any line shows that the server is alive, even one that does not parse, so the PONG to our own
  // PING needs no handling of its own.
  pingWait_.stop();
  idle_.start(limits_.idleBeforePing);
  const std::optional<TIrcMessage> parsed = ParseIrcLine(line);
  if (!parsed) return;
  const TIrcMessage& message = *parsed;
  if (message.command == "PING") {
    const QByteArray token =
        message.params.isEmpty() ? QByteArray("kelvane") : message.params.last();
    // The token is sent back as it came, but cut at 400 bytes so that the answer still fits in a
    // line.
    const QByteArray pong = FormIrcLine("PONG", {}, token.left(400));
    if (!pong.isEmpty() && outbox_.PushControlFirst(pong, "PONG ")) SchedulePump();
    return;
  }
  if (message.command == "ERROR") {
    // The server's own reason is reported here, before the closing socket could give only a
    // general one.
    Lost(QStringLiteral("the server ended the link: %1")
             .arg(StripIrcFormatting(DecodeIrcText(message.Param(0).left(400)))));
    return;
  }
  if (state_ == TState::Registering) {
    HandleRegistration(message);
  } else {
    HandleChannel(message);
  }
}

// The lines to send and the note are dealt with before a failure is. Lost resets registration_, so
// nothing may use it after that call.
void TIrcLink::HandleRegistration(const TIrcMessage& message) {
  const TRegistration::TStep step = registration_->Handle(message);
  for (const QByteArray& line : step.send) SendControl(line);
  if (!step.note.isEmpty()) Note(step.note);
  if (step.failed) {
    Lost(*step.failed);
    return;
  }
  if (step.welcomed) {
    state_ = TState::Welcomed;
    // The nick is taken from the registration, since the server may have given us another than the
    // settings ask for. people_ learns it before the JOIN, so that it can leave us out of the
    // names that follow. The state becomes Joined only when our own JOIN comes back.
    nick_ = registration_->Nick();
    people_.SetOwnNick(nick_);
    SendControl(FormIrcLine("JOIN", {settings_.target.channel.toUtf8()}));
  }
}

bool TIrcLink::IsChannel(const QByteArray& name) const {
  // Both sides are folded, because a server may write the channel's name in another case than the
  // settings do.
  return TChannelPeople::Fold(QString::fromUtf8(name)) ==
         TChannelPeople::Fold(settings_.target.channel);
}

void TIrcLink::HandleChannel(const TIrcMessage& message) {
  const QByteArray& command = message.command;
  const QString nick = DecodeIrcText(message.Nick());
  const bool fromSelf = TChannelPeople::Fold(nick) == TChannelPeople::Fold(nick_);
  if (command == "PRIVMSG" || command == "NOTICE") {
    HandleText(message, command == "NOTICE");
  } else if (command == "JOIN") {
    if (!IsChannel(message.Param(0))) return;
    if (fromSelf) {
      // Our own JOIN comes back with our full nick!user@host, the prefix that TextBudget has to
      // leave room for.
      OnJoined(message.prefix);
    } else {
      people_.Joined(nick);
    }
  } else if (command == "PART" && IsChannel(message.Param(0))) {
    if (fromSelf) {
      OutOfChannel(QStringLiteral("left it"));
    } else {
      people_.Left(nick);
    }
  } else if (command == "KICK" && IsChannel(message.Param(0))) {
    // The one who leaves is the second parameter; the prefix names who did the kicking, so
    // fromSelf does not help here.
    const QString victim = DecodeIrcText(message.Param(1));
    if (TChannelPeople::Fold(victim) == TChannelPeople::Fold(nick_)) {
      OutOfChannel(QStringLiteral("kicked by %1: %2")
                       .arg(nick, StripIrcFormatting(DecodeIrcText(message.Param(2).left(200)))));
    } else {
      people_.Left(victim);
    }
  } else if (command == "QUIT") {
    // A QUIT names no channel, so it is passed on unchecked.
    people_.Left(nick);
  } else if (command == "NICK") {
    const QString to = DecodeIrcText(message.Param(0));
    if (fromSelf) {
      nick_ = to;
      people_.SetOwnNick(to);
      // The stored prefix holds the old nick and so may have the wrong length; until the next JOIN
      // of ours, TextBudget reckons with the longest one.
      ownPrefix_.clear();
    } else {
      people_.NickChanged(nick, to);
    }
  } else if (command == "353" && IsChannel(message.Param(2))) {
    people_.NamesReply(DecodeIrcText(message.Param(3)).split(u' ', Qt::SkipEmptyParts));
  } else if (command == "366" && IsChannel(message.Param(1))) {
    people_.NamesEnd();
  } else if (command == "352") {
    // The last parameter is a hop count, a space and the realname: "0 some user" gives "some
    // user". With no space the realname is empty.
    const QString hopsAndName = DecodeIrcText(message.Param(7));
    const qsizetype space = hopsAndName.indexOf(u' ');
    people_.WhoReply(DecodeIrcText(message.Param(5)),
                     space < 0 ? QString() : hopsAndName.mid(space + 1));
  } else if (command == "315") {
    // These numerics count as a refusal only while we are outside the channel; once Joined, the
    // same numbers do not put us out.
    people_.WhoEnd(DecodeIrcText(message.Param(1)));
  } else if (state_ == TState::Welcomed && IsChannel(message.Param(1)) &&
             (command == "403" || command == "405" || command == "471" || command == "473" ||
              command == "474" || command == "475" || command == "477" || command == "437")) {
    OutOfChannel(
        QStringLiteral("refused: %1 %2")
            .arg(QString::fromLatin1(command), DecodeIrcText(message.params.last().left(200))));
  }
}

void TIrcLink::HandleText(const TIrcMessage& message, bool notice) {
  const QString nick = DecodeIrcText(message.Nick());
  if (nick.isEmpty() || message.params.size() < 2) return;
  const bool toChannel = IsChannel(message.Param(0));
  const QString text = DecodeIrcText(message.Param(1));
  // CTCP is sorted out first and always returns, so its raw form does not reach the room. In a
  // NOTICE it is an answer and gets none back, which keeps two bridges from answering each other
  // for ever. Names answers count only when sent to us, not to the channel.
  if (const std::optional<TCtcp> ctcp = ParseCtcp(text)) {
    if (notice) {
      if (!toChannel && ctcp->command == QString::fromUtf16(kNamesCtcp))
        people_.NamesAnswer(nick, ctcp->argument);
    } else if (ctcp->command == u"ACTION") {
      if (toChannel) people_.ChannelText(nick, StripIrcFormatting(ctcp->argument), true);
    } else {
      AnswerCtcp(nick, ctcp->command, ctcp->argument);
    }
    return;
  }
  if (!toChannel) return;  // private messages and server notices are not the room's
  if (notice) {
    people_.ChannelNotice(nick, StripIrcFormatting(text));
  } else {
    people_.ChannelText(nick, StripIrcFormatting(text), false);
  }
}

void TIrcLink::AnswerCtcp(const QString& nick, const QString& command, const QString& argument) {
  // A flood of questions must not take the link's pace: answers only while few wait.
  if (outbox_.ControlLines() > limits_.controlQueueLines / 2) return;
  QStringList answers;
  if (command == u"VERSION") {
    answers.append(QString::fromUtf16(kBridgeRealname) + QStringLiteral(" (kelvane-host)"));
  } else if (command == u"PING") {
    // The argument is echoed to its sender, so it is cut to 64 characters and stripped of control
    // characters.
    answers.append(OneLine(argument.left(64)));
  } else if (command == QString::fromUtf16(kNamesCtcp)) {
    // The 3 bytes are the two CTCP delimiters and the space between the command and its argument.
    // Longer member lists are spread over several answers, each sent as a NOTICE of its own.
    const qsizetype budget =
        TextBudget("NOTICE", nick) - Utf8Size(QString::fromUtf16(kNamesCtcp)) - 3;
    answers = FormNamesAnswer(roomMembers_, budget);
  } else {
    return;
  }
  for (const QString& answer : answers) {
    SendControl(FormIrcLine("NOTICE", {nick.toUtf8()}, FormCtcp(command, answer).toUtf8()));
  }
}

// Joining ends the deadline and starts the wait for a stable link. The closing SchedulePump
// matters because Pump takes the room's lines only in Joined, so those queued while we were away
// leave now.
void TIrcLink::OnJoined(const QByteArray& prefix) {
  deadline_.stop();
  state_ = TState::Joined;
  ownPrefix_ = prefix;
  people_.Entered();
  stable_.start(limits_.stableLink);
  Note(QStringLiteral("in %1 on %2 as %3")
           .arg(settings_.target.channel, settings_.target.HostAndPort(), nick_));
  SchedulePump();
}

// The connection is kept; only the JOIN is tried again, with a pause of its own that grows apart
// from the one for reconnecting. The deadline is stopped, or it would count a refused JOIN as a
// lost link.
void TIrcLink::OutOfChannel(const QString& reason) {
  if (state_ != TState::Joined && state_ != TState::Welcomed) return;
  state_ = TState::Welcomed;
  deadline_.stop();
  people_.LeaveAll();
  const milliseconds pause = rejoinPause_.Next();
  Note(QStringLiteral("out of %1 (%2); joining again in %3")
           .arg(settings_.target.channel, reason, Seconds(pause)));
  rejoin_.start(pause);
}

void TIrcLink::SendControl(const QByteArray& line) {
  // Control lines belong to the present connection, so without a socket they are dropped and not
  // kept for the next one.
  if (line.isEmpty() || !socket_) return;
  if (outbox_.PushControl(line)) SchedulePump();
}

// While our prefix is unknown it counts as 106 bytes. A PRIVMSG to "#room" then has 1 + 106 + 1 +
// 7 + 1 + 5 + 2 + 2 = 125 bytes around the text, and the rest of kIrcLineLimit is the budget. Too
// large a budget would let the server cut the end of a line.
qsizetype TIrcLink::TextBudget(const QByteArray& command, const QString& target) const {
  const qsizetype prefix = ownPrefix_.isEmpty() ? kLongestPrefix : ownPrefix_.size();
  // ":" prefix " " command " " target " :" text CR LF
  return kIrcLineLimit - 1 - prefix - 1 - command.size() - 1 - target.toUtf8().size() - 2 - 2;
}

void TIrcLink::SendToChannel(const QByteArray& command, const QString& text) {
  const QByteArray channel = settings_.target.channel.toUtf8();
  for (const QString& piece : SplitUtf8(text, TextBudget(command, settings_.target.channel))) {
    const QByteArray line = FormIrcLine(command, {channel}, piece.toUtf8());
    if (!line.isEmpty()) outbox_.PushRoom(line, Now());
  }
  SchedulePump();
}

// Splits a long line into pieces that each begin with "<name> ", so every line in the channel
// shows who spoke. With a budget of 400 the name gets at most 100 bytes and the head 103, which
// leaves at least 297 for text. A line with nothing but spaces and control characters is not sent.
void TIrcLink::RoomLine(const QString& name, const QString& line) {
  if (state_ == TState::Stopped) return;
  const QString text = OneLine(line);
  if (text.trimmed().isEmpty()) return;
  QString shownName = OneLine(name);
  const qsizetype budget = TextBudget("PRIVMSG", settings_.target.channel);
  // A name that would leave little room for the line is cut (at a character).
  if (Utf8Size(shownName) > budget / 4) shownName = SplitUtf8(shownName, budget / 4).value(0);
  const QString head = u'<' + shownName + QStringLiteral("> ");
  const QByteArray channel = settings_.target.channel.toUtf8();
  for (const QString& piece : SplitUtf8(text, budget - Utf8Size(head))) {
    const QByteArray out = FormIrcLine("PRIVMSG", {channel}, (head + piece).toUtf8());
    if (!out.isEmpty()) outbox_.PushRoom(out, Now());
  }
  SchedulePump();
}

void TIrcLink::RoomArrival(const QString& name, const QString& notice) {
  if (state_ == TState::Stopped) return;
  // Names are recorded while the link is down too, so a names question after joining gets the
  // present list. Past 1000 the name is not kept, but the arrival is still announced.
  if (roomMembers_.size() < 1000) roomMembers_.append(name);
  const QString text = OneLine(notice);
  if (!text.trimmed().isEmpty()) SendToChannel("NOTICE", text);
}

void TIrcLink::RoomDeparture(const QString& name, const QString& notice) {
  if (state_ == TState::Stopped) return;
  // Removes one entry only, so of two members with the same name the other stays listed.
  roomMembers_.removeOne(name);
  const QString text = OneLine(notice);
  if (!text.trimmed().isEmpty()) SendToChannel("NOTICE", text);
}

void TIrcLink::SchedulePump() {
  // Calls made before the timer fires end in a single Pump. A wait set for the pace may be cut
  // short, because Pump asks pacer_ again and sets the rest of the wait anew.
  if (!pump_.isActive() || pump_.remainingTime() > 0) pump_.start(0);
}

// Writes until nothing may leave, the socket holds enough, or the pace says wait; the last two
// have their own way back here, through bytesWritten and pump_. Outside the channel only control
// lines go out.
void TIrcLink::Pump() {
  QSslSocket* socket = socket_.get();
  if (socket == nullptr || state_ == TState::Connecting || state_ == TState::Waiting ||
      state_ == TState::Stopped || state_ == TState::Idle) {
    return;
  }
  const bool joined = state_ == TState::Joined;
  while (true) {
    const milliseconds now = Now();
    if (joined) {
      if (const std::optional<qsizetype> dropped = outbox_.DropNoticeDue(now)) {
        Note(QStringLiteral(
                 "%1 lines of the room were dropped: they came faster than the channel takes them")
                 .arg(*dropped));
        // The notice is queued as a control line, so it does not join the room's lines, which are
        // the ones overflowing.
        outbox_.PushControl(
            FormIrcLine("NOTICE", {settings_.target.channel.toUtf8()},
                        QStringLiteral("(%1 lines of the room were dropped here: they came faster "
                                       "than this channel takes them)")
                            .arg(*dropped)
                            .toUtf8()));
      }
    }
    if (!outbox_.HasControl() && !(joined && outbox_.HasRoom())) break;
    if (socket->bytesToWrite() > limits_.writeLow) break;  // bytesWritten brings us back
    if (!pacer_.MaySend(now)) {
      pump_.start(pacer_.NextSend(now) - now);
      break;
    }
    const std::optional<QByteArray> line = outbox_.Take(joined);
    if (!line) break;
    socket->write(*line);
    pacer_.Sent(now, line->size(), TSendPacer::IsSlowCommand(*line));
    // Must match the line that PingIdle forms; otherwise pingWait_ would not start and a silent
    // server would go unnoticed.
    if (line->startsWith("PING :" + QByteArray(kOwnPing))) pingWait_.start(limits_.pingDeadline);
  }
  if (socket->bytesToWrite() > limits_.writeLimit) {
    Lost(QStringLiteral("the server took nothing of %1 bytes").arg(socket->bytesToWrite()));
  }
}

void TIrcLink::PingIdle() {
  // During connecting, deadline_ already covers a silent server.
  if (!socket_ || state_ == TState::Connecting) return;
  // The deadline starts when the PING leaves (Pump), not while it waits for the pace.
  if (outbox_.PushControlFirst(FormIrcLine("PING", {}, QByteArray(kOwnPing)), "PING "))
    SchedulePump();
}

// The lists of people and room members are not counted, nor is a socket that is still saying QUIT.
qsizetype TIrcLink::BufferedBytes() const {
  qsizetype bytes = framer_.Buffered() + outbox_.Bytes();
  for (const QByteArray& line : received_) bytes += line.size();
  if (socket_) bytes += socket_->bytesAvailable() + socket_->bytesToWrite();
  return bytes;
}
