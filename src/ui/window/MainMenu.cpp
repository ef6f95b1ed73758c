/*
 * Builds the menu bar from tables and connects its items to handlers. The tables hold pointers to
 * members, so one loop can create each item and store it in its own field of TMainMenu. BuildMenu
 * makes the menus, then their items; NoteFontItems fills further fields with menus and items
 * obtained from a TViewSettings.
 */
#include "MainMenu.h"

#include <QMenu>
#include <QMenuBar>

#include "UnhandledException.h"
#include "ViewSettings.h"

namespace {

using Handler = TMenuHandlers::Handler TMenuHandlers::*;

// One item of the menu, in menu order; a separator has no caption and no handler.
struct ItemRow {
  QMenu* TMainMenu::*menu;
  QAction* TMainMenu::*item;
  const char* caption;
  const char* name;
  // Null when choosing the item does nothing; BuildMenu then makes no connection.
  Handler handler;
  bool checkable = false;
  bool checked = false;
  bool enabled = true;
};

// The rows also set the starting marks: Server Panel begins unchecked, the other three panels
// checked.
const ItemRow kItems[] = {
    {&TMainMenu::File1, &TMainMenu::Savelog1, "&Save log", "Savelog1",
     &TMenuHandlers::Savelog1Click},
    {&TMainMenu::File1, &TMainMenu::SavelogAs1, "Save log &As", "SavelogAs1",
     &TMenuHandlers::SavelogAs1Click},
    {&TMainMenu::File1, &TMainMenu::N1, nullptr, "N1", nullptr},
    {&TMainMenu::File1, &TMainMenu::Exit1, "E&xit", "Exit1", &TMenuHandlers::Exit1Click},
    {&TMainMenu::View1, &TMainMenu::NamePanelMenu, "&Name Panel", "NamePanelMenu",
     &TMenuHandlers::NamePanelMenuClick, true, true},
    {&TMainMenu::View1, &TMainMenu::ServerPanelMenu, "&Server Panel", "ServerPanelMenu",
     &TMenuHandlers::ServerPanelMenuClick, true, false},
    {&TMainMenu::View1, &TMainMenu::ClientPanelMenu, "&Client Panel", "ClientPanelMenu",
     &TMenuHandlers::ClientPanelMenuClick, true, true},
    {&TMainMenu::View1, &TMainMenu::MessagePanelMenu, "&Message Panel", "MessagePanelMenu",
     &TMenuHandlers::MessagePanelMenuClick, true, true},
    {&TMainMenu::View1, &TMainMenu::N3, nullptr, "N3", nullptr},
    {&TMainMenu::Help1, &TMainMenu::Index1, "&Index", "Index1", nullptr, false, false, false},
    {&TMainMenu::Help1, &TMainMenu::N2, nullptr, "N2", nullptr},
    {&TMainMenu::Help1, &TMainMenu::About1, "&About", "About1", &TMenuHandlers::About1Click},
};

}  // namespace

void TMainMenu::BuildMenu(QMenuBar* bar, QObject* context, const TMenuHandlers& handlers) {
  bar->setNativeMenuBar(false);  // the menu belongs to the window
  const struct {
    QMenu* TMainMenu::*menu;
    const char* caption;
    const char* name;
  } menus[] = {{&TMainMenu::File1, "&File", "File1"},
               {&TMainMenu::View1, "&View", "View1"},
               {&TMainMenu::Help1, "&Help", "Help1"}};
  for (const auto& menu : menus) {
    this->*menu.menu = bar->addMenu(QString::fromUtf8(menu.caption));
    (this->*menu.menu)->setObjectName(QLatin1String(menu.name));
  }
  // The menus must exist by now, since each row reads its menu from a field filled by the loop
  // above.
  for (const ItemRow& row : kItems) {
    QMenu* menu = this->*row.menu;
    QAction* item =
        row.caption ? menu->addAction(QString::fromUtf8(row.caption)) : menu->addSeparator();
    item->setObjectName(QLatin1String(row.name));
    item->setCheckable(row.checkable);
    // Follows setCheckable, as a mark needs a checkable item. setChecked emits toggled but not
    // triggered, so it runs no handler, here or in the lambda below.
    item->setChecked(row.checked);
    item->setEnabled(row.enabled);
    this->*row.item = item;
    if (row.handler == nullptr || !(handlers.*row.handler)) continue;
    // The lambda copies the handler, so handlers itself may go once BuildMenu returns. Destroying
    // context ends the connection.
    QObject::connect(item, &QAction::triggered, context, [item, handler = handlers.*row.handler] {
      // Qt has already flipped a checkable item; the handler decides its mark instead.
      if (item->isCheckable()) item->setChecked(!item->isChecked());
      // When a checked Name Panel is clicked, Qt clears the mark, the line above sets it again,
      // and the handler sees the state from before the click. Qt does not support exceptions that
      // leave a slot, so the call goes through RunGuarded.
      RunGuarded([&] { handler(item); });
    });
  }
}

// The fields keep the pointers view returns at this moment; if view later made new menus or items,
// this would have to run again.
void TMainMenu::NoteFontItems(const TViewSettings& view) {
  const struct {
    QMenu* TMainMenu::*menu;
    const char* name;
  } menus[] = {{&TMainMenu::FontSize1, "FontSize1"},
               {&TMainMenu::Color1, "Color1"},
               {&TMainMenu::Size1, "Size1"}};
  for (const auto& menu : menus) this->*menu.menu = view.Menu(QLatin1String(menu.name));
  const struct {
    QAction* TMainMenu::*item;
    const char* name;
  } items[] = {{&TMainMenu::Aqua1, "Aqua1"},
               {&TMainMenu::Black1, "Black1"},
               {&TMainMenu::Blue1, "Blue1"},
               {&TMainMenu::Green1, "Green1"},
               {&TMainMenu::Purple1, "Purple1"},
               {&TMainMenu::Red1, "Red1"},
               {&TMainMenu::WindowText1, "WindowText1"},
               {&TMainMenu::Yellow1, "Yellow1"},
               {&TMainMenu::N6, "N6"},
               {&TMainMenu::N9, "N9"},
               {&TMainMenu::N12, "N12"},
               {&TMainMenu::N14, "N14"},
               {&TMainMenu::N18, "N18"},
               {&TMainMenu::N24, "N24"},
               {&TMainMenu::N36, "N36"},
               {&TMainMenu::N48, "N48"}};
  for (const auto& item : items) this->*item.item = view.Item(QLatin1String(item.name));
}
