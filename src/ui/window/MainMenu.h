#pragma once

#include <functional>

class QAction;
class QMenu;
class QMenuBar;
class QObject;
class TViewSettings;

// What the items of the main menu run; Sender is the item. The window fills it in with
// its handlers of the same names.
struct TMenuHandlers {
  using Handler = std::function<void(QObject* Sender)>;
  Handler Savelog1Click;
  Handler SavelogAs1Click;
  Handler Exit1Click;
  Handler NamePanelMenuClick;
  Handler ServerPanelMenuClick;
  Handler ClientPanelMenuClick;
  Handler MessagePanelMenuClick;
  Handler About1Click;
};

// The main window's menu: File, View (its Font and Encoding submenus come from the view
// settings) and Help, every item with its caption, access letter and check mark, none
// with a shortcut. A click on an item runs its handler, guarded; it does not change the
// item's check mark by itself: the handler sets it.
class TMainMenu {
 public:
  QMenu* File1 = nullptr;
  QAction* Savelog1 = nullptr;
  QAction* SavelogAs1 = nullptr;
  QAction* N1 = nullptr;
  QAction* Exit1 = nullptr;
  QMenu* View1 = nullptr;
  QAction* NamePanelMenu = nullptr;
  QAction* ServerPanelMenu = nullptr;
  QAction* ClientPanelMenu = nullptr;
  QAction* MessagePanelMenu = nullptr;
  QAction* N3 = nullptr;
  // View > "&Font", made and bound by the view settings (TViewSettings).
  QMenu* FontSize1 = nullptr;
  QMenu* Color1 = nullptr;
  QAction* Aqua1 = nullptr;
  QAction* Black1 = nullptr;
  QAction* Blue1 = nullptr;
  QAction* Green1 = nullptr;
  QAction* Purple1 = nullptr;
  QAction* Red1 = nullptr;
  QAction* WindowText1 = nullptr;
  QAction* Yellow1 = nullptr;
  QMenu* Size1 = nullptr;
  QAction* N6 = nullptr;
  QAction* N9 = nullptr;
  QAction* N12 = nullptr;
  QAction* N14 = nullptr;
  QAction* N18 = nullptr;
  QAction* N24 = nullptr;
  QAction* N36 = nullptr;
  QAction* N48 = nullptr;
  QMenu* Help1 = nullptr;
  QAction* Index1 = nullptr;
  QAction* N2 = nullptr;
  QAction* About1 = nullptr;

 protected:
  // Makes the menus in bar and binds each item to its handler; the bindings last as
  // long as context.
  void BuildMenu(QMenuBar* bar, QObject* context, const TMenuHandlers& handlers);
  // Takes note of the Font items that the view settings made in View.
  void NoteFontItems(const TViewSettings& view);
};
