/*
 * Turns errno values into the two message forms and keeps the number, from which SystemText later
 * gets the bare text.
 */
#include "ESocketError.h"

#include <cstring>

ESocketError ESocketError::ApiFailure(int error, const char* api) {
  char buffer[256];
  // The GNU version may return its own text and leave buffer unused, so only the returned pointer
  // counts.
  const char* text = strerror_r(error, buffer, sizeof buffer);
  return ESocketError("Windows ｿｹｯﾄｴﾗｰ : " + std::string(text) + " (" + std::to_string(error) +
                          ") ('" + api + "' API)",
                      error);
}

ESocketError ESocketError::AsyncFailure(int error) {
  return ESocketError("非同期ｿｹｯﾄｴﾗｰ " + std::to_string(error), error);
}

std::string ESocketError::SystemText() const {
  if (code_ == 0) return what();
  char buffer[256];
  return strerror_r(code_, buffer, sizeof buffer);
}
