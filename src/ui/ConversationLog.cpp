/*
 * Keeps the conversation as a list of lines in pieces and shows a rendering of it in a read-only
 * text view. The stored lines are the source: adding one stores it and appends its rendering,
 * while a change of encoding renders them all again. Saving reads the stored bytes and not the
 * view, so the encoding on display does not alter the peers' bytes.
 */
#include "ConversationLog.h"

#include <QApplication>
#include <QEvent>
#include <QPalette>
#include <QScrollBar>
#include <QTextCursor>

TConversationLog::TConversationLog(QWidget* parent)
    : QPlainTextEdit(parent), peer_(TEncoding::System), system_(TEncoding::System) {
  setReadOnly(true);
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setUndoRedoEnabled(false);  // nothing to undo in a read-only log; keeps appending cheap
  UseSystemTextColor();
}

QString TConversationLog::Render(const TLogLine& line) const {
  QString text;
  for (const TLogLine::Piece& piece : line.Pieces()) {
    text += piece.fromPeer ? peer_.Decode(piece.bytes) : QString::fromUtf8(piece.bytes);
  }
  return text;
}

void TConversationLog::ShowEnd() {
  QTextCursor cursor = textCursor();
  cursor.movePosition(QTextCursor::End);  // also ends any selection of the user's
  setTextCursor(cursor);
  ensureCursorVisible();
}

void TConversationLog::AddLogLine(const TLogLine& line) {
  lines_.append(line);
  appendPlainText(Render(line));
  ShowEnd();
}

QByteArray TConversationLog::Bytes() const {
  QByteArray all;
  for (const TLogLine& line : lines_) {
    // The same layout as AppendSavedLine writes; the two must change together.
    for (const TLogLine::Piece& piece : line.Pieces()) {
      all += piece.fromPeer ? piece.bytes : system_.Encode(QString::fromUtf8(piece.bytes));
    }
    all += "\r\n";
  }
  return all;
}

void TConversationLog::SetPeerEncoding(const TCodePage& codePage) {
  peer_ = codePage;
  QStringList rendered;
  rendered.reserve(lines_.size());
  for (const TLogLine& line : lines_) rendered.append(Render(line));
  // Newlines go between lines and not after the last, so the next appendPlainText leaves no empty
  // line.
  setPlainText(rendered.join(QLatin1Char('\n')));
  ShowEnd();
}

void TConversationLog::ApplyTextColor(const QColor& color) {
  QPalette colors = palette();
  // Both groups are set, so that the colour stays when the window loses the focus.
  colors.setColor(QPalette::Active, QPalette::Text, color);
  colors.setColor(QPalette::Inactive, QPalette::Text, color);
  setPalette(colors);
}

void TConversationLog::SetTextColor(const QColor& color) {
  systemColor_ = false;
  ApplyTextColor(color);
}

void TConversationLog::UseSystemTextColor() {
  systemColor_ = true;
  ApplyTextColor(QApplication::palette().color(QPalette::Active, QPalette::WindowText));
}

QColor TConversationLog::TextColor() const {
  return palette().color(QPalette::Active, QPalette::Text);
}

void TConversationLog::SetPointSize(int points) {
  // Only the size is set on this control; face, character set and style stay inherited.
  QFont sized;
  sized.setPointSize(points);
  setFont(sized);
}

bool TConversationLog::event(QEvent* event) {
  const bool handled = QPlainTextEdit::event(event);
  // Once SetTextColor has cleared systemColor_, a new desktop palette no longer replaces the
  // chosen colour.
  if (event->type() == QEvent::ApplicationPaletteChange && systemColor_) UseSystemTextColor();
  return handled;
}
