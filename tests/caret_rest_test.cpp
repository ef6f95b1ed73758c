#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QSet>
#include <QTest>
#include <chrono>
#include <memory>

#include "CaretRest.h"
#include "Wait.h"

using namespace std::chrono_literals;

namespace {

// A focused text field in an active window, and the desktop's blink as it was.
class CaretField : public ::testing::Test {
 protected:
  CaretField() : desktopFlash_(QApplication::cursorFlashTime()) {
    QApplication::setCursorFlashTime(400);
    field.setText("typed");
    field.show();
    field.activateWindow();
    field.setFocus();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&field));
  }
  ~CaretField() override { QApplication::setCursorFlashTime(desktopFlash_); }

  // How many different pictures of the field a stretch of time shows.
  int LooksWithin(std::chrono::milliseconds stretch) {
    QSet<QByteArray> looks;
    const auto end = std::chrono::steady_clock::now() + stretch;
    while (std::chrono::steady_clock::now() < end) {
      const QImage image = field.grab().toImage();
      looks.insert(QByteArray(reinterpret_cast<const char*>(image.constBits()),
                              qsizetype(image.sizeInBytes())));
      SpinFor(40ms);
    }
    return int(looks.size());
  }

  QLineEdit field;

 private:
  int desktopFlash_;
};

}  // namespace

// Without input the caret stops blinking and stays shown; a key brings the desktop's blink
// back, and the next quiet stretch rests it again.
TEST_F(CaretField, RestsWhenNobodyTypesAndBlinksAgainWithAKey) {
  EXPECT_GE(LooksWithin(1000ms), 2);  // blinking, as the desktop has it
  TCaretRest rest(300ms);
  ASSERT_TRUE(WaitUntil([&] { return rest.Resting(); }, 2s));
  EXPECT_EQ(QApplication::cursorFlashTime(), 0);
  SpinFor(100ms);
  EXPECT_EQ(LooksWithin(1000ms), 1);
  // The caret shows while it rests: the field looks as it does with the caret drawn, not as
  // it does without the focus.
  const QImage resting = field.grab().toImage();
  field.clearFocus();
  SpinFor(50ms);
  EXPECT_NE(field.grab().toImage(), resting);
  field.setFocus();

  QTest::keyClick(&field, Qt::Key_End);
  EXPECT_FALSE(rest.Resting());
  EXPECT_EQ(QApplication::cursorFlashTime(), 400);
  EXPECT_GE(LooksWithin(250ms + 1000ms), 2);
  ASSERT_TRUE(WaitUntil([&] { return rest.Resting(); }, 2s));
}

// A click counts as input too; going away brings the desktop's blink back.
TEST_F(CaretField, AClickWakesItAndItsEndRestoresTheBlink) {
  auto rest = std::make_unique<TCaretRest>(200ms);
  ASSERT_TRUE(WaitUntil([&] { return rest->Resting(); }, 2s));
  QTest::mouseClick(&field, Qt::LeftButton);
  EXPECT_FALSE(rest->Resting());
  EXPECT_EQ(QApplication::cursorFlashTime(), 400);
  ASSERT_TRUE(WaitUntil([&] { return rest->Resting(); }, 2s));
  rest.reset();
  EXPECT_EQ(QApplication::cursorFlashTime(), 400);
}

// Where the desktop's caret does not blink, nothing changes.
TEST_F(CaretField, ACaretThatNeverBlinksIsLeftAlone) {
  QApplication::setCursorFlashTime(0);
  TCaretRest rest(100ms);
  SpinFor(300ms);
  EXPECT_FALSE(rest.Resting());
  EXPECT_EQ(QApplication::cursorFlashTime(), 0);
}
