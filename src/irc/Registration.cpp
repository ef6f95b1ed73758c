/*
 * Runs the opening handshake as a state machine that holds no socket. Start() gives the first
 * lines, and each reply then goes through Handle(), which passes CAP messages to HandleCap() and
 * answers with a TStep. Offered capabilities pile up in offered_ until the last LS line, when the
 * link either asks for SASL or ends the negotiation. saslStarted_ gates the answers to ACK and
 * AUTHENTICATE, and capEnded_ stops a second CAP END, since several paths lead to one.
 */
#include "Registration.h"

namespace {

// Bounds what a server may make us keep of its CAP LS lines.
constexpr qsizetype kMostCapabilityBytes = 4096;
// SASL payloads go in pieces of this many bytes (IRCv3 sasl-3.1).
constexpr qsizetype kSaslChunk = 400;

// Whether the capability list offers SASL with PLAIN ("sasl", or "sasl=PLAIN,...").
bool OffersSaslPlain(const QByteArray& offered) {
  for (const QByteArray& capability : offered.split(' ')) {
    // A bare "sasl" names no mechanisms, so PLAIN is simply tried.
    if (capability == "sasl") return true;
    if (capability.startsWith("sasl=")) {
      for (const QByteArray& mechanism : capability.mid(5).split(',')) {
        if (mechanism.toUpper() == "PLAIN") return true;
      }
    }
  }
  return false;
}

}  // namespace

TRegistration::TRegistration(TIdentity identity)
    : identity_(std::move(identity)), nick_(identity_.nick) {}

QList<QByteArray> TRegistration::Start() {
  QList<QByteArray> lines;
  if (!identity_.password.isEmpty()) {
    const QByteArray pass = FormIrcLine("PASS", {}, identity_.password);
    if (!pass.isEmpty()) lines.append(pass);
  }
  // CAP LS goes ahead of NICK and USER because it makes the server hold registration open until
  // CAP END, which leaves time for SASL.
  lines.append(FormIrcLine("CAP", {"LS", "302"}));
  lines.append(FormIrcLine("NICK", {nick_.toUtf8()}));
  lines.append(
      FormIrcLine("USER", {identity_.user.toUtf8(), "0", "*"}, identity_.realname.toUtf8()));
  return lines;
}

QList<QByteArray> TRegistration::EndCapabilities() {
  if (capEnded_) return {};
  capEnded_ = true;
  return {FormIrcLine("CAP", {"END"})};
}

QByteArray TRegistration::SaslPayload() const {
  const QByteArray account = identity_.nick.toUtf8();
  // The account is the configured nick, not nick_, so a suffix added after a refusal does not
  // change it. Nick "ab" with password "cd" gives the six bytes 0 a b 0 c d, sent as "AGFiAGNk".
  return (QByteArray(1, '\0') + account + QByteArray(1, '\0') + identity_.password).toBase64();
}

QString TRegistration::NextNick() {
  ++attempt_;
  const QString suffix = QString::number(attempt_);
  // Built from the configured nick each time, so suffixes do not pile up: "bob" gives "bob2", then
  // "bob3". A ten-letter "kelvanebot" is cut to eight letters to make room: "kelvaneb2".
  return identity_.nick.left(kAssumedNickLength - suffix.size()) + suffix;
}

TRegistration::TStep TRegistration::HandleCap(const TIrcMessage& message) {
  TStep step;
  const QByteArray sub = message.Param(1).toUpper();
  if (sub == "LS") {
    // "CAP * LS * :a b" continues; "CAP * LS :c d" is the last line.
    const bool more = message.params.size() >= 4 && message.Param(2) == "*";
    const QByteArray list = message.params.isEmpty() ? QByteArray() : message.params.last();
    // A list that would pass the bound is skipped whole. The space keeps the last capability of
    // one line from running into the first of the next.
    if (offered_.size() + list.size() < kMostCapabilityBytes) offered_ += ' ' + list;
    if (more) return step;
    if (OffersSaslPlain(offered_) && !identity_.password.isEmpty() && !saslStarted_) {
      saslStarted_ = true;
      step.send.append(FormIrcLine("CAP", {"REQ"}, QByteArray("sasl")));
    } else {
      step.send = EndCapabilities();
    }
  } else if (sub == "ACK" && saslStarted_) {
    // CAP END waits for the numeric that closes the sign-in; sent now, it would let the server
    // register the link without the account.
    step.send.append(FormIrcLine("AUTHENTICATE", {"PLAIN"}));
  } else if (sub == "NAK") {
    step.note = QStringLiteral("the server refused SASL; going on without an account");
    step.send = EndCapabilities();
  }
  return step;
}

TRegistration::TStep TRegistration::Handle(const TIrcMessage& message) {
  const QByteArray& command = message.command;
  if (command == "CAP") return HandleCap(message);
  TStep step;
  if (command == "AUTHENTICATE" && saslStarted_ && message.Param(0) == "+") {
    const QByteArray payload = SaslPayload();
    for (qsizetype pos = 0; pos < payload.size(); pos += kSaslChunk) {
      step.send.append(FormIrcLine("AUTHENTICATE", {payload.mid(pos, kSaslChunk)}));
    }
    // A piece of exactly 400 bytes means that more follows, so a payload that ends on one needs an
    // empty "+" to close it: 1000 bytes go as 400, 400, 200, but 800 as 400, 400, "+".
    if (payload.size() % kSaslChunk == 0) step.send.append(FormIrcLine("AUTHENTICATE", {"+"}));
  } else if (command == "903") {
    step.note = QStringLiteral("signed in to the account %1 (SASL)").arg(identity_.nick);
    step.send = EndCapabilities();
  } else if (command == "902" || command == "904" || command == "905" || command == "906") {
    // (908, the list of mechanisms, comes before a 904 and says nothing more.)
    step.note = QStringLiteral("SASL sign-in refused (%1 %2); going on without an account")
                    .arg(QString::fromLatin1(command),
                         QString::fromUtf8(message.params.isEmpty() ? QByteArray()
                                                                    : message.params.last()));
    step.send = EndCapabilities();
  } else if (command == "433" || command == "432" || command == "437") {
    const QString refused = nick_;
    // attempt_ starts at 1 and grows with each refusal, so 20 nicks are tried in all, the last
    // with suffix 20.
    if (attempt_ >= 20) {
      step.failed = QStringLiteral("no nick was accepted (the last tried: %1)").arg(refused);
      return step;
    }
    nick_ = NextNick();
    step.note =
        QStringLiteral("the nick %1 was refused (%2); trying %3")
            .arg(refused,
                 command == "433" ? QStringLiteral("in use") : QStringLiteral("not allowed"),
                 nick_);
    step.send.append(FormIrcLine("NICK", {nick_.toUtf8()}));
  } else if (command == "464" || command == "465") {
    step.failed = command == "464" ? QStringLiteral("the server refused the password (464)")
                                   : QStringLiteral("the server bans this connection (465)");
  } else if (command == "421" && message.Param(1).toUpper() == "CAP") {
    capEnded_ = true;  // a server before IRCv3: it registers without CAP END
  } else if (command == "001") {
    if (!message.Param(0).isEmpty()) nick_ = QString::fromUtf8(message.Param(0));
    step.welcomed = true;
  }
  return step;
}
