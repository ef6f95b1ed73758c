#pragma once

#include <stdexcept>
#include <string>

// The one exception type of the socket layer. Its message is UTF-8 text in one of
// the two forms that the user sees in the application's error box.
class ESocketError : public std::runtime_error {
 public:
  explicit ESocketError(const std::string& message) : std::runtime_error(message) {}

  // "Windows ｿｹｯﾄｴﾗｰ : <system text> (<number>) ('<api>' API)": a call that failed.
  static ESocketError ApiFailure(int error, const char* api);
  // "非同期ｿｹｯﾄｴﾗｰ <number>": an error that arrived with a network notification.
  static ESocketError AsyncFailure(int error);
};
