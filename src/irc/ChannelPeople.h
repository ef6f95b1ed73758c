#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>

#include "BridgeWords.h"
#include "IrcRoom.h"
#include "RoomInflow.h"
#include "RoomListing.h"

// Figures that bound what the channel's people may cost, whatever the server says.
struct TPeopleLimits {
  // The channel's people in the room's list at most (kelvane-host --irc-listed). 50: a
  // list that one can read at a glance, and a newcomer's roster that the room's spacing of
  // 100 ms a name delivers in 5 s.
  qsizetype mostListed = 50;
  // Nicks known at most (for who is a bridge and who may be listed next); past it a new
  // one takes the place of one that is neither listed nor has spoken, or is only counted.
  qsizetype mostKnown = 1000;
  // Peer bridges kept, and members known for each.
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

// Who is in the channel, and what of it reaches the room. Channel users arrive by nick;
// the bridge's own nick never does. Another Kelvane bridge (its realname, BridgeWords.h)
// is not listed itself: its room's members are, by their own names, from its names answers
// and its arrival and departure notices, and they all leave when it does. A nick is
// identified (a WHO reply) before it is listed or its lines are relayed, so that a bridge
// never shows for a moment as a user; its lines wait meanwhile (a few, briefly). A bridge's
// notices change its list at once, and make it asked again, so that its answer, which is
// the whole list, corrects whatever the notices alone got wrong. Of everybody, the room
// lists a few (TRoomListing); the channel's lines and the list's changes reach the room at
// the pace of TRoomInflow. Names and texts from IRC are free of control and format
// characters (OutsideText) by the time they reach the room.
// Nothing here touches a socket: lines to send go to `send`, time comes from `now`, and
// `wake` asks for a call of Flow() after a delay.
class TChannelPeople {
 public:
  using TSend = std::function<void(const QByteArray& line)>;
  using TClock = std::function<std::chrono::milliseconds()>;

  TChannelPeople(IIrcRoom& room, const QString& channel, const TRoomWords& words, TSend send,
                 TClock now, TRoomInflow::TWake wake, const TPeopleLimits& limits = {},
                 const TInflowLimits& inflow = {});

  void SetOwnNick(const QString& nick) { ownNick_ = nick; }
  bool IsOwn(const QString& nick) const { return Fold(nick) == Fold(ownNick_); }
  const QString& Channel() const { return channel_; }

  // We are in the channel: the names reply (353) that follows lists who is there (its
  // words, nicks with their mode marks), and its end (366) starts their identification.
  void Entered();
  void NamesReply(const QStringList& nicksWithModes);
  void NamesEnd();
  void WhoReply(const QString& nick, const QString& realname);  // 352
  void WhoEnd(const QString& mask);                             // 315 (of the channel)

  void Joined(const QString& nick);
  void Left(const QString& nick);  // PART, QUIT, KICK
  // A NICK (never an empty one).
  void NickChanged(const QString& from, const QString& to);

  // A PRIVMSG to the channel from nick (formatting already stripped), or its ACTION.
  void ChannelText(const QString& nick, const QString& text, bool action);
  // A NOTICE to the channel from nick.
  void ChannelNotice(const QString& nick, const QString& text);
  // A KELVANE-NAMES answer from nick (the CTCP's argument).
  void NamesAnswer(const QString& nick, const QString& argument);

  // Lists, as users, nicks whose identification took too long; asks again a bridge whose
  // answer is late.
  void Tick();
  // Tells the room what its pace allows now (when `wake` asked for it).
  void Flow() { inflow_.Flow(); }
  // Everybody leaves (the link is lost, or out of the channel); nothing is known after.
  // Their departures reach the room at its pace, and someone who is back before then
  // never left.
  void LeaveAll();
  // The link stops: everybody leaves the room at once, and nothing more reaches it.
  void Stop();

  qsizetype Users() const;
  qsizetype Bridges() const;
  bool IsBridge(const QString& nick) const;
  // The channel's people as the server counts them (our own nick not included).
  qsizetype Count() const { return count_; }

  // The channel-user key of a nick (RFC 1459 case mapping).
  static QString Fold(const QString& nick);

 private:
  enum class TKind { Unknown, User, Bridge };
  struct TMember {
    QString name;
    TPersonKey key;
  };
  struct TPerson {
    QString nick;
    TKind kind = TKind::Unknown;
    TPersonKey key = 0;         // in the room's listing, when it is a user
    bool moded = false;         // an operator, a voice, ... (from the names reply)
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
  // Room for one more known nick (forgetting one that nobody would miss); false if none.
  bool MakeRoom();
  TPerson& Know(const QString& nick, bool moded);
  void Identify(TPerson& person, bool bridge);
  void Relay(const TPerson& person, const QString& text, bool action);
  void Delivered(const QString& speaker, const QString& name);
  void ReleaseHeld(const QString& key);
  void AddMember(TPerson& bridge, const QString& name);
  void RemoveMember(TPerson& bridge, const QString& name);
  void SetMembers(TPerson& bridge, const QStringList& names);
  void Depart(TPerson& person);
  void SendWho(const QString& mask);
  void AskNames(TPerson& bridge);
  TPersonKey NewKey() { return nextKey_++; }

  IIrcRoom& room_;
  QString channel_;
  TRoomWords words_;
  TSend send_;
  TClock now_;
  TPeopleLimits limits_;
  TRoomListing listing_;
  TRoomInflow inflow_;
  QString ownNick_;
  QHash<QString, TPerson> people_;
  QList<THeld> held_;
  qsizetype count_ = 0;
  bool inChannel_ = false;
  bool namesDone_ = false;
  bool channelWhoPending_ = false;
  TPersonKey nextKey_ = 1;
};
