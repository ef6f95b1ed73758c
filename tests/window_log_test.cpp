/*
 * Drives the program's main window through its menus, fields and buttons, with scripted answers in
 * place of modal dialogs. The tests cover saving the log to a file, including a failed save, the
 * choice of encoding from the socket to the saved file, the font menus and the About box. A plain
 * listening socket plays the host, so the exact bytes the window sends can be compared.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <optional>

#include "About.h"
#include "ConversationLog.h"
#include "MainUnit.h"
#include "MemberSide.h"
#include "RawPeer.h"
#include "ScriptedBoxes.h"
#include "UnhandledException.h"
#include "ViewSettings.h"
#include "Wait.h"

using namespace std::chrono_literals;

namespace {

// "こんにちは" and "太郎" in Shift_JIS.
const QByteArray kHelloSjis("\x82\xb1\x82\xf1\x82\xc9\x82\xbf\x82\xcd");
const QByteArray kTaroSjis("\x91\xbe\x98\x59");

// The marker tells a file that cannot be opened from an empty one, which a save of an empty log
// produces.
QByteArray ReadFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return "<missing>";
  return file.readAll();
}

// Member order matters here: the scripted boxes are in place before the window is built and
// outlast it, and the host must be listening before the form is given its port. The destructor's
// body restores the exception handler before any member is destroyed.
class WindowLogTest : public ::testing::Test {
 protected:
  WindowLogTest() {
    TSocketOptions options;
    options.messageSpacing = 5ms;
    options.closeDrainLimit = 300ms;
    // The window's member side connects to this host made of a plain socket.
    form = std::make_unique<TForm1>(host.Port(), options);
  }
  ~WindowLogTest() override { SetUnhandledExceptionHandler(previousHandler); }

  // Answers the next save dialog with path (as if typed and confirmed).
  void AnswerSaveWith(const QString& path) {
    // The path is captured by value because the dialog opens after this function has returned. The
    // answer stays installed for later dialogs too, and saveDialogs counts them.
    boxes.onSaveDialog = [path, this](QFileDialog& dialog) {
      ++saveDialogs;
      // Read before selectFile replaces it, so this is the name the program itself proposed.
      offered = dialog.selectedFiles().value(0);
      dialog.selectFile(path);
      return true;
    };
  }

  ScriptedBoxes boxes;
  // Escaped exceptions go to the application's error box, as in the program.
  UnhandledExceptionHandler previousHandler = SetUnhandledExceptionHandler(ShowApplicationError);
  RawListener host;
  std::unique_ptr<TForm1> form;
  QTemporaryDir dir;
  int saveDialogs = 0;
  QString offered;
};

TEST_F(WindowLogTest, SaveLogAsksOnceThenRewritesTheWholeLog) {
  form->AddLogLine(TLogLine().Own("a"));
  form->AddLogLine(TLogLine().Own("b"));
  AnswerSaveWith(dir.filePath("chat"));  // typed without an extension

  form->Savelog1->trigger();
  const QString saved = dir.filePath("chat.log");
  EXPECT_EQ(saveDialogs, 1);
  EXPECT_TRUE(offered.endsWith("Default.log"));
  EXPECT_EQ(form->LogFileName(), saved);
  // The typed name "chat" gained the extension, and each line ends in CR LF.
  EXPECT_EQ(ReadFile(saved), "a\r\nb\r\n");

  form->AddLogLine(TLogLine().Own("c"));
  form->Savelog1->trigger();  // no dialog now
  EXPECT_EQ(saveDialogs, 1);
  // The earlier lines appear once, so the second save replaced the file's contents instead of
  // appending the whole log to them.
  EXPECT_EQ(ReadFile(saved), "a\r\nb\r\nc\r\n");

  // "Save log As" offers the file chosen last time.
  boxes.onSaveDialog = [this](QFileDialog& dialog) {
    offered = dialog.selectedFiles().value(0);
    return false;  // cancelled
  };
  form->SavelogAs1->trigger();
  EXPECT_EQ(offered, saved);
  // Cancelling keeps the earlier name, so a later plain save still has its file.
  EXPECT_EQ(form->LogFileName(), saved);
  EXPECT_TRUE(boxes.errorBoxes.isEmpty());
}

TEST_F(WindowLogTest, FailedSaveShowsTheErrorBoxAndKeepsTheName) {
  // The folder exists for the first save, which gives the log its file name; only later saves are
  // meant to fail.
  ASSERT_TRUE(QDir(dir.path()).mkdir("gone"));
  const QString path = dir.filePath("gone/chat.log");
  AnswerSaveWith(path);
  form->SavelogAs1->trigger();
  // An empty log still creates its file, and "" rather than "<missing>" proves it.
  ASSERT_EQ(ReadFile(path), "");
  ASSERT_TRUE(QDir(dir.filePath("gone")).removeRecursively());  // the folder is missing now

  form->Savelog1->trigger();
  ASSERT_EQ(boxes.errorBoxes.size(), 1);
  EXPECT_EQ(boxes.errorBoxes[0], QString("ﾌｧｲﾙ %1 を作成できません.").arg(path));
  EXPECT_EQ(form->LogFileName(), path);

  // The name survived the failure, so no second dialog opens and the same message appears again.
  form->Savelog1->trigger();  // retried without a dialog, failing the same way
  EXPECT_EQ(saveDialogs, 1);
  EXPECT_EQ(form->Messages->LineCount(), 0);  // the log itself is untouched
  ASSERT_EQ(boxes.errorBoxes.size(), 2);
  EXPECT_EQ(boxes.errorBoxes[1], boxes.errorBoxes[0]);
}

TEST_F(WindowLogTest, ShiftJisChoiceShowsPeersAndEncodesTypedTextButSavesBytesUnchanged) {
  QAction* shiftJis = form->ViewSettings().Item("ShiftJIS1");
  ASSERT_NE(shiftJis, nullptr);
  // Chosen before connecting, because the name is sent in this encoding as soon as the connection
  // is made.
  shiftJis->trigger();
  EXPECT_TRUE(shiftJis->isChecked());
  form->NameEdit->setText(QString::fromUtf8("太郎"));

  // The host speaks Shift_JIS.
  form->ServerAddress->setText("127.0.0.1");
  QTest::mouseClick(form->ConnectButton, Qt::LeftButton);
  std::optional<RawPeer> peer = host.Accept();
  ASSERT_TRUE(peer.has_value());
  // The member's side becomes active through the event loop, which has to run before the greeting
  // can be read.
  ASSERT_TRUE(WaitUntil([&] { return form->Chat().Member().ClientSock().Active(); }));
  EXPECT_EQ(peer->ReadOnce(), "Enter:" + kTaroSjis);

  // The peer sends raw Shift_JIS, so the text appears correctly only if the window decodes it with
  // the chosen code page.
  peer->Send("Message:<" + kTaroSjis + "> " + kHelloSjis);
  ASSERT_TRUE(WaitUntil([&] {
    return form->Messages->toPlainText().contains(QString::fromUtf8("<太郎> こんにちは"));
  }));

  form->MessageEdit->setText(QString::fromUtf8("こんにちは"));
  QTest::keyClick(form->MessageEdit, Qt::Key_Return);
  EXPECT_EQ(peer->ReadOnce(), "Message:" + kHelloSjis);

  // Switching back shows the same bytes again, now as the system's code page.
  form->ViewSettings().Item("UTF81")->trigger();
  EXPECT_FALSE(form->Messages->toPlainText().contains(QString::fromUtf8("こんにちは")));

  AnswerSaveWith(dir.filePath("sjis.log"));
  form->SavelogAs1->trigger();
  const QByteArray file = ReadFile(dir.filePath("sjis.log"));
  // The file holds the received bytes even though UTF-8 is the chosen encoding at the time of
  // saving.
  EXPECT_TRUE(file.contains("<" + kTaroSjis + "> " + kHelloSjis + "\r\n"));
  EXPECT_TRUE(file.contains("\r\n" + kHelloSjis + "\r\n"));  // the member's own line, bare
}

TEST_F(WindowLogTest, FontMenusKeepOneMarkEachAndChangeOnlyTheLog) {
  form->show();
  // The current items are set when the window is activated, which happens some time after show.
  ASSERT_TRUE(WaitUntil([&] { return form->CurrentColorItem() != nullptr; }));
  EXPECT_EQ(form->CurrentColorItem(), form->WindowText1);
  EXPECT_EQ(form->CurrentSizeItem(), form->N9);
  const QFont editFont = form->MessageEdit->font();

  form->Red1->trigger();
  form->N24->trigger();
  // Triggering a checkable item a second time could clear its mark; the menu must still have
  // exactly one.
  form->Red1->trigger();  // again: the mark stays
  for (QMenu* menu : {form->Color1, form->Size1}) {
    int marked = 0;
    for (QAction* item : menu->actions()) marked += item->isChecked() ? 1 : 0;
    EXPECT_EQ(marked, 1) << menu->objectName().toStdString();
  }
  EXPECT_TRUE(form->Red1->isChecked());
  EXPECT_TRUE(form->N24->isChecked());
  EXPECT_EQ(form->CurrentColorItem(), form->Red1);
  EXPECT_EQ(form->CurrentSizeItem(), form->N24);
  EXPECT_EQ(form->Messages->font().pointSize(), 24);
  EXPECT_EQ(form->Messages->palette().color(QPalette::Text), QColor(255, 0, 0));
  // The log is enlarged to 24 points while the field for typing keeps the font it had before.
  EXPECT_EQ(form->MessageEdit->font(), editFont);
}

TEST_F(WindowLogTest, AboutOpensTheAboutBoxModally) {
  TAboutBox about;
  form->AboutBox = &about;
  int shown = 0;
  // Without this handler the scripted boxes would fail the test at the first dialog. Comparing
  // addresses proves that the window opens the very box it was given.
  boxes.onDialog = [&](QDialog& dialog) {
    ++shown;
    EXPECT_EQ(&dialog, &about);
    return 1;
  };
  form->About1->trigger();
  EXPECT_EQ(shown, 1);
}

}  // namespace
