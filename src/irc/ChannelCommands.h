#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

#include "IrcText.h"

class TChannelPeople;
struct TIrcMessage;

// What a message of the server about the channel means for the link itself.
struct TChannelStep {
  enum class TKind {
    None,
    Joined,    // the link is in the channel, seen by others as `prefix`
    Out,       // the link is out of the channel (it left, or was kicked): `text` says why
    Refused,   // the server refused the link's JOIN: `text` says why
    OwnNick,   // the server changed the link's nick to `text`
    Question,  // a CTCP question (not an ACTION) from the nick `text`, to be answered
  };
  TKind kind = TKind::None;
  QByteArray prefix;
  QString text;
  std::optional<TCtcp> question;
};

// Reads the server's messages about the channel and its people for TChannelPeople, through
// one table of commands, one handler each (JOIN, PART, KICK, QUIT, NICK, PRIVMSG, NOTICE,
// the names reply 353 and 366, the WHO reply 352 and 315, the refusals of a JOIN): decoded
// as IRC clients do (IrcText.h), what concerns the link itself comes back as a step.
class TChannelCommands {
 public:
  explicit TChannelCommands(TChannelPeople& people) : people_(people) {}

  // What message means; nothing for one that is no concern of the channel's.
  TChannelStep Handle(const TIrcMessage& message);

 private:
  using THandler = TChannelStep (TChannelCommands::*)(const TIrcMessage&);
  struct TCommand {
    const char* command;
    THandler handle;
  };
  static const TCommand kCommands[];

  TChannelStep OnJoin(const TIrcMessage& message);
  TChannelStep OnPart(const TIrcMessage& message);
  TChannelStep OnKick(const TIrcMessage& message);
  TChannelStep OnQuit(const TIrcMessage& message);
  TChannelStep OnNick(const TIrcMessage& message);
  TChannelStep OnText(const TIrcMessage& message);
  TChannelStep OnNames(const TIrcMessage& message);
  TChannelStep OnNamesEnd(const TIrcMessage& message);
  TChannelStep OnWho(const TIrcMessage& message);
  TChannelStep OnWhoEnd(const TIrcMessage& message);
  TChannelStep OnRefused(const TIrcMessage& message);

  bool IsChannel(const QByteArray& name) const;

  TChannelPeople& people_;
};
