/*
 * Checks the about box as a user meets it (layout, link, closing, position) and the path from
 * opening an address to the error text shown. The fixture swaps the browser and the message dialog
 * for recorders, so a click on the link leaves its address in one list and a failure text in
 * another, steered by the code the fake browser returns. Separate tests cover the mapping from
 * browser outcomes to messages, and the real opening function against a scripted xdg-open found
 * through PATH.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <optional>
#include <string>

#include "About.h"
#include "Wait.h"

namespace {

// The box with its browser and its message dialog replaced by recorders.
class AboutBoxTest : public ::testing::Test {
 protected:
  AboutBoxTest() {
    // Captures the fixture, not a copy of the code, so a test can change nextCode between clicks
    // and the next click sees the new value.
    box.SetOpenFunction([this](const QString& address) {
      opened.append(address);
      return nextCode;
    });
    box.SetMessageFunction([this](QWidget*, const QString& text) { messages.append(text); });
  }

  TAboutBox box;
  // The default is a code that brings up no message.
  unsigned nextCode = 42;
  QStringList opened;
  QStringList messages;
};

TEST_F(AboutBoxTest, HasItsDesign) {
  EXPECT_EQ(box.windowTitle(), "ﾊﾞｰｼﾞｮﾝ情報");
  EXPECT_EQ(box.size(), QSize(298, 213));
  const auto text = [&](const char* name) {
    const auto* label = box.findChild<QLabel*>(name);
    // A missing label yields this text instead of a null dereference, so the exact comparisons
    // below fail readably.
    return label ? label->text() : QStringLiteral("<none>");
  };
  EXPECT_EQ(text("ProductName"), "Internet Kelvane");
  EXPECT_EQ(text("Version"), "Version 0.13");
  EXPECT_FALSE(text("Copyright").isEmpty());
  EXPECT_FALSE(text("Comments").isEmpty());
  EXPECT_TRUE(box.Label1()->text().contains("kelvane")) << text("Label1").toStdString();
  EXPECT_EQ(box.Label1()->palette().color(QPalette::WindowText), QColor(0, 0, 128));
  EXPECT_FALSE(box.Label1()->font().underline());
  EXPECT_EQ(box.OKButton()->text(), "OK");
  EXPECT_TRUE(box.OKButton()->isDefault());
  EXPECT_EQ(box.OKButton()->geometry(), QRect(111, 180, 75, 25));
  const auto* panel = box.findChild<QWidget*>("Panel1");
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->geometry(), QRect(8, 8, 281, 161));
  const auto* icon = box.findChild<QLabel*>("ProgramIcon");
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(icon->geometry(), QRect(8, 8, 65, 57));
  EXPECT_TRUE(icon->hasScaledContents());
}

TEST(ProgramEmblem, Is32By32InSixteenColours) {
  const QImage emblem = ProgramEmblem();
  EXPECT_EQ(emblem.size(), QSize(32, 32));
  QSet<QRgb> colours;
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) colours.insert(emblem.pixel(x, y));
  }
  // Pixels are compared as whole ARGB values, so the same colour at another opacity would count
  // separately.
  EXPECT_LE(colours.size(), 16);
  EXPECT_GE(colours.size(), 4);  // a picture, not a blank square
}

TEST(ShellCodeOf, BrowserFailuresMapToTheirMessages) {
  const QList<std::pair<TBrowserOutcome, std::optional<QString>>> table = {
      {{TBrowserOutcome::Started}, std::nullopt},
      {{TBrowserOutcome::Exited, 0}, std::nullopt},
      {{TBrowserOutcome::Exited, 1}, "The specified path was not found."},
      {{TBrowserOutcome::Exited, 2}, "The specified file was not found."},
      {{TBrowserOutcome::Exited, 3},
       "There is no application associated with the given filename extension."},
      {{TBrowserOutcome::Exited, 4}, "The filename association is incomplete or invalid."},
      {{TBrowserOutcome::Exited, 77}, std::nullopt},
      {{TBrowserOutcome::NoOpener},
       "There is no application associated with the given filename extension."},
      {{TBrowserOutcome::NotRunnable}, "The operating system denied access to the specified file."},
      {{TBrowserOutcome::Crashed}, "The DDE transaction failed."},
  };
  // Runs both steps together, so the table fixes the text per outcome and leaves the numeric code
  // between them open. Exit 77 stands for a status without a message of its own.
  for (const auto& [outcome, message] : table) {
    EXPECT_EQ(ShellErrorMessage(ShellCodeOf(outcome)), message)
        << "kind " << outcome.kind << " exit " << outcome.exitCode;
  }
}

TEST_F(AboutBoxTest, ClickOnTheLinkAsksTheBrowserEachTimeAndReportsKnownFailures) {
  box.show();
  for (unsigned code : {42u, 0u, 1u}) {
    nextCode = code;
    QTest::mouseClick(box.Label1(), Qt::LeftButton);
  }
  // The address is recorded on each click, whatever code the previous one returned.
  EXPECT_EQ(opened, QStringList(3, box.Label1()->text()));
  EXPECT_TRUE(messages.isEmpty());
  nextCode = 2;
  QTest::mouseClick(box.Label1(), Qt::LeftButton);
  nextCode = 32;
  // Calls the handler directly, without a mouse event; with the four clicks before it, this makes
  // the five openings counted below.
  box.Label1Click();
  EXPECT_EQ(messages, QStringList({"The specified file was not found.",
                                   "The specified dynamic-link library was not found."}));
  EXPECT_TRUE(box.isVisible());
  EXPECT_EQ(opened.size(), 5);
}

TEST_F(AboutBoxTest, EnterClosesWithModalResultOne) {
  box.show();
  ASSERT_TRUE(WaitUntil([&] { return box.isVisible(); }));
  // Clears the result first, so the 1 read below can only come from the key press.
  box.setResult(0);
  QTest::keyClick(&box, Qt::Key_Return);
  EXPECT_FALSE(box.isVisible());
  EXPECT_EQ(box.result(), 1);
}

TEST_F(AboutBoxTest, ExecEndsWithOneWhenEnterIsPressed) {
  // exec() blocks, so the key press is queued beforehand and delivered once the dialog's own event
  // loop runs.
  QTimer::singleShot(0, &box, [&] { QTest::keyClick(&box, Qt::Key_Return); });
  QTimer::singleShot(5000, &box, [&] { box.done(-1); });  // never hang on a modal box
  EXPECT_EQ(box.exec(), 1);
}

TEST_F(AboutBoxTest, CentredFirstThenShownWhereItWasLeft) {
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  box.show();
  // Integer division drops the half pixel: in an 800 by 600 area at the origin, the 298 by 213 box
  // lands at (251, 193).
  EXPECT_EQ(box.pos(), QPoint(area.left() + (area.width() - box.width()) / 2,
                              area.top() + (area.height() - box.height()) / 2));
  // A spot away from the centre, so centring again on a later show would be noticed, whether the
  // box was accepted or rejected.
  box.move(37, 41);
  box.accept();
  box.show();
  EXPECT_EQ(box.pos(), QPoint(37, 41));
  box.reject();
  box.show();
  EXPECT_EQ(box.pos(), QPoint(37, 41));
}

// A stand-in xdg-open on PATH for one scope.
class FakeOpener {
 public:
  // An empty script writes no file, which leaves PATH without any opener. PATH then holds only the
  // temporary directory, so scripts must manage with shell built-ins.
  explicit FakeOpener(const QByteArray& script) {
    if (const char* old = std::getenv("PATH")) oldPath_ = old;
    if (!script.isEmpty()) {
      QFile file(dir_.filePath("xdg-open"));
      file.open(QIODevice::WriteOnly);
      file.write("#!/bin/sh\n" + script + "\n");
      // Closing flushes the script and ends write access; Linux refuses to execute a file that is
      // still open for writing.
      file.close();
      file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    ::setenv("PATH", QFile::encodeName(dir_.path()).constData(), 1);
  }
  // Runs before dir_ is destroyed, so PATH stops naming the directory before it is deleted.
  ~FakeOpener() { ::setenv("PATH", oldPath_.c_str(), 1); }
  QString Path(const char* name) const { return dir_.filePath(name); }

 private:
  QTemporaryDir dir_;
  std::string oldPath_;
};

TEST(OpenWithSystemBrowser, ReportsHowXdgOpenEnded) {
  {
    FakeOpener none("");
    EXPECT_EQ(OpenWithSystemBrowser("https://kelvane.example.org/"), 31u);
  }
  {
    FakeOpener missing("exit 2");
    EXPECT_EQ(OpenWithSystemBrowser("https://kelvane.example.org/"), 2u);
  }
  {
    FakeOpener works("printf '%s' \"$1\" > \"${0%/*}/address\"; exit 0");
    EXPECT_GT(OpenWithSystemBrowser("https://kelvane.example.org/"), 32u);
    // Read without waiting, so the call must not return before the script has written its file.
    QFile address(works.Path("address"));
    ASSERT_TRUE(address.open(QIODevice::ReadOnly));
    EXPECT_EQ(address.readAll(), "https://kelvane.example.org/");
  }
}

}  // namespace
