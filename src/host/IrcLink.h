#pragma once

#include <QString>
#include <memory>

#include "CodePage.h"
#include "IrcLinkSettings.h"

class THostSide;

// The room's link to one IRC channel, kept while the host runs.
class IRoomLink {
 public:
  virtual ~IRoomLink() = default;
};

// The one place where the room is joined to its IRC channel: called once the room
// exists and before it listens. room and its code page (the members' bytes) outlive the
// link. Returns the link, or null with *failure set to the line that ends the start
// (status 2).
std::unique_ptr<IRoomLink> AttachIrcLink(THostSide& room, const TCodePage& roomCodePage,
                                         const TIrcLinkSettings& settings, QString* failure);
