#pragma once

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QByteArray>
#include <QColor>
#include <QTextLayout>
#include <memory>
#include <unordered_map>

#include "CodePage.h"
#include "LogLine.h"
#include "LogStore.h"

class QMenu;

// A place in the shown text: a kept line's index and a character offset in its shown text.
struct TLogPosition {
  int line = 0;
  int pos = 0;
  auto operator<=>(const TLogPosition&) const = default;
};

// The read-only conversation log (`Messages`). It keeps every line's bytes exactly as
// they were added (TLogStore) and shows them as text: the program's own texts always
// right, the peers' bytes through the chosen peer encoding, each line cut after
// kShownCharacters. Lines are only ever appended. It looks and behaves like a read-only
// text control with word wrap and no scroll bars: wheel and keys scroll it, the mouse
// selects, Ctrl+C copies. Only the lines in view are ever laid out, at paint time.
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
  bool HasSelection() const { return anchor_ != cursor_; }
  void SetSelection(int anchorLine, int anchorPos, int cursorLine, int cursorPos);
  TLogPosition SelectionStart() const;
  TLogPosition SelectionEnd() const;
  // The selected shown text, its lines joined by '\n'.
  QString SelectedText() const;
  void SelectAll();
  // Puts the selected text on the clipboard (nothing when the selection is empty).
  void Copy();
  // A new menu with "&Copy" and "Select All" for this log; the caller owns it.
  QMenu* CreateContextMenu(QWidget* parent);

  // Scrolling: the first line, the end (following new lines again), the kept line at the
  // top of the view and whether the last one is wholly in view.
  void ScrollToTop();
  void ScrollToEnd();
  int FirstVisibleLine() const;
  bool LastLineInView() const;

  // For tests: how many line layouts were made so far, and how many are kept now.
  qint64 LayoutsMade() const { return layoutsMade_; }
  int CachedLayouts() const { return int(cache_.size()); }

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
  // A place with the line's number among all lines ever appended, so that it survives
  // the oldest lines being dropped.
  struct Spot {
    qint64 line = 0;
    int pos = 0;
    auto operator<=>(const Spot&) const = default;
  };
  struct Laid {
    QTextLayout layout;
    qreal height = 0;
  };

  qint64 FirstNumber() const { return store_.Dropped(); }
  qint64 LastNumber() const { return store_.Dropped() + store_.Count() - 1; }
  QString ShownText(qint64 number) const;
  const Laid& LayoutOf(qint64 number) const;
  qreal HeightOf(qint64 number) const { return LayoutOf(number).height; }
  void ForgetLayouts();
  void KeepOnlyLayouts(qint64 first, qint64 last) const;

  // Brings the scroll position into range for the current layouts: anchored at the end
  // while following, else clamped to the first line's top and the last line's bottom.
  void Settle() const;
  void AnchorAtEnd() const;
  void ScrollBy(qreal dy);
  qreal LineSpacing() const;

  Spot SpotAt(const QPointF& point) const;
  Spot ClampedSpot(int line, int pos) const;
  TLogPosition PositionOf(const Spot& spot) const;
  void SetCursorFromMouse(const QPointF& point);
  void ApplyTextColor(const QColor& color);

  TLogStore store_;
  TCodePage peer_;
  TCodePage system_;
  bool systemColor_ = true;
  quint64 revision_ = 0;

  // The view: line top_ has its top offset_ pixels above the viewport's top (at the very
  // top, offset_ is minus the margin). While following_, the end decides instead.
  mutable qint64 top_ = 0;
  mutable qreal offset_ = 0;
  mutable bool following_ = true;
  mutable std::unordered_map<qint64, std::unique_ptr<Laid>> cache_;  // lines in view only
  mutable int cacheWidth_ = -1;  // the viewport's width the cached lines were wrapped for
  mutable qint64 layoutsMade_ = 0;

  Spot anchor_;
  Spot cursor_;
  bool dragging_ = false;
  QPointF dragPoint_;
  QBasicTimer autoScroll_;
  QBasicTimer frame_;  // new lines are shown at most once a frame
};
