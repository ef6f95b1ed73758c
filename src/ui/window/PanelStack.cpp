/*
 * Keeps the top panels in stacking order and lets Stack alone turn that order into geometry.
 * Adding, showing, hiding and realigning all end there, and it collects the panels it moved.
 * Showing, hiding and realigning report these through OnPanelChanged once the whole layout is
 * done; adding reports nothing.
 */
#include "PanelStack.h"

#include <QWidget>
#include <algorithm>

TPanelStack::TPanelStack(QWidget* area) : area_(area) {}

TPanelStack::Entry* TPanelStack::Find(QWidget* panel) {
  for (Entry& entry : entries_) {
    if (entry.panel == panel) return &entry;
  }
  return nullptr;
}

const TPanelStack::Entry* TPanelStack::Find(QWidget* panel) const {
  return const_cast<TPanelStack*>(this)->Find(panel);
}

void TPanelStack::AddTopPanel(QWidget* panel, int height, bool shown) {
  int top = 0;
  // A hidden panel gets the place where it would appear: after one shown panel of height 100, a
  // hidden one gets top 100, and so does the next panel.
  for (const Entry& entry : entries_) {
    if (entry.shown) top += entry.height;
  }
  entries_.push_back({panel, height, top, shown});
  panel->setVisible(shown);
  panel->setGeometry(0, top, area_->width(), height);
  std::vector<QWidget*> changed;
  Stack(changed);
}

void TPanelStack::SetFillPanel(QWidget* panel) {
  fill_ = panel;
  std::vector<QWidget*> changed;
  Stack(changed);
}

bool TPanelStack::PanelShown(QWidget* panel) const {
  const Entry* entry = Find(panel);
  return entry && entry->shown;
}

int TPanelStack::PanelTop(QWidget* panel) const {
  const Entry* entry = Find(panel);
  return entry ? entry->top : -1;
}

void TPanelStack::SetPanelShown(QWidget* panel, bool shown) {
  Entry* entry = Find(panel);
  if (!entry || entry->shown == shown) return;
  entry->shown = shown;
  // With A at 0 and C at 100, showing B with a remembered top of 100 gives A, B, C, and Stack
  // moves C down by B's height.
  if (shown) {
    // Ordered by position; the panel being shown goes first among equal positions.
    std::stable_sort(entries_.begin(), entries_.end(), [panel](const Entry& a, const Entry& b) {
      if (a.top != b.top) return a.top < b.top;
      return a.panel == panel && b.panel != panel;
    });
  }
  // Listed up front so that it is reported even if its geometry stays the same; Stack does not add
  // it twice.
  std::vector<QWidget*> changed{panel};
  panel->setVisible(shown);
  Stack(changed);
  if (OnPanelChanged) {
    for (QWidget* each : changed) OnPanelChanged(each);
  }
}

void TPanelStack::Realign() {
  std::vector<QWidget*> changed;
  Stack(changed);
  if (OnPanelChanged) {
    for (QWidget* each : changed) OnPanelChanged(each);
  }
}

void TPanelStack::Stack(std::vector<QWidget*>& changed) {
  const int width = area_->width();
  int y = 0;
  for (Entry& entry : entries_) {
    if (!entry.shown) continue;  // keeps its position and takes no room
    const QRect place(0, y, width, entry.height);
    entry.top = y;
    if (entry.panel->geometry() != place) {
      entry.panel->setGeometry(place);
      if (std::find(changed.begin(), changed.end(), entry.panel) == changed.end()) {
        changed.push_back(entry.panel);
      }
    }
    y += entry.height;
  }
  if (fill_) fill_->setGeometry(0, y, width, std::max(0, area_->height() - y));
}
