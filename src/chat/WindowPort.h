#pragma once

#include <QByteArray>

#include "ErrorBox.h"
#include "LogLine.h"
#include "Status.h"

// Everything of the window that the host side and the member side touch. The window
// implements it; tests implement it with a recording fake. Texts are the bytes that
// peers see (the user's name and line, the host target).
class IWindowPort : public IErrorBox {
 public:
  // Appends one line to the conversation log.
  virtual void AddLogLine(const TLogLine& line) = 0;
  virtual void SetStatus(TStatus status) = 0;
  // The number shown beside "Connections:".
  virtual void SetConnectionCount(int count) = 0;
  // The system's default sound.
  virtual void Beep() = 0;

  // The user's name as it reads now.
  virtual QByteArray UserName() = 0;
  // The line being typed, and emptying it.
  virtual QByteArray MessageText() = 0;
  virtual void ClearMessageText() = 0;
  // Gives the input focus to the message box when it can take it; otherwise nothing.
  virtual void FocusMessageEdit() = 0;

  // Member side: the host's name and address boxes, the name box's read-only state,
  // the Connect button's caption.
  virtual QByteArray ServerNameText() = 0;
  virtual QByteArray ServerAddressText() = 0;
  virtual void SetNameReadOnly(bool readOnly) = 0;
  virtual void SetConnectCaption(bool connected) = 0;  // "Disconnect" when true, else "Connect"

 protected:
  ~IWindowPort() = default;
};
