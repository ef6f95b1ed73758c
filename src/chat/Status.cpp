/*
 * Maps each connection state to the status label's text and says whether it shows red, as every
 * state but Connected and Listening does.
 */
#include "Status.h"

const char* StatusText(TStatus status) {
  switch (status) {
    case TStatus::NotConnected:
      return "Not Connected";
    case TStatus::Connected:
      return "Connected";
    case TStatus::NotConnectedLower:
      return "Not connected";
    case TStatus::Listening:
      return "Listening";
    case TStatus::ErrorInOpening:
      return "Error in opening";
  }
  return "";
}

bool StatusIsRed(TStatus status) {
  return status != TStatus::Connected && status != TStatus::Listening;
}
