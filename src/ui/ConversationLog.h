#pragma once

#include <QByteArray>
#include <QColor>
#include <QList>
#include <QPlainTextEdit>

#include "CodePage.h"
#include "LogLine.h"

// The read-only conversation log (`Messages`). It keeps every line's bytes exactly as
// they were added and shows them as text: the program's own texts always right, the
// peers' bytes through the chosen peer encoding. Lines are only ever appended. Word wrap,
// no scroll bars (the view still scrolls to show each new line).
class TConversationLog : public QPlainTextEdit {
  Q_OBJECT

 public:
  explicit TConversationLog(QWidget* parent = nullptr);

  // Appends one line at the end, drops the user's selection and brings it into view.
  void AddLogLine(const TLogLine& line);

  // The stored lines, in order.
  const QList<TLogLine>& Lines() const { return lines_; }

  // The whole log as a saved file holds it: every line followed by CR LF, the program's
  // own texts in the system code page, the peers' bytes unchanged, no byte-order mark.
  QByteArray Bytes() const;

  // How peers' bytes are shown from now on; shows the whole log again in it.
  void SetPeerEncoding(const TCodePage& codePage);
  const TCodePage& PeerEncoding() const { return peer_; }

  // The colour of the log's text, old lines and new. UseSystemTextColor follows the
  // desktop's window-text colour, also when the desktop's palette changes later.
  void SetTextColor(const QColor& color);
  void UseSystemTextColor();
  QColor TextColor() const;

  // The size of the log's font in points; face and style stay as they are.
  void SetPointSize(int points);

 protected:
  bool event(QEvent* event) override;

 private:
  QString Render(const TLogLine& line) const;
  void ApplyTextColor(const QColor& color);
  void ShowEnd();

  QList<TLogLine> lines_;
  TCodePage peer_;
  TCodePage system_;
  bool systemColor_ = true;
};
