#pragma once

#include <stdexcept>
#include <string>

// The one exception type of the socket layer. Its message is UTF-8 text in one of
// the two forms that the user sees in the application's error box.
class ESocketError : public std::runtime_error {
 public:
  explicit ESocketError(const std::string& message, int code = 0)
      : std::runtime_error(message), code_(code) {}

  // "Windows ｿｹｯﾄｴﾗｰ : <system text> (<number>) ('<api>' API)": a call that failed.
  static ESocketError ApiFailure(int error, const char* api);
  // "非同期ｿｹｯﾄｴﾗｰ <number>": an error that arrived with a network notification.
  static ESocketError AsyncFailure(int error);

  // The system's error number behind it (errno), 0 when there is none.
  int Code() const { return code_; }
  // The system's text for Code() ("Address already in use"); the message when there is none.
  std::string SystemText() const;

 private:
  int code_;
};
