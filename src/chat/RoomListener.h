#pragma once

#include "RoomEvent.h"

// Who hears everything that happens in a room, to carry it elsewhere or keep it: the IRC
// link, the browser page, the history. Each event comes after the room has handled it
// (logged it, told its members); a listener that carries events back to where they came
// from skips its own source. A listener must not add or remove listeners, nor destroy the
// room, from inside RoomEvent.
class IRoomListener {
 public:
  virtual void RoomEvent(const TRoomEvent& event) = 0;

 protected:
  ~IRoomListener() = default;
};
