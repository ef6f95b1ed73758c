#pragma once

#include "CodePage.h"
#include "RoomListener.h"

class THistoryStore;
class THostSide;

// The room's events into its history: every line, action, arrival and departure of its
// members, IRC people and browser people, with its seq, time, kind, source and name, the
// texts decoded from the room's code page. Nothing else of the log goes there (the
// members' connections and the IRC link's notes hold addresses, and whoever can join the
// room can read its history). Handing an event over never waits for the disk.
class THistoryRecorder : private IRoomListener {
 public:
  // room, codePage and store outlive the recorder, which listens to the room from now on.
  THistoryRecorder(THostSide& room, const TCodePage& codePage, THistoryStore& store);
  ~THistoryRecorder();
  THistoryRecorder(const THistoryRecorder&) = delete;
  THistoryRecorder& operator=(const THistoryRecorder&) = delete;

 private:
  void RoomEvent(const TRoomEvent& event) override;

  THostSide& room_;
  TCodePage codePage_;
  THistoryStore& store_;
};
