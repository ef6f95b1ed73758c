#pragma once

#include "MemberPort.h"
#include "ModePort.h"

// Everything the chat tells the window, in its three parts: the host side's
// (IHostPort), the member side's controls (IMemberPort) and the mode switch's
// (IModePort). The window implements it; tests implement it with a recording fake.
// Everything the user typed comes down as arguments instead (the name, the line, the
// host target).
class IWindowPort : public IMemberPort, public IModePort {
 protected:
  ~IWindowPort() = default;
};
