/*
 * Passes each room event straight on to the store with its name and text decoded, for exactly as
 * long as the recorder lives: the constructor registers it and the destructor unregisters it.
 */
#include "HistoryRecorder.h"

#include "EventNames.h"
#include "HistoryStore.h"
#include "HostSide.h"

THistoryRecorder::THistoryRecorder(THostSide& room, const TCodePage& codePage, THistoryStore& store)
    : room_(room), codePage_(codePage), store_(store) {
  room_.AddRoomListener(this);
}

THistoryRecorder::~THistoryRecorder() {
  room_.RemoveRoomListener(this);
}

void THistoryRecorder::RoomEvent(const TRoomEvent& event) {
  store_.Add({event.seq, event.utcMs, KindAs<THistoryKind>(event.kind),
              SourceAs<THistorySource>(event.source), codePage_.Decode(event.name),
              codePage_.Decode(event.text)});
}
