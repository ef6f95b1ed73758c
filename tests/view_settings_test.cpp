/*
 * Checks the view settings on their own, without the program's main window: the menus for colour,
 * size and encoding, and what each choice does to a conversation log and a name list. The tests
 * trigger menu actions as a user would, then read the marks, the log's font and colour, and the
 * shown text. One test drives a random sequence of choices and compares the log with the marked
 * items after each step.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontInfo>
#include <QMenu>
#include <QRandomGenerator>
#include <cmath>

#include "ConversationLog.h"
#include "NameListModel.h"
#include "ViewSettings.h"

namespace {

const QByteArray kHelloSjis = "\x82\xb1\x82\xf1\x82\xc9\x82\xbf\x82\xcd";  // こんにちは

QList<QAction*> Checked(const QList<QAction*>& items) {
  QList<QAction*> checked;
  for (QAction* item : items) {
    if (item->isChecked()) checked.append(item);
  }
  return checked;
}

// The settings receive pointers to the log and the name list, so both are declared before them:
// they are built first and destroyed last.
class ViewSettingsTest : public ::testing::Test {
 protected:
  ViewSettingsTest() : settings(&log, &names) {}

  TConversationLog log;
  TNameListModel names;
  TViewSettings settings;
};

TEST_F(ViewSettingsTest, TablesAndTheEncodingMenuHoldTheItemsInOrder) {
  QStringList colors, encodings;
  for (const TViewSettings::ColorItem& item : TViewSettings::ColorItems()) colors << item.caption;
  EXPECT_EQ(colors, QStringList({"&Aqua", "&Black", "Blue", "&Green", "&Purple", "&Red",
                                 "&Window Text", "&Yellow"}));
  // The order matters as well as the values, because the random test below picks sizes by
  // position.
  EXPECT_EQ(TViewSettings::Sizes(), QList<int>({6, 9, 12, 14, 18, 24, 36, 48}));
  QMenu view("&View");
  settings.AddMenus(&view);
  ASSERT_EQ(view.actions().size(), 2);
  QMenu* font = view.actions()[0]->menu();
  QMenu* encoding = view.actions()[1]->menu();
  ASSERT_NE(font, nullptr);
  ASSERT_NE(encoding, nullptr);
  EXPECT_EQ(font->title(), "&Font");
  EXPECT_EQ(font->objectName(), "FontSize1");
  ASSERT_EQ(font->actions().size(), 2);
  EXPECT_EQ(font->actions()[0]->menu(), settings.Menu("Color1"));
  EXPECT_EQ(font->actions()[1]->menu(), settings.Menu("Size1"));
  EXPECT_EQ(settings.Menu("Color1")->actions(), settings.ColorActions());
  EXPECT_EQ(settings.Menu("Size1")->actions(), settings.SizeActions());
  EXPECT_EQ(encoding->title(), "&Encoding");
  for (QAction* item : encoding->actions()) encodings << item->text();
  EXPECT_EQ(encodings, QStringList({"System", "Shift_JIS", "EUC-JP", "UTF-8"}));
}

TEST_F(ViewSettingsTest, FirstActivationOnlySetsTheCurrentItems) {
  // The marks are already on the defaults before any activation; FormActivate then makes the
  // current items agree with them.
  EXPECT_EQ(Checked(settings.ColorActions()), QList<QAction*>{settings.Item("WindowText1")});
  EXPECT_EQ(Checked(settings.SizeActions()), QList<QAction*>{settings.Item("N9")});
  EXPECT_EQ(Checked(settings.EncodingActions()), QList<QAction*>{settings.Item("System1")});
  settings.FormActivate();
  EXPECT_EQ(settings.CurrentColorItem(), settings.Item("WindowText1"));
  EXPECT_EQ(settings.CurrentSizeItem(), settings.Item("N9"));
  // Both choices differ from the defaults, so a second activation that reset the current items
  // would show up below.
  settings.Item("Red1")->trigger();
  settings.Item("N24")->trigger();
  settings.FormActivate();  // a dialog closed: the references stay
  EXPECT_EQ(settings.CurrentColorItem(), settings.Item("Red1"));
  EXPECT_EQ(settings.CurrentSizeItem(), settings.Item("N24"));
}

// Runs random choices and activations on settings; after every step one mark per
// submenu, on the current item, with the log's colour and size those of the marked items.
void CheckOneMarkPerSubmenu(TViewSettings& settings, const TConversationLog& log) {
  // The fixed seed repeats the same 300 steps on every run, so a step number in a failure message
  // can be reproduced.
  QRandomGenerator random(5);
  const QList<TViewSettings::ColorItem>& table = TViewSettings::ColorItems();
  for (int step = 0; step < 300; ++step) {
    const int what = random.bounded(3);
    if (what == 0) {
      // The bound of 8 is the number of entries in the colour table, and likewise in the size
      // table below.
      settings.ColorActions()[random.bounded(8)]->trigger();
    } else if (what == 1) {
      settings.SizeActions()[random.bounded(8)]->trigger();
    } else {
      settings.FormActivate();
    }
    const QList<QAction*> color = Checked(settings.ColorActions());
    const QList<QAction*> size = Checked(settings.SizeActions());
    // ASSERT returns from this helper at once, so color[0] and size[0] below are read only when
    // exactly one item is marked. It also requires the helper to return void.
    ASSERT_EQ(color.size(), 1) << "step " << step;
    ASSERT_EQ(size.size(), 1) << "step " << step;
    // There may be no current item before the first activation, so it is compared only when set.
    if (settings.CurrentColorItem()) {
      ASSERT_EQ(settings.CurrentColorItem(), color[0]);
    }
    if (settings.CurrentSizeItem()) {
      ASSERT_EQ(settings.CurrentSizeItem(), size[0]);
    }
    // The actions and the table share one order, so the position of the marked action finds its
    // colour.
    const int index = int(settings.ColorActions().indexOf(color[0]));
    // An entry without a colour of its own stands for the desktop's window text colour, read from
    // the palette at this moment.
    const QColor expected = table[index].color.value_or(
        QApplication::palette().color(QPalette::Active, QPalette::WindowText));
    ASSERT_EQ(log.TextColor(), expected) << "step " << step;
    ASSERT_EQ(log.font().pointSize(), size[0]->text().toInt()) << "step " << step;
  }
}

TEST_F(ViewSettingsTest, OneMarkPerSubmenuAfterAnySequence) {
  CheckOneMarkPerSubmenu(settings, log);
}

TEST_F(ViewSettingsTest, ColoursHaveTheirValuesAndSizeStaysWhenColourChanges) {
  // Window Text is left out because its colour comes from the palette; a test of its own covers
  // it.
  const QList<std::pair<const char*, QColor>> colors = {
      {"Aqua1", QColor(0, 255, 255)},   {"Black1", QColor(0, 0, 0)},
      {"Blue1", QColor(0, 0, 255)},     {"Green1", QColor(0, 128, 0)},
      {"Purple1", QColor(128, 0, 128)}, {"Red1", QColor(255, 0, 0)},
      {"Yellow1", QColor(255, 255, 0)}};
  // A size other than the default is chosen first, so a colour change that reset the size would be
  // noticed.
  settings.Item("N36")->trigger();
  const QString family = log.font().family();
  for (const auto& [name, color] : colors) {
    settings.Item(name)->trigger();
    EXPECT_EQ(log.TextColor(), color) << name;
    EXPECT_EQ(log.font().pointSize(), 36) << name;
  }
  settings.Item("N6")->trigger();
  // Yellow was the last colour the loop chose, and the change of size must keep it.
  EXPECT_EQ(log.TextColor(), QColor(255, 255, 0));
  EXPECT_EQ(log.font().family(), family);
}

TEST_F(ViewSettingsTest, WindowTextFollowsTheDesktopColours) {
  // The palette belongs to the whole application, so it is kept here and put back before the test
  // ends. The checks in between use EXPECT, which carries on after a failure, so the restoring
  // line is still reached.
  const QPalette original = QApplication::palette();
  // Leaving Window Text and coming back shows that it follows the palette after being chosen
  // again, not only as the initial default.
  settings.Item("Red1")->trigger();
  settings.Item("WindowText1")->trigger();
  QPalette changed = original;
  changed.setColor(QPalette::WindowText, QColor(10, 20, 30));
  QApplication::setPalette(changed);
  // Handles pending events before the log's colour is read.
  QCoreApplication::processEvents();
  EXPECT_EQ(log.TextColor(), QColor(10, 20, 30));
  settings.Item("Blue1")->trigger();
  QApplication::setPalette(original);
  EXPECT_EQ(log.TextColor(), QColor(0, 0, 255));  // a fixed colour stays
}

TEST_F(ViewSettingsTest, OnlyTheLogsFontChanges) {
  QWidget window;
  // The window owns both children and deletes them. onWindow is declared later and so goes first,
  // while the log it points to still exists.
  auto* log2 = new TConversationLog(&window);
  auto* other = new QWidget(&window);
  // An explicit 9 points gives the window and its other child a known size to compare with after
  // the log changes to 48.
  QFont windowFont = window.font();
  windowFont.setPointSize(9);
  window.setFont(windowFont);
  TViewSettings onWindow(log2, nullptr);
  onWindow.Item("N48")->trigger();
  EXPECT_EQ(log2->font().pointSize(), 48);
  EXPECT_EQ(log2->font().family(), window.font().family());
  EXPECT_EQ(other->font().pointSize(), 9);
  EXPECT_EQ(window.font().pointSize(), 9);
}

// A size's character height in pixels is points x the screen's dots per inch / 72, to
// the nearest: at 96 dpi 8, 12, 16, 19, 24, 32, 48 and 64 pixels for the eight sizes.
TEST_F(ViewSettingsTest, LogFontHasThePixelHeightOfItsSize) {
  const QList<std::pair<int, int>> at96 = {{6, 8},   {9, 12},  {12, 16}, {14, 19},
                                           {18, 24}, {24, 32}, {36, 48}, {48, 64}};
  const int dpi = log.logicalDpiY();
  for (const auto& [points, pixels] : at96) {
    settings.Item(QStringLiteral("N%1").arg(points))->trigger();
    // The table applies only at 96 dpi, where 14 points give 14 x 96 / 72 = 18.67, rounded to 19.
    // At 120 dpi, for example, 9 points would give 15 pixels.
    const int expected = dpi == 96 ? pixels : int(std::lround(points * dpi / 72.0));
    EXPECT_EQ(QFontInfo(log.font()).pixelSize(), expected) << points << " points at " << dpi;
  }
}

TEST_F(ViewSettingsTest, ShiftJisChoiceShowsPeersRightAndLeavesTheBytes) {
  // Own marks the program's text and Peer the bytes received from others; only the latter depend
  // on the chosen encoding.
  log.AddLogLine(TLogLine().Own("<").Peer(kHelloSjis).Own("> ").Peer(kHelloSjis));
  names.NameAdded(0, kHelloSjis);
  const QByteArray saved = log.Bytes();
  // Holds as long as the system's code page is not itself Shift_JIS.
  EXPECT_FALSE(log.toPlainText().contains(QString::fromUtf8("こんにちは")));

  settings.Item("ShiftJIS1")->trigger();
  EXPECT_EQ(log.toPlainText(), QString::fromUtf8("<こんにちは> こんにちは"));
  EXPECT_EQ(names.data(names.index(0), Qt::DisplayRole).toString(),
            QString::fromUtf8("こんにちは"));
  // The choice works in both directions: text encoded for the peers gives back the same bytes that
  // were decoded for display.
  EXPECT_EQ(settings.PeerCodePage().Encode(QString::fromUtf8("こんにちは")), kHelloSjis);
  EXPECT_EQ(Checked(settings.EncodingActions()), QList<QAction*>{settings.Item("ShiftJIS1")});
  EXPECT_EQ(log.Bytes(), saved);

  settings.Item("UTF81")->trigger();
  EXPECT_EQ(Checked(settings.EncodingActions()), QList<QAction*>{settings.Item("UTF81")});
  // The bytes are not valid UTF-8, so the greeting disappears from the display while the stored
  // bytes stay the same.
  EXPECT_FALSE(log.toPlainText().contains(QString::fromUtf8("こんにちは")));
  EXPECT_EQ(log.Bytes(), saved);
}

}  // namespace
