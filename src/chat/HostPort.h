#pragma once

#include "ErrorBox.h"
#include "LogLine.h"
#include "NameList.h"
#include "Status.h"

// What the host side tells its front-end, and all it needs of it: the window in host
// mode, or the headless host. Boxes are queued by the front-end and shown after the
// event that raised them: every call returns at once. The name list's changes come
// through INameListener.
class IHostPort : public IErrorBox, public INameListener {
 public:
  // Appends one line to the conversation log.
  virtual void AddLogLine(const TLogLine& line) = 0;
  virtual void SetStatus(TStatus status) = 0;
  // The number of open member connections.
  virtual void SetConnectionCount(int count) = 0;
  // The system's default sound (a member arrived).
  virtual void Beep() = 0;
  // A failure that reached no handler (a socket error reported with a network event, an
  // exception): shown in the application's error box (UTF-8 message).
  virtual void ShowFailure(const char* message) = 0;

 protected:
  ~IHostPort() = default;
};
