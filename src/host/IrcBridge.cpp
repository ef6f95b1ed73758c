/*
 * Carries traffic both ways between the room and the IRC link, converting bytes to text and back
 * with one code page. Events from the link add, remove or speak for remote participants, and
 * present_ pairs each presence with the connection id the room gave it. Events from the room go
 * out through link_ while the bridge is the room's listener.
 */
#include "IrcBridge.h"

#include "HostSide.h"
#include "LogTexts.h"
#include "ShownLine.h"

TIrcBridge::TIrcBridge(THostSide& room, const TCodePage& codePage, const TIrcSettings& settings,
                       std::function<void(const QString& note)> note)
    : room_(room), codePage_(codePage), note_(std::move(note)), link_(*this, settings) {
  room_.SetRoomListener(this);
}

TIrcBridge::~TIrcBridge() {
  room_.SetRoomListener(nullptr);
}

void TIrcBridge::Start() {
  link_.Start();
}

void TIrcBridge::Finish(std::chrono::milliseconds limit) {
  room_.SetRoomListener(nullptr);
  // Set before the link ends, so that departures it reports meanwhile only empty present_ and
  // leave the room alone.
  finishing_ = true;
  link_.Finish(limit);
}

void TIrcBridge::IrcArrived(TIrcPresence presence, const QString& name) {
  present_[presence] = room_.AddRemote(codePage_.Encode(name));
}

void TIrcBridge::IrcLeft(TIrcPresence presence) {
  const auto entry = present_.find(presence);
  // A presence with no entry, such as one reported gone twice, is ignored.
  if (entry == present_.end()) return;
  const TConnectionId id = entry->second;
  present_.erase(entry);
  if (!finishing_) room_.RemoveRemote(id);
}

void TIrcBridge::IrcLine(const QString& line) {
  room_.RelayRemote(codePage_.Encode(line));
}

void TIrcBridge::IrcNote(const QString& note) {
  if (note_) note_(note);
}

// The notices carry the log's own words, so that the channel reads what the room's log does.
void TIrcBridge::MemberArrived(const QByteArray& name) {
  link_.RoomArrival(codePage_.Decode(name), ShownLine(LogTexts::Entered(name), codePage_));
}

void TIrcBridge::MemberLeft(const QByteArray& name) {
  link_.RoomDeparture(codePage_.Decode(name), ShownLine(LogTexts::Left(name), codePage_));
}

void TIrcBridge::MemberSaid(const QByteArray& name, const QByteArray& line) {
  link_.RoomLine(codePage_.Decode(name), codePage_.Decode(line));
}
