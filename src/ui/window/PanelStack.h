#pragma once

#include <QRect>
#include <functional>
#include <vector>

class QWidget;

// The window's panels: panels aligned to the top, stacked from the top without gaps,
// and one panel filling what is left. A hidden top panel takes no room and keeps the
// position it last had; when one is shown, the shown top panels are ordered by their
// positions (the one being shown first among equal positions) and stacked again.
class TPanelStack {
 public:
  // area is the widget whose client the panels fill (not owned).
  explicit TPanelStack(QWidget* area);

  // Adds a top panel below those added before, with its fixed height.
  void AddTopPanel(QWidget* panel, int height, bool shown);
  void SetFillPanel(QWidget* panel);

  void SetPanelShown(QWidget* panel, bool shown);
  bool PanelShown(QWidget* panel) const;
  // The position a top panel has now, or last had while shown.
  int PanelTop(QWidget* panel) const;

  // Lays the panels out again (after the area's size changed).
  void Realign();

  // Runs for a top panel after it was shown or hidden or its position or size changed.
  std::function<void(QWidget* panel)> OnPanelChanged;

 private:
  struct Entry {
    QWidget* panel;
    int height;
    int top;
    bool shown;
  };
  Entry* Find(QWidget* panel);
  const Entry* Find(QWidget* panel) const;
  void Stack(std::vector<QWidget*>& changed);

  QWidget* area_;
  QWidget* fill_ = nullptr;
  std::vector<Entry> entries_;  // in stacking order
};
