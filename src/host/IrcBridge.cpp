/*
 * Stands between a chat room and an IRC link, listening to both. What the link reports becomes
 * remote participants and relayed lines, encoded to the room's bytes; room events are decoded and
 * handed to the link unless IRC was their source. A map from presence to room id ties an arrival
 * to its later departure.
 */
#include "IrcBridge.h"

#include "HostSide.h"
#include "LogTexts.h"

namespace {

// The settings with the room's words, as forms of a name (%1) and a text (%2).
TIrcSettings WithRoomWords(TIrcSettings settings) {
  // The markers are passed as if they were a real name and text, so each result is a template with
  // %1 and %2 left in place.
  const QString name = QStringLiteral("%1");
  const QString text = QStringLiteral("%2");
  const QString information = QString::fromUtf8(LogTexts::kInformation);
  settings.words.said = LogTexts::Said(name, text);
  settings.words.acted = LogTexts::Acted(name, text);
  settings.words.entered = information + name + QString::fromUtf8(LogTexts::kEnteredWords);
  settings.words.left = information + name + QString::fromUtf8(LogTexts::kLeftWords);
  return settings;
}

}  // namespace

TIrcBridge::TIrcBridge(THostSide& room, const TCodePage& codePage, const TIrcSettings& settings,
                       std::function<void(const QString& note)> note)
    : room_(room),
      codePage_(codePage),
      note_(std::move(note)),
      link_(*this, WithRoomWords(settings)) {
  room_.AddRoomListener(this);
}

TIrcBridge::~TIrcBridge() {
  room_.RemoveRoomListener(this);
}

void TIrcBridge::Start() {
  link_.Start();
}

void TIrcBridge::Finish(std::chrono::milliseconds limit) {
  // Listening ends and the flag is set before the link closes, so departures reported during that
  // call only empty the map.
  room_.RemoveRoomListener(this);
  finishing_ = true;
  link_.Finish(limit);
}

void TIrcBridge::IrcArrived(TIrcPresence presence, const QString& name) {
  present_[presence] = room_.AddRemote(codePage_.Encode(name), TRoomSource::Irc);
}

void TIrcBridge::IrcLeft(TIrcPresence presence) {
  const auto entry = present_.find(presence);
  if (entry == present_.end()) return;
  // Copied out first, because erase invalidates the iterator.
  const TConnectionId id = entry->second;
  present_.erase(entry);
  if (!finishing_) room_.RemoveRemote(id);
}

void TIrcBridge::IrcLine(const QString& name, const QString& text, bool action) {
  // The name travels with the line, so no entry in present_ is needed; 0 stands where a browser
  // line has its participant id.
  room_.RelayRemote(TRoomSource::Irc, 0, codePage_.Encode(name), codePage_.Encode(text), action);
}

void TIrcBridge::IrcNote(const QString& note) {
  if (note_) note_(note);
}

// The channel reads what the room's log does: the link words each event as the room does.
void TIrcBridge::RoomEvent(const TRoomEvent& event) {
  if (event.source == TRoomSource::Irc) return;  // nothing from IRC goes back to IRC
  const QString name = codePage_.Decode(event.name);
  switch (event.kind) {
    case TRoomEventKind::Arrival:
      link_.RoomArrival(name);
      break;
    case TRoomEventKind::Departure:
      link_.RoomDeparture(name);
      break;
    case TRoomEventKind::Line:
      link_.RoomLine(name, codePage_.Decode(event.text));
      break;
    case TRoomEventKind::Action:
      link_.RoomAction(name, codePage_.Decode(event.text));
      break;
  }
}
