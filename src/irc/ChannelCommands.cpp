/*
 * Looks up each server message in a table and turns it into calls on TChannelPeople, or into a
 * step for the caller when the link itself is concerned. Handlers check the channel where the
 * message names one, decode the raw bytes, and compare nicks with the link's own through IsOwn. An
 * empty step means that the caller has nothing to do, whether or not the list of people changed.
 * The handlers keep no state of their own; what must be remembered lives in people_.
 */
#include "ChannelCommands.h"

#include "BridgeWords.h"
#include "ChannelPeople.h"
#include "IrcMessage.h"
#include "OutsideText.h"

using TKind = TChannelStep::TKind;

const TChannelCommands::TCommand TChannelCommands::kCommands[] = {
    {"JOIN", &TChannelCommands::OnJoin},    {"PART", &TChannelCommands::OnPart},
    {"KICK", &TChannelCommands::OnKick},    {"QUIT", &TChannelCommands::OnQuit},
    {"NICK", &TChannelCommands::OnNick},    {"PRIVMSG", &TChannelCommands::OnText},
    {"NOTICE", &TChannelCommands::OnText},  {"353", &TChannelCommands::OnNames},
    {"366", &TChannelCommands::OnNamesEnd}, {"352", &TChannelCommands::OnWho},
    {"315", &TChannelCommands::OnWhoEnd},   {"403", &TChannelCommands::OnRefused},
    {"405", &TChannelCommands::OnRefused},  {"437", &TChannelCommands::OnRefused},
    {"471", &TChannelCommands::OnRefused},  {"473", &TChannelCommands::OnRefused},
    {"474", &TChannelCommands::OnRefused},  {"475", &TChannelCommands::OnRefused},
    {"477", &TChannelCommands::OnRefused},
};

TChannelStep TChannelCommands::Handle(const TIrcMessage& message) {
  for (const TCommand& command : kCommands) {
    if (message.command == command.command) return (this->*command.handle)(message);
  }
  return {};
}

// Both sides are folded, so a server that answers with other letter case in the channel's name is
// still understood.
bool TChannelCommands::IsChannel(const QByteArray& name) const {
  return TChannelPeople::Fold(QString::fromUtf8(name)) == TChannelPeople::Fold(people_.Channel());
}

TChannelStep TChannelCommands::OnJoin(const TIrcMessage& message) {
  if (!IsChannel(message.Param(0))) return {};
  const QString nick = DecodeIrcText(message.Nick());
  // The link's own JOIN opens the list: Entered() must run before the 353 lines, since NamesReply
  // ignores them until then. The whole prefix goes back, as it shows how others see the link.
  if (people_.IsOwn(nick)) {
    people_.Entered();
    return {TKind::Joined, message.prefix, {}, {}};
  }
  people_.Joined(nick);
  return {};
}

TChannelStep TChannelCommands::OnPart(const TIrcMessage& message) {
  if (!IsChannel(message.Param(0))) return {};
  const QString nick = DecodeIrcText(message.Nick());
  // For the link's own PART the people are left untouched here; the Out step tells the caller.
  if (people_.IsOwn(nick)) return {TKind::Out, {}, QStringLiteral("left it"), {}};
  people_.Left(nick);
  return {};
}

TChannelStep TChannelCommands::OnKick(const TIrcMessage& message) {
  if (!IsChannel(message.Param(0))) return {};
  // In a KICK the prefix is the one who kicks, and the victim is the second parameter.
  const QString victim = DecodeIrcText(message.Param(1));
  if (!people_.IsOwn(victim)) {
    people_.Left(victim);
    return {};
  }
  return {TKind::Out,
          {},
          QStringLiteral("kicked by %1: %2")
              .arg(OutsideText::Clean(DecodeIrcText(message.Nick())),
                   StripIrcFormatting(DecodeIrcText(message.Param(2).left(200)))),
          {}};
}

TChannelStep TChannelCommands::OnQuit(const TIrcMessage& message) {
  // A QUIT names no channel, so there is nothing to check with IsChannel.
  people_.Left(DecodeIrcText(message.Nick()));
  return {};
}

TChannelStep TChannelCommands::OnNick(const TIrcMessage& message) {
  const QString to = DecodeIrcText(message.Param(0));
  if (to.isEmpty()) return {};  // a NICK without one changes nothing
  const QString from = DecodeIrcText(message.Nick());
  if (people_.IsOwn(from)) {
    // The new nick is stored at once, because IsOwn must recognise the link in the very next
    // message.
    people_.SetOwnNick(to);
    return {TKind::OwnNick, {}, to, {}};
  }
  people_.NickChanged(from, to);
  return {};
}

TChannelStep TChannelCommands::OnText(const TIrcMessage& message) {
  const bool notice = message.command == "NOTICE";
  const QString nick = DecodeIrcText(message.Nick());
  if (nick.isEmpty() || message.params.size() < 2) return {};
  const bool toChannel = IsChannel(message.Param(0));
  const QString text = DecodeIrcText(message.Param(1));
  // CTCP is sorted out before the channel check, since names answers and questions come privately.
  // A CTCP in a NOTICE is an answer and never becomes a Question, so two programs cannot go on
  // answering each other.
  if (const std::optional<TCtcp> ctcp = ParseCtcp(text)) {
    if (notice) {
      if (!toChannel && ctcp->command == QString::fromUtf16(kNamesCtcp))
        people_.NamesAnswer(nick, ctcp->argument);
    } else if (ctcp->command == u"ACTION") {
      if (toChannel) people_.ChannelText(nick, StripIrcFormatting(ctcp->argument), true);
    } else {
      return {TKind::Question, {}, nick, ctcp};
    }
    return {};
  }
  if (!toChannel) return {};  // private messages and server notices are not the room's
  if (notice) {
    people_.ChannelNotice(nick, StripIrcFormatting(text));
  } else {
    people_.ChannelText(nick, StripIrcFormatting(text), false);
  }
  return {};
}

TChannelStep TChannelCommands::OnNames(const TIrcMessage& message) {
  if (IsChannel(message.Param(2)))
    people_.NamesReply(DecodeIrcText(message.Param(3)).split(u' ', Qt::SkipEmptyParts));
  return {};
}

TChannelStep TChannelCommands::OnNamesEnd(const TIrcMessage& message) {
  if (IsChannel(message.Param(1))) people_.NamesEnd();
  return {};
}

TChannelStep TChannelCommands::OnWho(const TIrcMessage& message) {
  // The last parameter of a 352 holds the hop count and the realname together: "0 Kelvane room
  // bridge" yields "Kelvane room bridge". Without a space the realname is empty, which marks an
  // ordinary user.
  const QString hopsAndName = DecodeIrcText(message.Param(7));
  const qsizetype space = hopsAndName.indexOf(u' ');
  people_.WhoReply(DecodeIrcText(message.Param(5)),
                   space < 0 ? QString() : hopsAndName.mid(space + 1));
  return {};
}

TChannelStep TChannelCommands::OnWhoEnd(const TIrcMessage& message) {
  // The mask goes on unchecked, as WhoEnd itself compares it with the channel.
  people_.WhoEnd(DecodeIrcText(message.Param(1)));
  return {};
}

TChannelStep TChannelCommands::OnRefused(const TIrcMessage& message) {
  if (!IsChannel(message.Param(1))) return {};
  // The reason is cut to 200 bytes before decoding, which bounds what a server can put into the
  // step's text.
  return {TKind::Refused,
          {},
          QStringLiteral("refused: %1 %2")
              .arg(QString::fromLatin1(message.command),
                   StripIrcFormatting(DecodeIrcText(message.params.last().left(200)))),
          {}};
}
