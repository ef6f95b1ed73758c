#pragma once

#include <QByteArray>

// What the room's own members do, for a link that carries it elsewhere (the headless
// host's IRC link). Names and lines are bytes in the room's code page. Each call comes
// after the room has handled the event (logged it, told the members). Participants
// that the link itself brought in (THostSide::AddRemote) never reach it.
class IRoomListener {
 public:
  // A member announced itself ("Enter:" name).
  virtual void MemberArrived(const QByteArray& name) = 0;
  // An announced member's connection ended.
  virtual void MemberLeft(const QByteArray& name) = 0;
  // An announced member's line, as relayed to the others after "<name> ".
  virtual void MemberSaid(const QByteArray& name, const QByteArray& line) = 0;

 protected:
  ~IRoomListener() = default;
};
