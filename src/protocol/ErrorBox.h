#pragma once

// Where the chat reports the socket failures it catches.
class IErrorBox {
 public:
  // Has "Error: " followed by text shown in a box. The window shows its boxes one at a
  // time after the event that raised them, so this returns at once.
  virtual void ShowError(const char* text) = 0;

 protected:
  ~IErrorBox() = default;
};
