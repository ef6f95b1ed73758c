#include <gtest/gtest.h>

#include <QApplication>
#include <QFontInfo>
#include <QMenu>
#include <QRandomGenerator>
#include <array>

#include "ConversationLog.h"
#include "NameList.h"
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

// Colour and size items made and bound as the window makes and binds its own: named as
// in the design, Qt's flip of a checkable item undone, then the handler called.
struct WindowLikeItems {
  QMenu color;
  QMenu size;
  TViewSettings::WindowItems items;

  WindowLikeItems() {
    for (const TViewSettings::ColorItem& item : TViewSettings::ColorItems()) {
      items.colors.append(color.addAction(item.caption));
      items.colors.back()->setObjectName(item.name);
    }
    for (int points : TViewSettings::Sizes()) {
      items.sizes.append(size.addAction(QString::number(points)));
      items.sizes.back()->setObjectName(QStringLiteral("N%1").arg(points));
    }
  }

  void Bind(TViewSettings& settings) {
    const std::array<void (TViewSettings::*)(), 8> handlers = {
        &TViewSettings::Aqua1Click,       &TViewSettings::Black1Click,  &TViewSettings::Blue1Click,
        &TViewSettings::Green1Click,      &TViewSettings::Purple1Click, &TViewSettings::Red1Click,
        &TViewSettings::WindowText1Click, &TViewSettings::Yellow1Click};
    for (int i = 0; i < 8; ++i) {
      QAction* item = items.colors[i];
      QObject::connect(item, &QAction::triggered, [&settings, item, handler = handlers[size_t(i)]] {
        item->setChecked(!item->isChecked());
        (settings.*handler)();
      });
      QAction* sized = items.sizes[i];
      QObject::connect(sized, &QAction::triggered, [&settings, sized] {
        sized->setChecked(!sized->isChecked());
        settings.FontSizeClick(sized);
      });
    }
  }
};

class ViewSettingsTest : public ::testing::Test {
 protected:
  ViewSettingsTest() : settings(&log, &names, window.items) { window.Bind(settings); }

  TConversationLog log;
  TNameList names;
  WindowLikeItems window;
  TViewSettings settings;
};

TEST_F(ViewSettingsTest, TablesAndTheEncodingMenuHoldTheItemsInOrder) {
  QStringList colors, encodings;
  for (const TViewSettings::ColorItem& item : TViewSettings::ColorItems()) colors << item.caption;
  EXPECT_EQ(colors, QStringList({"&Aqua", "&Black", "Blue", "&Green", "&Purple", "&Red",
                                 "&Window Text", "&Yellow"}));
  EXPECT_EQ(TViewSettings::Sizes(), QList<int>({6, 9, 12, 14, 18, 24, 36, 48}));
  QMenu view("&View");
  settings.AddEncodingMenu(&view);
  ASSERT_EQ(view.actions().size(), 1);
  QMenu* encoding = view.actions()[0]->menu();
  ASSERT_NE(encoding, nullptr);
  EXPECT_EQ(encoding->title(), "&Encoding");
  for (QAction* item : encoding->actions()) encodings << item->text();
  EXPECT_EQ(encodings, QStringList({"System", "Shift_JIS", "EUC-JP", "UTF-8"}));
}

TEST_F(ViewSettingsTest, FirstActivationOnlySetsTheCurrentItems) {
  EXPECT_EQ(Checked(settings.ColorActions()), QList<QAction*>{settings.Item("WindowText1")});
  EXPECT_EQ(Checked(settings.SizeActions()), QList<QAction*>{settings.Item("N9")});
  EXPECT_EQ(Checked(settings.EncodingActions()), QList<QAction*>{settings.Item("System1")});
  settings.FormActivate();
  EXPECT_EQ(settings.CurrentColorItem(), settings.Item("WindowText1"));
  EXPECT_EQ(settings.CurrentSizeItem(), settings.Item("N9"));
  settings.Item("Red1")->trigger();
  settings.Item("N24")->trigger();
  settings.FormActivate();  // a dialog closed: the references stay
  EXPECT_EQ(settings.CurrentColorItem(), settings.Item("Red1"));
  EXPECT_EQ(settings.CurrentSizeItem(), settings.Item("N24"));
}

// Runs random choices and activations on settings; after every step one mark per
// submenu, on the current item, with the log's colour and size those of the marked items.
void CheckOneMarkPerSubmenu(TViewSettings& settings, const TConversationLog& log) {
  QRandomGenerator random(5);
  const QList<TViewSettings::ColorItem>& table = TViewSettings::ColorItems();
  for (int step = 0; step < 300; ++step) {
    const int what = random.bounded(3);
    if (what == 0) {
      settings.ColorActions()[random.bounded(8)]->trigger();
    } else if (what == 1) {
      settings.SizeActions()[random.bounded(8)]->trigger();
    } else {
      settings.FormActivate();
    }
    const QList<QAction*> color = Checked(settings.ColorActions());
    const QList<QAction*> size = Checked(settings.SizeActions());
    ASSERT_EQ(color.size(), 1) << "step " << step;
    ASSERT_EQ(size.size(), 1) << "step " << step;
    if (settings.CurrentColorItem()) {
      ASSERT_EQ(settings.CurrentColorItem(), color[0]);
    }
    if (settings.CurrentSizeItem()) {
      ASSERT_EQ(settings.CurrentSizeItem(), size[0]);
    }
    const int index = int(settings.ColorActions().indexOf(color[0]));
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
  const QList<std::pair<const char*, QColor>> colors = {
      {"Aqua1", QColor(0, 255, 255)},   {"Black1", QColor(0, 0, 0)},
      {"Blue1", QColor(0, 0, 255)},     {"Green1", QColor(0, 128, 0)},
      {"Purple1", QColor(128, 0, 128)}, {"Red1", QColor(255, 0, 0)},
      {"Yellow1", QColor(255, 255, 0)}};
  settings.Item("N36")->trigger();
  const QString family = log.font().family();
  for (const auto& [name, color] : colors) {
    settings.Item(name)->trigger();
    EXPECT_EQ(log.TextColor(), color) << name;
    EXPECT_EQ(log.font().pointSize(), 36) << name;
  }
  settings.Item("N6")->trigger();
  EXPECT_EQ(log.TextColor(), QColor(255, 255, 0));
  EXPECT_EQ(log.font().family(), family);
}

TEST_F(ViewSettingsTest, WindowTextFollowsTheDesktopColours) {
  const QPalette original = QApplication::palette();
  settings.Item("Red1")->trigger();
  settings.Item("WindowText1")->trigger();
  QPalette changed = original;
  changed.setColor(QPalette::WindowText, QColor(10, 20, 30));
  QApplication::setPalette(changed);
  QCoreApplication::processEvents();
  EXPECT_EQ(log.TextColor(), QColor(10, 20, 30));
  settings.Item("Blue1")->trigger();
  QApplication::setPalette(original);
  EXPECT_EQ(log.TextColor(), QColor(0, 0, 255));  // a fixed colour stays
}

TEST_F(ViewSettingsTest, OnlyTheLogsFontChanges) {
  QWidget window;
  auto* log2 = new TConversationLog(&window);
  auto* other = new QWidget(&window);
  QFont windowFont = window.font();
  windowFont.setPointSize(9);
  window.setFont(windowFont);
  WindowLikeItems items;
  TViewSettings onWindow(log2, nullptr, items.items);
  items.Bind(onWindow);
  onWindow.Item("N48")->trigger();
  EXPECT_EQ(log2->font().pointSize(), 48);
  EXPECT_EQ(log2->font().family(), window.font().family());
  EXPECT_EQ(other->font().pointSize(), 9);
  EXPECT_EQ(window.font().pointSize(), 9);
}

TEST(FontSize, PixelHeightsAt96Dpi) {
  const QList<std::pair<int, int>> heights = {{6, 8},   {9, 12},  {12, 16}, {14, 19},
                                              {18, 24}, {24, 32}, {36, 48}, {48, 64}};
  for (const auto& [points, pixels] : heights) {
    EXPECT_EQ(TViewSettings::PixelHeight(points, 96), pixels) << points;
  }
}

// The log's font really gets the height the formula gives at the screen's resolution.
TEST_F(ViewSettingsTest, LogFontHasTheComputedPixelHeight) {
  for (QAction* item : settings.SizeActions()) {
    item->trigger();
    const int points = item->text().toInt();
    EXPECT_EQ(QFontInfo(log.font()).pixelSize(),
              TViewSettings::PixelHeight(points, log.logicalDpiY()))
        << points << " points at " << log.logicalDpiY() << " dpi";
  }
}

TEST_F(ViewSettingsTest, ShiftJisChoiceShowsPeersRightAndLeavesTheBytes) {
  log.AddLogLine(TLogLine().Own("<").Peer(kHelloSjis).Own("> ").Peer(kHelloSjis));
  names.AddName(kHelloSjis);
  const QByteArray saved = log.Bytes();
  EXPECT_FALSE(log.toPlainText().contains(QString::fromUtf8("こんにちは")));

  settings.Item("ShiftJIS1")->trigger();
  EXPECT_EQ(log.toPlainText(), QString::fromUtf8("<こんにちは> こんにちは"));
  EXPECT_EQ(names.data(names.index(0), Qt::DisplayRole).toString(),
            QString::fromUtf8("こんにちは"));
  EXPECT_EQ(settings.PeerCodePage().Encode(QString::fromUtf8("こんにちは")), kHelloSjis);
  EXPECT_EQ(Checked(settings.EncodingActions()), QList<QAction*>{settings.Item("ShiftJIS1")});
  EXPECT_EQ(log.Bytes(), saved);

  settings.Item("UTF81")->trigger();
  EXPECT_EQ(Checked(settings.EncodingActions()), QList<QAction*>{settings.Item("UTF81")});
  EXPECT_FALSE(log.toPlainText().contains(QString::fromUtf8("こんにちは")));
  EXPECT_EQ(log.Bytes(), saved);
}

}  // namespace
