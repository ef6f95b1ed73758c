#pragma once

#include <QByteArray>

#include "ErrorBox.h"
#include "LogLine.h"
#include "Status.h"

// The two modes: the host (listening, "親(Server Mode)") and the member ("子(Client Mode)").
enum class TMode { Client, Server };

// What the chat tells the window, and the little it must ask it. The window implements
// it; tests implement it with a recording fake. Everything the user typed comes down as
// arguments instead (the name, the line, the host target). Boxes are queued by the
// window and shown after the event that raised them: the calls below return at once.
class IWindowPort : public IErrorBox {
 public:
  // Appends one line to the conversation log.
  virtual void AddLogLine(const TLogLine& line) = 0;
  virtual void SetStatus(TStatus status) = 0;
  // The number shown beside "Connections:".
  virtual void SetConnectionCount(int count) = 0;
  // The system's default sound.
  virtual void Beep() = 0;
  // A failure that reached no handler (a socket error reported with a network event, an
  // exception): shown in the application's error box (UTF-8 message).
  virtual void ShowFailure(const char* message) = 0;

  // Member side: the name box's read-only state, the Connect button's caption.
  virtual void SetNameReadOnly(bool readOnly) = 0;
  virtual void SetConnectCaption(bool connected) = 0;  // "Disconnect" when true, else "Connect"

  // Mode switching: asks the warning question (true for OK); checks the mode's radio
  // button, which runs its handler as a click would; shows the mode's panels and marks.
  virtual bool ConfirmClose() = 0;
  virtual void SelectMode(TMode mode) = 0;
  virtual void ShowModeView(TMode mode) = 0;

 protected:
  ~IWindowPort() = default;
};
