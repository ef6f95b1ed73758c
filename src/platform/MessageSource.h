#pragma once

#include <QByteArray>
#include <optional>

// Messages made one at a time, as the send queue is ready for the next: a run of
// messages that need not all be held at once (a newcomer's roster).
class IMessageSource {
 public:
  virtual ~IMessageSource() = default;
  // The next message, or nothing when the source is done.
  virtual std::optional<QByteArray> Next() = 0;
};
