/*
 * Presents the log to assistive technology through Qt's accessibility framework. Qt asks the
 * installed factory for an interface to a widget, and for a log it gets an adapter that reads text
 * and selection from it and sets its selection. The framework counts offsets in one long text
 * while the log uses a line and a position, so calls pass through a conversion between the two.
 * Both directions use a joined copy of the text and a table of line starts, rebuilt when the log's
 * revision number has changed.
 */
#include "LogAccessible.h"

#include <QAccessibleWidget>
#include <algorithm>

#include "ConversationLog.h"

namespace {

// The log as assistive technology sees it. Offsets count characters in the shown text
// of all lines joined by '\n', which is built once per change of the log.
class TLogAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
 public:
  explicit TLogAccessible(TConversationLog* log)
      : QAccessibleWidget(log, QAccessible::EditableText), log_(log) {}

  // The text interface is the second base class, so its pointer may differ from that of the
  // object; the cast must name the type before the result becomes void*.
  void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
  }

  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    // The role given to the base class is that of an editable text; these flags tell a client that
    // the content can be read and selected but not changed.
    state.readOnly = true;
    state.editable = false;
    state.multiLine = true;
    state.selectableText = true;
    return state;
  }

  QString text(QAccessible::Text kind) const override {
    if (kind == QAccessible::Value) return Text();
    return QAccessibleWidget::text(kind);
  }

  // QAccessibleTextInterface
  void selection(int index, int* startOffset, int* endOffset) const override {
    *startOffset = *endOffset = 0;
    // The log has at most one selection, so only index 0 can name one; otherwise both offsets stay
    // 0.
    if (index != 0 || !log_->HasSelection()) return;
    *startOffset = OffsetOf(log_->SelectionStart());
    *endOffset = OffsetOf(log_->SelectionEnd());
  }
  int selectionCount() const override { return log_->HasSelection() ? 1 : 0; }
  void addSelection(int startOffset, int endOffset) override {
    setSelection(0, startOffset, endOffset);
  }
  void removeSelection(int index) override {
    if (index != 0) return;
    const TLogPosition end = log_->SelectionEnd();
    // Setting both ends to the same place empties the selection and leaves the cursor where it
    // ended.
    log_->SetSelection(end.line, end.pos, end.line, end.pos);
  }
  void setSelection(int index, int startOffset, int endOffset) override {
    if (index != 0) return;
    const TLogPosition from = PositionAt(startOffset);
    const TLogPosition to = PositionAt(endOffset);
    log_->SetSelection(from.line, from.pos, to.line, to.pos);
  }
  int cursorPosition() const override { return OffsetOf(log_->SelectionEnd()); }
  void setCursorPosition(int position) override {
    const TLogPosition at = PositionAt(position);
    log_->SetSelection(at.line, at.pos, at.line, at.pos);
  }
  QString text(int startOffset, int endOffset) const override {
    const QString& all = Text();
    startOffset = std::clamp(startOffset, 0, int(all.size()));
    // The end is clamped against the start, so a reversed range gives an empty text. In a text of
    // 10 characters, 8 to 50 gives the last two.
    endOffset = std::clamp(endOffset, startOffset, int(all.size()));
    return all.mid(startOffset, endOffset - startOffset);
  }
  QRect characterRect(int) const override { return {}; }
  int characterCount() const override { return int(Text().size()); }
  int offsetAtPoint(const QPoint&) const override { return -1; }
  void scrollToSubstring(int, int) override {}
  QString attributes(int offset, int* startOffset, int* endOffset) const override {
    *startOffset = *endOffset = offset;
    return {};
  }

 private:
  // The joined shown text and where each line starts in it, for the log's revision.
  void Refresh() const {
    // built_ is needed because a new log's revision is 0, the same as the initial value here.
    if (built_ && revision_ == log_->Revision()) return;
    text_.clear();
    starts_.clear();
    for (int i = 0; i < log_->LineCount(); ++i) {
      if (i > 0) text_ += QLatin1Char('\n');
      // Taken after the separator is added, so it is the offset of the line's first character.
      // Lines "ab", "" and "cd" give starts 0, 3 and 4.
      starts_.append(int(text_.size()));
      text_ += log_->ShownLine(i);
    }
    revision_ = log_->Revision();
    built_ = true;
  }
  const QString& Text() const {
    Refresh();
    return text_;
  }
  int OffsetOf(const TLogPosition& position) const {
    Refresh();
    if (starts_.isEmpty()) return 0;
    return starts_.value(position.line) + position.pos;
  }
  TLogPosition PositionAt(int offset) const {
    Refresh();
    if (starts_.isEmpty()) return {};
    offset = std::clamp(offset, 0, int(text_.size()));
    const auto after = std::upper_bound(starts_.begin(), starts_.end(), offset);
    const int line = int(after - starts_.begin()) - 1;
    return TLogPosition{line, offset - starts_[line]};
  }

  TConversationLog* log_;
  mutable bool built_ = false;
  mutable quint64 revision_ = 0;
  mutable QString text_;
  mutable QList<int> starts_;
};

QAccessibleInterface* LogAccessibleFactory(const QString& className, QObject* object) {
  // A null result leaves the object to Qt's other factories. An interface returned here passes to
  // Qt, which keeps and deletes it.
  if (className != QLatin1String("TConversationLog")) return nullptr;
  auto* log = qobject_cast<TConversationLog*>(object);
  return log ? new TLogAccessible(log) : nullptr;
}

}  // namespace

void InstallLogAccessibility() {
  // A static local is initialised once, so repeated calls do not register the factory again.
  static const bool installed = [] {
    QAccessible::installFactory(LogAccessibleFactory);
    return true;
  }();
  (void)installed;
}
