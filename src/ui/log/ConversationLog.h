#pragma once

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QByteArray>
#include <QColor>
#include <QElapsedTimer>

#include "CodePage.h"
#include "LineLayouts.h"
#include "LogLine.h"
#include "LogScroll.h"
#include "LogSelection.h"
#include "LogStore.h"
#include "LogText.h"

class QMenu;
class QPainter;

// The read-only conversation log (`Messages`). It keeps every line's bytes exactly as
// they were added (TLogStore) and shows them as text: the program's own texts always
// right, the peers' bytes through the chosen peer encoding, each line cut after
// kShownCharacters. Lines are only ever appended. It looks and behaves like a read-only
// text control with word wrap and no scroll bars: wheel and keys scroll it, the mouse
// selects, Ctrl+C copies. Only the lines in view are ever laid out, at paint time (or
// when asked where the view is). The widget turns events into calls on its parts and
// paints: the lines' layouts (TLineLayouts), the place of the view (TLogScroll) and the
// selection (TLogSelection).
class TConversationLog : public QAbstractScrollArea {
  Q_OBJECT

 public:
  // maxLines and maxBytes bound what the log keeps (see TLogStore); the oldest go first.
  explicit TConversationLog(QWidget* parent = nullptr,
                            qsizetype maxLines = TLogStore::kDefaultMaxLines,
                            qsizetype maxBytes = TLogStore::kDefaultMaxBytes);
  ~TConversationLog() override;

  // Appends one line at the end, drops the user's selection, makes the view follow the end
  // and schedules a repaint. Lays out and paints nothing itself.
  void AddLogLine(const TLogLine& line);

  // The kept lines: how many, and one rebuilt with its pieces (0 <= index < LineCount()).
  int LineCount() const { return int(store_.Count()); }
  TLogLine Line(int index) const { return store_.Line(index); }
  // The shown text of a kept line (see ShownLogText).
  QString ShownLine(int index) const;

  // The whole log as a saved file holds it: every line followed by CR LF, the program's
  // own texts in the system code page, the peers' bytes unchanged, no byte-order mark.
  QByteArray Bytes() const { return store_.Saved(system_); }

  // How peers' bytes are shown from now on; shows the whole log again in it, drops the
  // selection and follows the end.
  void SetPeerEncoding(const TCodePage& codePage);
  const TCodePage& PeerEncoding() const { return peer_; }

  // The colour of the log's text, old lines and new. UseSystemTextColor follows the
  // desktop's window-text colour, also when the desktop's palette changes later.
  void SetTextColor(const QColor& color);
  void UseSystemTextColor();
  QColor TextColor() const;

  // The size of the log's font in points; face and style stay as they are.
  void SetPointSize(int points);

  // The shown text of all kept lines joined by '\n'.
  QString toPlainText() const;
  bool isReadOnly() const { return true; }
  // Changes whenever the shown text does (a line added, another encoding).
  quint64 Revision() const { return revision_; }

  // The selection, from the anchor (where it started) to the cursor (where it ends);
  // empty when both are the same. Positions are clamped to the kept lines.
  bool HasSelection() const { return !selection_.Empty(); }
  void SetSelection(int anchorLine, int anchorPos, int cursorLine, int cursorPos);
  TLogPosition SelectionStart() const { return selection_.Start(); }
  TLogPosition SelectionEnd() const { return selection_.End(); }
  // The selected shown text, its lines joined by '\n'.
  QString SelectedText() const { return selection_.Text(); }
  void SelectAll();
  // Puts the selected text on the clipboard (nothing when the selection is empty).
  void Copy();
  // A new menu with "&Copy" and "Select All" for this log; the caller owns it.
  QMenu* CreateContextMenu(QWidget* parent);

  // Scrolling: the first line, the end (following new lines again), the kept line at the
  // top of the view and whether the last one is wholly in view. The two questions bring
  // the view into range for its size and font first, as a paint does, which may lay out
  // the lines in view.
  void ScrollToTop();
  void ScrollToEnd();
  int FirstVisibleLine();
  bool LastLineInView();

  // For tests: how many line layouts were made so far, and how many are kept now.
  qint64 LayoutsMade() const { return layouts_.Made(); }
  int CachedLayouts() const { return layouts_.Kept(); }
  // For tests: how many times a paint drew a line so far.
  qint64 LinesPainted() const { return linesPainted_; }

 protected:
  bool event(QEvent* event) override;
  void changeEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void timerEvent(QTimerEvent* event) override;

 private:
  // Fits the layouts to the font and the viewport's width and settles the view in its
  // height; every use of the layouts or of the view's place comes after it.
  void Settle();
  void ScrollBy(qreal dy);
  qreal LineSpacing() const;

  void PaintLine(QPainter& painter, const TLaidLine& laid, qint64 number, qreal y,
                 const QRectF& exposed) const;
  TLogSpot SpotAt(const QPointF& point);
  void SetCursorFromMouse(const QPointF& point);
  void ApplyTextColor(const QColor& color);

  TLogStore store_;
  TCodePage peer_;
  TCodePage system_;
  TShownLines lines_{store_, peer_};
  TLineLayouts layouts_{lines_};
  TLogScroll scroll_{lines_, layouts_};
  TLogSelection selection_{lines_};
  bool systemColor_ = true;
  quint64 revision_ = 0;

  bool dragging_ = false;
  QPointF dragPoint_;
  QBasicTimer autoScroll_;
  QBasicTimer frame_;  // new lines are shown at most once a frame
  QElapsedTimer lastShown_;
  qint64 linesPainted_ = 0;
};
