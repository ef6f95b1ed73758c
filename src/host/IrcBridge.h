#pragma once

#include <QString>
#include <chrono>
#include <functional>
#include <map>

#include "CodePage.h"
#include "IrcLink.h"
#include "IrcRoom.h"
#include "NameList.h"
#include "RoomListener.h"

class THostSide;

// The room joined to one IRC channel: what the room's own members say, and their arrivals
// and departures, go to the channel; the channel's people and those of other rooms linked
// to it come into the room as remote participants (listed, announced and in every roster),
// and the channel's lines are relayed to every member. The room's bytes are converted from
// and to its code page here; what the code page cannot hold becomes its replacement mark.
// The link speaks the room's own words (LogTexts), which the bridge hands it. The link's
// notes go to the host's log as the program's own lines.
class TIrcBridge : private IIrcRoom, private IRoomListener {
 public:
  // room and codePage outlive the bridge; `note` logs one of the link's notes. The bridge
  // listens to the room from now on; nothing goes to IRC before Start().
  TIrcBridge(THostSide& room, const TCodePage& codePage, const TIrcSettings& settings,
             std::function<void(const QString& note)> note);
  // Ends the link at once, without telling the room or the channel (Finish() first).
  ~TIrcBridge();
  TIrcBridge(const TIrcBridge&) = delete;
  TIrcBridge& operator=(const TIrcBridge&) = delete;

  // Connects, joins, and keeps doing so whenever the link is lost.
  void Start();
  // The end of the program: stops listening to the room, says QUIT to the channel (waiting
  // at most `limit` for it to leave) and forgets the channel's people without logging or
  // announcing their departures, as the window's exit announces nobody's.
  void Finish(std::chrono::milliseconds limit);

 private:
  void IrcArrived(TIrcPresence presence, const QString& name) override;
  void IrcLeft(TIrcPresence presence) override;
  void IrcLine(const QString& name, const QString& text, bool action) override;
  void IrcNote(const QString& note) override;

  // What the room's own participants (members, browser people) do goes to the channel.
  void RoomEvent(const TRoomEvent& event) override;

  THostSide& room_;
  TCodePage codePage_;
  std::function<void(const QString&)> note_;
  TIrcLink link_;
  std::map<TIrcPresence, TConnectionId> present_;  // each presence's entry in the room
  bool finishing_ = false;
};
