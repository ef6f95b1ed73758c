#pragma once

#include <QByteArray>
#include <QList>
#include <QPlainTextEdit>

#include "LogLine.h"

// The read-only conversation log (`Messages`). It keeps every line's bytes exactly as
// they were added and shows them as text; lines are only ever appended.
class TConversationLog : public QPlainTextEdit {
  Q_OBJECT

 public:
  explicit TConversationLog(QWidget* parent = nullptr);

  // Appends one line at the end, drops the user's selection and brings it into view.
  void AddLogLine(const TLogLine& line);

  // The stored lines, in order.
  const QList<TLogLine>& Lines() const { return lines_; }

 private:
  QList<TLogLine> lines_;
};
