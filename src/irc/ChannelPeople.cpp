#include "ChannelPeople.h"

#include "BridgeWords.h"
#include "IrcMessage.h"
#include "IrcText.h"

namespace {

// Mode marks in front of a nick in a names reply (PREFIX of every common server).
bool IsModeMark(QChar c) {
  return QStringLiteral("~&@%+!.").contains(c);
}

QString CleanName(const QString& name, qsizetype most) {
  QString clean = StripIrcFormatting(name).trimmed();
  if (clean.size() > most) clean.truncate(most);
  return clean;
}

}  // namespace

TChannelPeople::TChannelPeople(IIrcRoom& room, const QString& channel, TSend send, TClock now,
                               const TPeopleLimits& limits)
    : room_(room),
      channel_(channel),
      send_(std::move(send)),
      now_(std::move(now)),
      limits_(limits) {}

QString TChannelPeople::Fold(const QString& nick) {
  QString key = nick.toLower();
  for (QChar& c : key) {
    if (c == u'[')
      c = u'{';
    else if (c == u']')
      c = u'}';
    else if (c == u'\\')
      c = u'|';
    else if (c == u'~')
      c = u'^';
  }
  return key;
}

TChannelPeople::TPerson* TChannelPeople::Find(const QString& nick) {
  const auto found = people_.find(Fold(nick));
  return found == people_.end() ? nullptr : &found.value();
}

qsizetype TChannelPeople::Users() const {
  qsizetype users = 0;
  for (const TPerson& person : people_) users += person.kind == TKind::User ? 1 : 0;
  return users;
}

qsizetype TChannelPeople::Bridges() const {
  qsizetype bridges = 0;
  for (const TPerson& person : people_) bridges += person.kind == TKind::Bridge ? 1 : 0;
  return bridges;
}

bool TChannelPeople::IsBridge(const QString& nick) const {
  const auto found = people_.find(Fold(nick));
  return found != people_.end() && found->kind == TKind::Bridge;
}

TIrcPresence TChannelPeople::Arrive(const QString& name) {
  const TIrcPresence presence = nextPresence_++;
  room_.IrcArrived(presence, name);
  return presence;
}

void TChannelPeople::SendWho(const QString& mask) {
  send_(FormIrcLine("WHO", {mask.toUtf8()}));
}

void TChannelPeople::AskNames(TPerson& bridge) {
  if (bridge.asked) {
    bridge.askAgain = true;
    return;
  }
  bridge.asked = true;
  bridge.askedAt = now_();
  bridge.answer.clear();
  send_(FormIrcLine("PRIVMSG", {bridge.nick.toUtf8()},
                    FormCtcp(QString::fromUtf16(kNamesCtcp)).toUtf8()));
}

void TChannelPeople::Entered() {
  inChannel_ = true;
  namesDone_ = false;
}

void TChannelPeople::NamesReply(const QStringList& nicksWithModes) {
  if (!inChannel_ || namesDone_) return;
  for (const QString& word : nicksWithModes) {
    qsizetype start = 0;
    while (start < word.size() && IsModeMark(word[start])) ++start;
    QString nick = word.mid(start);
    nick = nick.left(nick.indexOf(u'!'));  // a userhost-in-names reply
    if (nick.isEmpty() || Fold(nick) == Fold(ownNick_) || Find(nick) != nullptr) continue;
    if (people_.size() >= limits_.mostUsers) break;
    TPerson person;
    person.nick = nick;
    person.unknownSince = now_();
    person.inChannelWho = true;
    people_.insert(Fold(nick), person);
  }
}

void TChannelPeople::NamesEnd() {
  if (!inChannel_ || namesDone_) return;
  namesDone_ = true;
  bool unknown = false;
  for (TPerson& person : people_) {
    if (person.kind == TKind::Unknown) {
      person.inChannelWho = true;
      unknown = true;
    }
  }
  if (unknown) {
    channelWhoPending_ = true;
    SendWho(channel_);
  }
}

void TChannelPeople::Identify(TPerson& person, bool bridge) {
  if (bridge && Bridges() >= limits_.mostBridges) bridge = false;
  if (bridge) {
    person.kind = TKind::Bridge;
    AskNames(person);
  } else {
    person.kind = TKind::User;
    person.presence = Arrive(person.nick);
  }
  ReleaseHeld(Fold(person.nick));
}

void TChannelPeople::WhoReply(const QString& nick, const QString& realname) {
  TPerson* person = Find(nick);
  if (person == nullptr) return;
  const bool bridge = realname.startsWith(QString::fromUtf16(kBridgeRealname));
  if (person->kind == TKind::Unknown) {
    Identify(*person, bridge);
  } else if (person->kind == TKind::User && bridge) {
    Depart(*person);  // listed as a user when its reply came late: a bridge after all
    Identify(*person, true);
  }
}

void TChannelPeople::WhoEnd(const QString& mask) {
  if (Fold(mask) != Fold(channel_) || !channelWhoPending_) return;
  channelWhoPending_ = false;
  bool waiting = false;
  for (TPerson& person : people_) {
    if (person.kind != TKind::Unknown) continue;
    if (person.inChannelWho) {
      Identify(person, false);  // in the channel, but not in its WHO: not a bridge
    } else {
      person.inChannelWho = true;  // joined after the question: the next one covers it
      waiting = true;
    }
  }
  if (waiting) {
    channelWhoPending_ = true;
    SendWho(channel_);
  }
}

void TChannelPeople::Joined(const QString& nick) {
  if (!inChannel_ || Fold(nick) == Fold(ownNick_) || Find(nick) != nullptr) return;
  if (people_.size() >= limits_.mostUsers) return;
  TPerson person;
  person.nick = nick;
  person.unknownSince = now_();
  // One WHO of the channel at a time (ngircd charges a WHO of a nick four seconds, one of
  // the channel one): a nick that joins meanwhile waits for the next one.
  if (!namesDone_) {
    person.inChannelWho = true;
  } else if (!channelWhoPending_) {
    person.inChannelWho = true;
    channelWhoPending_ = true;
    SendWho(channel_);
  }
  people_.insert(Fold(nick), person);
}

void TChannelPeople::Depart(TPerson& person) {
  if (person.kind == TKind::User && person.presence != 0) room_.IrcLeft(person.presence);
  person.presence = 0;
  for (const TMember& member : person.members) room_.IrcLeft(member.presence);
  person.members.clear();
}

void TChannelPeople::Left(const QString& nick) {
  TPerson* person = Find(nick);
  if (person == nullptr) return;
  const QString key = Fold(nick);
  if (person->kind == TKind::Unknown) {
    person->kind = TKind::User;  // its held lines were said in the channel: relay them
    ReleaseHeld(key);
  }
  Depart(*person);
  people_.remove(key);
}

void TChannelPeople::NickChanged(const QString& from, const QString& to) {
  TPerson* found = Find(from);
  if (found == nullptr || Fold(to) == Fold(ownNick_)) return;
  TPerson person = *found;
  const QString oldKey = Fold(from);
  const QString newKey = Fold(to);
  people_.remove(oldKey);
  if (people_.contains(newKey)) {  // cannot happen on a sound server: the old one leaves
    Depart(person);
    return;
  }
  person.nick = to;
  if (person.kind == TKind::User) {
    room_.IrcLeft(person.presence);
    person.presence = Arrive(to);
  } else if (person.kind == TKind::Unknown) {
    for (THeld& held : held_) {
      if (held.key == oldKey) held.key = newKey;
    }
  }
  people_.insert(newKey, person);
}

void TChannelPeople::Relay(const TPerson& person, const QString& text, bool action) {
  if (text.trimmed().isEmpty()) return;
  if (!action && person.kind == TKind::Bridge) {
    // A linked room's line: "<alice> line" under the member's own name.
    const qsizetype close = text.indexOf(QStringLiteral("> "));
    if (text.startsWith(u'<') && close > 1) {
      room_.IrcLine(text.mid(1, close - 1), text.mid(close + 2), false);
      return;
    }
  }
  room_.IrcLine(person.nick, text, action);
}

void TChannelPeople::ReleaseHeld(const QString& key) {
  const TPerson* person = people_.contains(key) ? &people_[key] : nullptr;
  for (qsizetype i = 0; i < held_.size();) {
    if (held_[i].key != key) {
      ++i;
      continue;
    }
    const THeld held = held_.takeAt(i);
    if (person != nullptr) Relay(*person, held.text, held.action);
  }
}

void TChannelPeople::ChannelText(const QString& nick, const QString& text, bool action) {
  TPerson* person = Find(nick);
  if (person == nullptr) {
    TPerson outsider;  // not in the channel (or past the bound): a plain user's line
    outsider.nick = nick;
    outsider.kind = TKind::User;
    Relay(outsider, text, action);
    return;
  }
  if (person->kind != TKind::Unknown) {
    Relay(*person, text, action);
    return;
  }
  if (held_.size() >= limits_.mostHeldLines) {
    Identify(*person, false);  // no more room to wait: taken for a user
    Relay(*person, text, action);
    return;
  }
  held_.append({Fold(nick), text, action});
}

void TChannelPeople::AddMember(TPerson& bridge, const QString& name) {
  const QString clean = CleanName(name, limits_.mostNameChars);
  if (clean.isEmpty() || bridge.members.size() >= limits_.mostMembersPerBridge) return;
  bridge.members.append({clean, Arrive(clean)});
}

void TChannelPeople::RemoveMember(TPerson& bridge, const QString& name) {
  const QString clean = CleanName(name, limits_.mostNameChars);
  for (qsizetype i = 0; i < bridge.members.size(); ++i) {
    if (bridge.members[i].name == clean) {
      room_.IrcLeft(bridge.members.takeAt(i).presence);
      return;
    }
  }
}

void TChannelPeople::SetMembers(TPerson& bridge, const QStringList& names) {
  QStringList wanted;
  for (const QString& name : names) {
    const QString clean = CleanName(name, limits_.mostNameChars);
    if (!clean.isEmpty() && wanted.size() < limits_.mostMembersPerBridge) wanted.append(clean);
  }
  for (qsizetype i = 0; i < bridge.members.size();) {
    if (wanted.removeOne(bridge.members[i].name)) {
      ++i;
    } else {
      room_.IrcLeft(bridge.members.takeAt(i).presence);
    }
  }
  for (const QString& name : wanted) bridge.members.append({name, Arrive(name)});
}

void TChannelPeople::ChannelNotice(const QString& nick, const QString& text) {
  TPerson* person = Find(nick);
  if (person == nullptr || person->kind != TKind::Bridge) return;
  const std::optional<TRoomNotice> notice = ParseRoomNotice(text);
  if (!notice) return;
  if (notice->arrival) {
    AddMember(*person, notice->name);
  } else {
    RemoveMember(*person, notice->name);
  }
  AskNames(*person);
}

void TChannelPeople::NamesAnswer(const QString& nick, const QString& argument) {
  TPerson* person = Find(nick);
  if (person == nullptr || person->kind != TKind::Bridge || !person->asked) return;
  const QStringList words = argument.split(u' ', Qt::SkipEmptyParts);
  if (words.isEmpty() || (words[0] != u"+" && words[0] != u".")) return;
  for (qsizetype i = 1; i < words.size(); ++i) {
    if (person->answer.size() >= limits_.mostMembersPerBridge) break;
    if (const std::optional<QString> name = DecodeBridgeName(words[i]))
      person->answer.append(*name);
  }
  if (words[0] != u".") return;
  const QStringList names = person->answer;
  person->answer.clear();
  person->asked = false;
  SetMembers(*person, names);
  if (person->askAgain) {
    person->askAgain = false;
    AskNames(*person);
  }
}

void TChannelPeople::Tick() {
  const std::chrono::milliseconds now = now_();
  for (TPerson& person : people_) {
    if (person.kind == TKind::Unknown && now - person.unknownSince >= limits_.identifyDeadline) {
      Identify(person, false);
    } else if (person.kind == TKind::Bridge && person.asked &&
               now - person.askedAt >= limits_.answerDeadline) {
      person.asked = false;
      AskNames(person);
    }
  }
}

void TChannelPeople::LeaveAll() {
  for (auto it = people_.begin(); it != people_.end(); ++it) {
    if (it->kind == TKind::Unknown) {
      it->kind = TKind::User;
      ReleaseHeld(it.key());
    }
  }
  for (TPerson& person : people_) Depart(person);
  people_.clear();
  held_.clear();
  inChannel_ = false;
  namesDone_ = false;
  channelWhoPending_ = false;
}
