#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>

#include "IrcRoom.h"

// Figures that bound what the channel's people may cost, whatever the server says.
struct TPeopleLimits {
  // Channel users kept; a further JOIN is ignored (the user is never listed).
  qsizetype mostUsers = 1000;
  // Peer bridges kept, and members listed for each.
  qsizetype mostBridges = 16;
  qsizetype mostMembersPerBridge = 200;
  // Characters of a member name of another room; longer ones are cut.
  qsizetype mostNameChars = 64;
  // Lines of not yet identified nicks held back, and how long a nick may stay so.
  qsizetype mostHeldLines = 32;
  std::chrono::milliseconds identifyDeadline{5000};
  // How long a names question to a bridge may stay unanswered before it is asked again.
  std::chrono::milliseconds answerDeadline{10000};
};

// Who is in the channel, as the room lists them. Channel users arrive by nick; the
// bridge's own nick never does. Another Kelvane bridge (its realname, BridgeWords.h) is
// not listed itself: its room's members are, by their own names, from its names answers
// and its arrival and departure notices, and they all leave when it does. A nick is
// identified (a WHO reply) before it is listed or its lines are relayed, so that a
// bridge never shows for a moment as a user; its lines wait meanwhile (a few, briefly).
// A bridge's notices change its list at once, and make it asked again, so that its answer,
// which is the whole list, corrects whatever the notices alone got wrong.
// Nothing here touches a socket: lines to send go to `send`, time comes from `now`.
class TChannelPeople {
 public:
  using TSend = std::function<void(const QByteArray& line)>;
  using TClock = std::function<std::chrono::milliseconds()>;

  TChannelPeople(IIrcRoom& room, const QString& channel, TSend send, TClock now,
                 const TPeopleLimits& limits = {});

  void SetOwnNick(const QString& nick) { ownNick_ = nick; }

  // We are in the channel: the names reply (353) that follows lists who is there, and its
  // end (366) starts their identification.
  void Entered();
  void NamesReply(const QStringList& nicksWithModes);
  void NamesEnd();
  void WhoReply(const QString& nick, const QString& realname);  // 352
  void WhoEnd(const QString& mask);                             // 315 (of the channel)

  void Joined(const QString& nick);
  void Left(const QString& nick);  // PART, QUIT, KICK
  void NickChanged(const QString& from, const QString& to);

  // A PRIVMSG to the channel from nick (formatting already stripped), or its ACTION.
  void ChannelText(const QString& nick, const QString& text, bool action);
  // A NOTICE to the channel from nick.
  void ChannelNotice(const QString& nick, const QString& text);
  // A KELVANE-NAMES answer from nick (the CTCP's argument).
  void NamesAnswer(const QString& nick, const QString& argument);

  // Lists, as users, nicks whose identification took too long.
  void Tick();
  // Everybody leaves (the link is lost, or we left the channel); nothing is known after.
  void LeaveAll();

  // For tests and the link's memory figure.
  qsizetype Users() const;
  qsizetype Bridges() const;
  qsizetype HeldLines() const { return held_.size(); }
  bool IsBridge(const QString& nick) const;

  // The channel-user key of a nick (RFC 1459 case mapping).
  static QString Fold(const QString& nick);

 private:
  enum class TKind { Unknown, User, Bridge };
  struct TMember {
    QString name;
    TIrcPresence presence;
  };
  struct TPerson {
    QString nick;
    TKind kind = TKind::Unknown;
    TIrcPresence presence = 0;  // a listed user's
    bool inChannelWho = false;  // the WHO of the channel asked now covers it
    std::chrono::milliseconds unknownSince{0};
    QList<TMember> members;  // a bridge's room members
    QStringList answer;      // a names answer being gathered
    bool asked = false;      // a names question is unanswered
    bool askAgain = false;   // the list changed meanwhile: ask once more after it
    std::chrono::milliseconds askedAt{0};
  };
  struct THeld {
    QString key;
    QString text;
    bool action;
  };

  TPerson* Find(const QString& nick);
  void Identify(TPerson& person, bool bridge);
  void Relay(const TPerson& person, const QString& text, bool action);
  void ReleaseHeld(const QString& key);
  void AddMember(TPerson& bridge, const QString& name);
  void RemoveMember(TPerson& bridge, const QString& name);
  void SetMembers(TPerson& bridge, const QStringList& names);
  void Depart(TPerson& person);
  void SendWho(const QString& mask);
  void AskNames(TPerson& bridge);
  TIrcPresence Arrive(const QString& name);

  IIrcRoom& room_;
  QString channel_;
  TSend send_;
  TClock now_;
  TPeopleLimits limits_;
  QString ownNick_;
  QHash<QString, TPerson> people_;
  QList<THeld> held_;
  bool inChannel_ = false;
  bool namesDone_ = false;
  bool channelWhoPending_ = false;
  TIrcPresence nextPresence_ = 1;
};
