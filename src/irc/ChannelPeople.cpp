/*
 * Keeps the channel's people under their folded nicks and moves each from Unknown to User or
 * Bridge, mainly as WHO replies arrive. After a join, Entered, NamesReply and NamesEnd run in that
 * order, and then NamesEnd or a later Joined sends the WHO. Lines of an Unknown nick wait in held_
 * until its kind is settled; Relay then passes them to inflow_, whose callback Delivered tells the
 * listing who spoke. A bridge's members live in its TPerson and follow ChannelNotice and
 * NamesAnswer. Many of the event handlers end with inflow_.Flow(), so that what they changed can
 * go out.
 */
#include "ChannelPeople.h"

#include "IrcMessage.h"
#include "IrcText.h"
#include "OutsideText.h"

using std::chrono::milliseconds;

namespace {

// Mode marks in front of a nick in a names reply (PREFIX of every common server).
bool IsModeMark(QChar c) {
  return QStringLiteral("~&@%+!.").contains(c);
}

// A nick as the room shows it. An IRC nick holds no space, so a nick whose hidden
// characters became spaces can never pass for another one.
QString ShownNick(const QString& nick) {
  return OutsideText::Clean(nick);
}

// A member name of another room as the room may show it.
QString CleanName(const QString& name, qsizetype most) {
  // Formatting and outer spaces go first, so the bound is spent on characters that are shown.
  QString clean = StripIrcFormatting(name).trimmed();
  if (clean.size() > most) clean.truncate(most);
  return clean;
}

}  // namespace

// inflow_ holds on to listing_ and uses now_, so both must be declared before it in the class. It
// is given now_ and not now, which has been moved from by then.
TChannelPeople::TChannelPeople(IIrcRoom& room, const QString& channel, const TRoomWords& words,
                               TSend send, TClock now, TRoomInflow::TWake wake,
                               const TPeopleLimits& limits, const TInflowLimits& inflow)
    : room_(room),
      channel_(channel),
      words_(words),
      send_(std::move(send)),
      now_(std::move(now)),
      limits_(limits),
      listing_(room, limits.mostListed),
      inflow_(room, listing_, channel, inflow, now_, std::move(wake),
              [this](const QString& speaker, const QString& name) { Delivered(speaker, name); }) {}

// Lower case alone is not enough: in IRC's mapping []\~ are the capitals of {}|^, so "Ann[1]~" and
// "ann{1}^" share one key. Every lookup in people_ and each held line's key goes through this.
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

// Counted anew on each call, so changes of kind need no counter kept in step; Identify uses it for
// its bound.
qsizetype TChannelPeople::Bridges() const {
  qsizetype bridges = 0;
  for (const TPerson& person : people_) bridges += person.kind == TKind::Bridge ? 1 : 0;
  return bridges;
}

bool TChannelPeople::IsBridge(const QString& nick) const {
  const auto found = people_.find(Fold(nick));
  return found != people_.end() && found->kind == TKind::Bridge;
}

void TChannelPeople::Entered() {
  inChannel_ = true;
  namesDone_ = false;
  count_ = 0;
}

void TChannelPeople::NamesReply(const QStringList& nicksWithModes) {
  // Once the 366 has come, further 353 lines are ignored until the next Entered().
  if (!inChannel_ || namesDone_) return;
  for (const QString& word : nicksWithModes) {
    qsizetype start = 0;
    while (start < word.size() && IsModeMark(word[start])) ++start;
    QString nick = word.mid(start);
    // Without a '!' indexOf gives -1, and left(-1) keeps the whole string. "@+ann!u@host" ends as
    // "ann", with start at 2 and so moded.
    nick = nick.left(nick.indexOf(u'!'));  // a userhost-in-names reply
    if (nick.isEmpty() || IsOwn(nick)) continue;
    ++count_;
    // Beyond the bound the channel's people are counted only: nobody has spoken yet.
    if (Find(nick) != nullptr || people_.size() >= limits_.mostKnown) continue;
    Know(nick, start > 0).inChannelWho = true;
  }
}

void TChannelPeople::NamesEnd() {
  if (!inChannel_ || namesDone_) return;
  namesDone_ = true;
  bool unknown = false;
  // One WHO of the channel covers everybody still Unknown, and the mark tells WhoEnd whom it may
  // judge by this reply.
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
  if (count_ > listing_.Most()) {
    inflow_.ChannelLine(QStringLiteral("(%1 people are in %2; the room lists %3 of them: who "
                                       "spoke last, then who came first)")
                            .arg(count_)
                            .arg(channel_)
                            .arg(listing_.Most()));
  }
}

void TChannelPeople::WhoEnd(const QString& mask) {
  // A 315 for another mask, or one that no pending question explains, must not settle anybody's
  // kind.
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
  // Say bob joins while a WHO is under way: his mark is false, so this end of list only sets it
  // and sends a second WHO. If that one does not name him either, he becomes a user at its end.
  if (waiting) {
    channelWhoPending_ = true;
    SendWho(channel_);
  }
  inflow_.Flow();
}

bool TChannelPeople::MakeRoom() {
  if (people_.size() < limits_.mostKnown) return true;
  for (auto it = people_.begin(); it != people_.end(); ++it) {
    // Bridges and Unknown nicks are never dropped, since their members or held lines depend on the
    // entry. count_ stays as it is: the forgotten person is still in the channel.
    if (it->kind == TKind::User && listing_.Idle(it->key)) {
      listing_.Remove(it->key);
      people_.erase(it);
      return true;
    }
  }
  return false;
}

// Callers make sure that the nick is not yet known, as insert would replace its entry. The
// reference is good only until people_ next gains or loses an entry.
TChannelPeople::TPerson& TChannelPeople::Know(const QString& nick, bool moded) {
  TPerson person;
  person.nick = nick;
  person.key = NewKey();  // in the order people become known
  person.moded = moded;
  person.unknownSince = now_();
  return people_.insert(Fold(nick), person).value();
}

void TChannelPeople::Joined(const QString& nick) {
  // A nick that is already known is not counted a second time.
  if (!inChannel_ || IsOwn(nick) || Find(nick) != nullptr) return;
  ++count_;
  if (!MakeRoom()) return;
  TPerson& person = Know(nick, false);
  // One WHO of the channel at a time (ngircd charges a WHO of a nick four seconds, one of
  // the channel one): a nick that joins meanwhile waits for the next one.
  if (!namesDone_) {
    // The WHO that NamesEnd sends later will cover this nick.
    person.inChannelWho = true;
  } else if (!channelWhoPending_) {
    person.inChannelWho = true;
    channelWhoPending_ = true;
    SendWho(channel_);
  }
}

void TChannelPeople::Identify(TPerson& person, bool bridge) {
  // A bridge past the bound is treated as a plain user: listed by its nick, with its lines relayed
  // under it.
  if (bridge && Bridges() >= limits_.mostBridges) bridge = false;
  if (bridge) {
    person.kind = TKind::Bridge;
    AskNames(person);
  } else {
    person.kind = TKind::User;
    listing_.Add(person.key, ShownNick(person.nick),
                 person.moded ? TStanding::Moded : TStanding::User);
  }
  // This comes last because Relay chooses by kind; while the kind was still Unknown, a bridge's
  // lines would be relayed under the bridge's nick.
  ReleaseHeld(Fold(person.nick));
}

void TChannelPeople::WhoReply(const QString& nick, const QString& realname) {
  TPerson* person = Find(nick);
  if (person == nullptr) return;
  const bool bridge = realname.startsWith(QString::fromUtf16(kBridgeRealname));
  if (person->kind == TKind::Unknown) {
    Identify(*person, bridge);
  } else if (person->kind == TKind::User && bridge) {
    // The user entry is taken off the list first, since from now on the members stand for this
    // nick.
    Depart(*person);  // listed as a user when its reply came late: a bridge after all
    Identify(*person, true);
  }
  inflow_.Flow();
}

// Takes off the list whatever stands for this person, but leaves the entry in people_ to the
// caller. Remove is also called with keys that were never added, such as a bridge's own.
void TChannelPeople::Depart(TPerson& person) {
  listing_.Remove(person.key);
  for (const TMember& member : person.members) listing_.Remove(member.key);
  person.members.clear();
}

void TChannelPeople::Left(const QString& nick) {
  // The count drops even for a nick that is not known, as people past the bound are counted
  // without an entry.
  if (count_ > 0) --count_;
  TPerson* person = Find(nick);
  if (person == nullptr) return;
  const QString key = Fold(nick);
  if (person->kind == TKind::Unknown) {
    person->kind = TKind::User;  // its held lines were said in the channel: relay them
    ReleaseHeld(key);
  }
  // The members' keys are in the entry, so they must be taken off the list before the entry is
  // removed.
  Depart(*person);
  people_.remove(key);
  inflow_.Flow();
}

void TChannelPeople::NickChanged(const QString& from, const QString& to) {
  TPerson* found = Find(from);
  if (found == nullptr || IsOwn(to)) return;
  // A copy is needed because the removal below destroys the entry that found points to.
  TPerson person = *found;
  const QString oldKey = Fold(from);
  const QString newKey = Fold(to);
  // The old key goes before the check for the new one: when Bob becomes bob both keys are equal,
  // and he would otherwise collide with himself.
  people_.remove(oldKey);
  if (people_.contains(newKey)) {  // cannot happen on a sound server: the old one leaves
    Depart(person);
    inflow_.Flow();
    return;
  }
  person.nick = to;
  if (person.kind == TKind::User) {
    listing_.Rename(person.key, ShownNick(to));
  } else if (person.kind == TKind::Unknown) {
    // Held lines are found by key, so they have to move with the nick or Identify would not
    // release them.
    for (THeld& held : held_) {
      if (held.key == oldKey) held.key = newKey;
    }
  }
  people_.insert(newKey, person);
  inflow_.Flow();
}

void TChannelPeople::Relay(const TPerson& person, const QString& text, bool action) {
  if (text.trimmed().isEmpty()) return;
  const QString speaker = Fold(person.nick);
  if (person.kind == TKind::Bridge) {
    QStringList known;
    // The known names settle where a name ends when it contains the form's own separator. A line
    // that fits neither form falls through and is relayed as the bridge's own.
    for (const TMember& member : person.members) known.append(member.name);
    // A linked room's line, under the member's own name; its link paces it already.
    if (const std::optional<TBridgeLine> line = ReadBridgeLine(text, words_, known)) {
      inflow_.Line(speaker, false, CleanName(line->name, limits_.mostNameChars), line->text,
                   line->action);
      return;
    }
  }
  inflow_.Line(speaker, true, ShownNick(person.nick), text, action);
}

void TChannelPeople::Delivered(const QString& speaker, const QString& name) {
  const auto found = people_.find(speaker);
  // The speaker may have left between the line's queueing and its delivery; then there is nothing
  // to note.
  if (found == people_.end()) return;
  if (found->kind == TKind::User) listing_.Spoke(found->key, now_());
  for (const TMember& member : found->members) {
    // Two members may share a name, so only the first match is credited with the line.
    if (member.name == name) {
      listing_.Spoke(member.key, now_());
      break;
    }
  }
}

// Relays one nick's held lines in the order they came and leaves the others in place. If the nick
// is no longer known, its lines are dropped.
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
  // No WHO is asked for this nick. Should a later reply show it to be a bridge, WhoReply still
  // changes its kind.
  if (person == nullptr && inChannel_ && MakeRoom()) {
    // Not known (it came past the bound, or speaks from outside): a plain user, who may
    // now be listed, having spoken.
    person = &Know(nick, false);
    person->kind = TKind::User;
    listing_.Add(person->key, ShownNick(nick), TStanding::User);
  }
  // Still unknown means that the link is not in the channel or that no entry could be freed: the
  // line is relayed, but the speaker is not listed.
  if (person == nullptr) {
    inflow_.Line(Fold(nick), true, ShownNick(nick), text, action);
  } else if (person->kind != TKind::Unknown) {
    Relay(*person, text, action);
  } else if (held_.size() >= limits_.mostHeldLines) {
    // Identify releases this nick's earlier lines first, so the new one still follows them.
    Identify(*person, false);  // no more room to wait: taken for a user
    Relay(*person, text, action);
  } else {
    held_.append({Fold(nick), text, action});
  }
  inflow_.Flow();
}

void TChannelPeople::Tick() {
  const milliseconds now = now_();
  for (TPerson& person : people_) {
    // With the default of 5000 ms, a nick unknown since 2000 is taken for a user by a tick at
    // 7000. A WHO reply that comes later can still turn it into a bridge.
    if (person.kind == TKind::Unknown && now - person.unknownSince >= limits_.identifyDeadline) {
      Identify(person, false);
    } else if (person.kind == TKind::Bridge && person.asked &&
               now - person.askedAt >= limits_.answerDeadline) {
      // The flag must be cleared first, or AskNames would only set askAgain and send nothing.
      person.asked = false;
      AskNames(person);
    }
  }
  inflow_.Flow();
}

void TChannelPeople::LeaveAll() {
  // Held lines were said before the loss, so they are handed to inflow_ while the entries that
  // name their speakers still exist.
  for (auto it = people_.begin(); it != people_.end(); ++it) {
    if (it->kind == TKind::Unknown) {
      it->kind = TKind::User;
      ReleaseHeld(it.key());
    }
  }
  listing_.RemoveAll();
  people_.clear();
  held_.clear();
  count_ = 0;
  inChannel_ = false;
  namesDone_ = false;
  channelWhoPending_ = false;
  inflow_.Flow();
}

void TChannelPeople::Stop() {
  // LeaveAll runs first because it still hands held lines to inflow_; Clear has to come after it
  // to drop them.
  LeaveAll();
  inflow_.Clear();
  listing_.LeaveNow();
}

void TChannelPeople::SendWho(const QString& mask) {
  send_(FormIrcLine("WHO", {mask.toUtf8()}));
}

// The members of the rooms that other bridges link to the channel.

void TChannelPeople::AskNames(TPerson& bridge) {
  // One question per bridge is open at a time, since its answer is gathered in a single list.
  // However many notices arrive meanwhile, they lead to one more question once the answer is
  // complete.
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

void TChannelPeople::AddMember(TPerson& bridge, const QString& name) {
  const QString clean = CleanName(name, limits_.mostNameChars);
  // A name that is already there is added again under its own key: two members of a room may have
  // the same name.
  if (clean.isEmpty() || bridge.members.size() >= limits_.mostMembersPerBridge) return;
  const TPersonKey key = NewKey();
  bridge.members.append({clean, key});
  listing_.Add(key, clean, TStanding::LinkedMember);
}

void TChannelPeople::RemoveMember(TPerson& bridge, const QString& name) {
  const QString clean = CleanName(name, limits_.mostNameChars);
  // Removes a single member, the latest added of that name, so a namesake stays listed.
  for (qsizetype i = bridge.members.size() - 1; i >= 0; --i) {
    if (bridge.members[i].name == clean) {
      listing_.Remove(bridge.members.takeAt(i).key);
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
  // Matches names one for one, so that those who stay keep their key and do not leave and return.
  // With members a, b, b and names b, c: a goes, the first b uses up the wanted b, the second b
  // goes, and c is added below. Removing before adding also frees places under the bound.
  for (qsizetype i = 0; i < bridge.members.size();) {
    if (wanted.removeOne(bridge.members[i].name)) {
      ++i;
    } else {
      listing_.Remove(bridge.members.takeAt(i).key);
    }
  }
  for (const QString& name : wanted) AddMember(bridge, name);
}

void TChannelPeople::ChannelNotice(const QString& nick, const QString& text) {
  TPerson* person = Find(nick);
  // Notices from users or from nicks not yet identified are ignored, and no notice is relayed as a
  // line.
  if (person == nullptr || person->kind != TKind::Bridge) return;
  const std::optional<TRoomNotice> notice = ReadRoomNotice(text, words_);
  if (!notice) return;
  if (notice->kind == TRoomNotice::TKind::Arrival) AddMember(*person, notice->name);
  if (notice->kind == TRoomNotice::TKind::Departure) RemoveMember(*person, notice->name);
  // Asked after any notice that was understood; for Several this is the sole effect, as its names
  // are not read.
  AskNames(*person);
  inflow_.Flow();
}

void TChannelPeople::NamesAnswer(const QString& nick, const QString& argument) {
  TPerson* person = Find(nick);
  // An answer that was not asked for is ignored, so a bridge cannot change its list unprompted
  // this way.
  if (person == nullptr || person->kind != TKind::Bridge || !person->asked) return;
  const QStringList words = argument.split(u' ', Qt::SkipEmptyParts);
  if (words.isEmpty() || (words[0] != u"+" && words[0] != u".")) return;
  for (qsizetype i = 1; i < words.size(); ++i) {
    if (person->answer.size() >= limits_.mostMembersPerBridge) break;
    // A malformed word is skipped and the rest of the answer still counts.
    if (const std::optional<QString> name = DecodeBridgeName(words[i]))
      person->answer.append(*name);
  }
  // "+ ann bob" only gathers; ". c%20d" then completes the list as ann, bob and "c d". A lone "."
  // gives an empty list, and all of the bridge's members leave.
  if (words[0] != u".") return;
  const QStringList names = person->answer;
  person->answer.clear();
  // Cleared before the repeated question below, which AskNames would otherwise merely postpone.
  person->asked = false;
  SetMembers(*person, names);
  if (person->askAgain) {
    person->askAgain = false;
    AskNames(*person);
  }
  inflow_.Flow();
}
