#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

#include "IrcMessage.h"

// The start of a connection, up to the server's welcome (001): PASS (when a password is
// given), CAP LS 302, NICK and USER; SASL PLAIN when the server offers it and a password
// is given (CAP REQ :sasl, AUTHENTICATE PLAIN, the base64 of "\0account\0password", 903
// for success, 902/904/905/906/908 for failure, after which the link goes on without an
// account), CAP END; a nick in use (433) or refused (432, 437) gets a suffix. Pure: it
// is given the server's messages and says what to send and what happened.
class TRegistration {
 public:
  struct TIdentity {
    QString nick;
    QByteArray password;  // empty: none
    QString realname;
    QString user = QStringLiteral("kelvane");
  };
  // What one message of the server made happen.
  struct TStep {
    QList<QByteArray> send;         // lines to send, in order
    QString note;                   // something worth a log line (never the password)
    bool welcomed = false;          // 001 arrived: registered as Nick()
    std::optional<QString> failed;  // registration cannot go on: why
  };

  explicit TRegistration(TIdentity identity);

  // The first lines.
  QList<QByteArray> Start();
  // Takes one message of the server before the welcome.
  TStep Handle(const TIrcMessage& message);

  // The nick tried last (after 001: the nick the server gave).
  QString Nick() const { return nick_; }

  // How long a nick may be before the server says (ngircd's default is 9).
  static constexpr int kAssumedNickLength = 9;

 private:
  TStep HandleCap(const TIrcMessage& message);
  QString NextNick();
  QList<QByteArray> EndCapabilities();
  QByteArray SaslPayload() const;

  TIdentity identity_;
  QString nick_;
  int attempt_ = 1;
  bool capEnded_ = false;
  bool saslStarted_ = false;
  QByteArray offered_;  // capabilities of CAP LS lines so far
};
