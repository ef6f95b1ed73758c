#include "IrcBridge.h"

#include "HostSide.h"
#include "LogTexts.h"
#include "ShownLine.h"

TIrcBridge::TIrcBridge(THostSide& room, const TCodePage& codePage, const TIrcSettings& settings,
                       std::function<void(const QString& note)> note)
    : room_(room), codePage_(codePage), note_(std::move(note)), link_(*this, settings) {
  room_.AddRoomListener(this);
}

TIrcBridge::~TIrcBridge() {
  room_.RemoveRoomListener(this);
}

void TIrcBridge::Start() {
  link_.Start();
}

void TIrcBridge::Finish(std::chrono::milliseconds limit) {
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
  const TConnectionId id = entry->second;
  present_.erase(entry);
  if (!finishing_) room_.RemoveRemote(id);
}

void TIrcBridge::IrcLine(const QString& name, const QString& text, bool action) {
  room_.RelayRemote(TRoomSource::Irc, 0, codePage_.Encode(name), codePage_.Encode(text), action);
}

void TIrcBridge::IrcNote(const QString& note) {
  if (note_) note_(note);
}

// The notices carry the log's own words, so that the channel reads what the room's log does.
void TIrcBridge::RoomEvent(const TRoomEvent& event) {
  if (event.source == TRoomSource::Irc) return;  // nothing from IRC goes back to IRC
  const QString name = codePage_.Decode(event.name);
  switch (event.kind) {
    case TRoomEventKind::Arrival:
      link_.RoomArrival(name, ShownLine(LogTexts::Entered(event.name), codePage_));
      break;
    case TRoomEventKind::Departure:
      link_.RoomDeparture(name, ShownLine(LogTexts::Left(event.name), codePage_));
      break;
    case TRoomEventKind::Line:
      link_.RoomLine(name, codePage_.Decode(event.text));
      break;
    case TRoomEventKind::Action:
      link_.RoomLine(name, QStringLiteral("* ") + codePage_.Decode(event.text));
      break;
  }
}
