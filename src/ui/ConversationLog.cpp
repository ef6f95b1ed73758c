#include "ConversationLog.h"

#include <QScrollBar>
#include <QTextCursor>

TConversationLog::TConversationLog(QWidget* parent) : QPlainTextEdit(parent) {
  setReadOnly(true);
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

void TConversationLog::AddLogLine(const TLogLine& line) {
  lines_.append(line);
  QTextCursor cursor(document());
  cursor.movePosition(QTextCursor::End);
  setTextCursor(cursor);
  appendPlainText(QString::fromUtf8(line.Bytes()));
  ensureCursorVisible();
}
