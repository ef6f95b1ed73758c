#pragma once

// Where the chat reports the socket failures it catches.
class IErrorBox {
 public:
  // Shows "Error: " followed by text in a modal box and returns when it is closed.
  // The box runs a nested event loop, so socket events may be handled meanwhile.
  virtual void ShowError(const char* text) = 0;

 protected:
  ~IErrorBox() = default;
};
