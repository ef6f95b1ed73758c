#pragma once

// The connection states that the status label shows, each with its text and colour.
enum class TStatus {
  NotConnected,       // "Not Connected", red
  Connected,          // "Connected", window text
  NotConnectedLower,  // "Not connected", red (after a switch to member mode)
  Listening,          // "Listening", window text
  ErrorInOpening,     // "Error in opening", red
};

const char* StatusText(TStatus status);
bool StatusIsRed(TStatus status);
