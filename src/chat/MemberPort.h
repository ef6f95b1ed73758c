#pragma once

#include "HostPort.h"

// What the member side tells the window: the host's part (the log, the boxes, the
// status, the name list) and the member's own controls.
class IMemberPort : public IHostPort {
 public:
  // The user's name cannot be changed while true (from an attempt until the member is
  // closed again).
  virtual void SetNameReadOnly(bool readOnly) = 0;
  // The member side is open (an attempt or a connection: the window offers to
  // disconnect) or closed (it offers to connect).
  virtual void ShowMemberOpen(bool open) = 0;

 protected:
  ~IMemberPort() = default;
};
