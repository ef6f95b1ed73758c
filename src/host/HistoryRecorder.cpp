#include "HistoryRecorder.h"

#include "HistoryStore.h"
#include "HostSide.h"

namespace {

THistoryKind KindOf(TRoomEventKind kind) {
  switch (kind) {
    case TRoomEventKind::Line:
      return THistoryKind::Line;
    case TRoomEventKind::Action:
      return THistoryKind::Action;
    case TRoomEventKind::Arrival:
      return THistoryKind::Arrival;
    case TRoomEventKind::Departure:
      return THistoryKind::Departure;
  }
  return THistoryKind::Line;
}

THistorySource SourceOf(TRoomSource source) {
  switch (source) {
    case TRoomSource::Member:
      return THistorySource::Member;
    case TRoomSource::Irc:
      return THistorySource::Irc;
    case TRoomSource::Browser:
      return THistorySource::Browser;
  }
  return THistorySource::Member;
}

}  // namespace

THistoryRecorder::THistoryRecorder(THostSide& room, const TCodePage& codePage, THistoryStore& store)
    : room_(room), codePage_(codePage), store_(store) {
  room_.AddRoomListener(this);
}

THistoryRecorder::~THistoryRecorder() {
  room_.RemoveRoomListener(this);
}

void THistoryRecorder::RoomEvent(const TRoomEvent& event) {
  store_.Add({event.seq, event.utcMs, KindOf(event.kind), SourceOf(event.source),
              codePage_.Decode(event.name), codePage_.Decode(event.text)});
}
