#pragma once

// The two modes: the host (listening, "親(Server Mode)") and the member ("子(Client Mode)").
enum class TMode { Client, Server };

// What the mode switch needs of the window.
class IModePort {
 public:
  // Asks whether the open side may be closed (the warning question); true for OK. Runs a
  // nested event loop, in which socket events go on.
  virtual bool ConfirmClose() = 0;
  // The switch now goes to mode (the other mode's question was cancelled): the window
  // marks mode as the selected one. Nothing runs back into the chat.
  virtual void MarkMode(TMode mode) = 0;
  // Shows mode's panels and menu marks.
  virtual void ShowModeView(TMode mode) = 0;

 protected:
  ~IModePort() = default;
};
