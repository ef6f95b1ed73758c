/*
 * Checks the chat's main window and its modal boxes by working them as a user would, with keys,
 * clicks and menu items, and comparing the texts, positions, focus and socket traffic that follow.
 * A window test builds a new window on a free port, with scripted boxes already in place, so that
 * what a box would have said can be read back. The key tests add a plain listening socket on that
 * same port, which plays the host while the window stays a member. The tests of the real boxes
 * arrange the answer first, because the call that opens a box returns only once the box is closed.
 * Effects that come after the event that caused them are waited for, not read at once.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QFontInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <memory>
#include <stdexcept>

#include "ConversationLog.h"
#include "Dialogs.h"
#include "HostSide.h"
#include "MainUnit.h"
#include "MemberSide.h"
#include "NameList.h"
#include "PanelStack.h"
#include "RawPeer.h"
#include "ScriptedBoxes.h"
#include "UnhandledException.h"
#include "Wait.h"
#include "WarnUnit.h"

using namespace std::chrono_literals;

namespace {

const QColor kRed(255, 0, 0);

// Reads the colour from the widget's effective palette, which includes what it inherits from its
// parents, so a label inside a red group box shows red here unless it sets its own colour back.
QColor TextColor(const QWidget* widget) {
  return widget->palette().color(QPalette::WindowText);
}

TSocketOptions FastOptions() {
  TSocketOptions options;
  options.messageSpacing = 5ms;
  options.closeDrainLimit = 300ms;  // peers here do not close their ends by themselves
  return options;
}

class MainWindowTest : public ::testing::Test {
 protected:
  // The order of these members matters. The scripted boxes exist before the window is built and
  // outlive it, and the port is chosen before the form's initializer uses it. Members of a derived
  // fixture come after the form and are destroyed before it.
  ScriptedBoxes boxes;
  quint16 port = FreePort();
  std::unique_ptr<TForm1> form = std::make_unique<TForm1>(port, FastOptions());

  void SetUp() override {
    form->show();
    // The tests read positions, focus and visibility, which mean little until the window is really
    // on the screen. A failed assertion in SetUp also keeps the test's body from running.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  }

  int Top(QWidget* panel) { return form->Panels().PanelTop(panel); }
  bool Shown(QWidget* panel) { return form->Panels().PanelShown(panel); }
  // The shown top panels from the top down, with Panel1's top at the end.
  QList<int> Stack() {
    // The entries keep a fixed order, name, server, client, message and then Panel1, whatever the
    // order on the screen, and -1 marks a hidden panel, since 0 is a real position. {0, 82, -1,
    // 41, 123} therefore reads: name on top, message at 41, server at 82, client hidden, and
    // Panel1 from 123 down.
    QList<int> tops;
    for (QWidget* panel :
         {static_cast<QWidget*>(form->NamePanel), static_cast<QWidget*>(form->ServerPanel),
          static_cast<QWidget*>(form->ClientPanel), static_cast<QWidget*>(form->MessagePanel)}) {
      tops.append(Shown(panel) ? Top(panel) : -1);
    }
    tops.append(form->Panel1->y());
    return tops;
  }
};

TEST_F(MainWindowTest, StartsInMemberModeWithBothSidesClosed) {
  EXPECT_TRUE(form->ClientMode->isChecked());
  EXPECT_FALSE(form->ServerMode->isChecked());
  EXPECT_EQ(form->StatusLabel->text(), "Not Connected");
  EXPECT_EQ(TextColor(form->StatusLabel), kRed);
  // Asked in two ways, here through the panel stack's own record and next through the widget's
  // flag, since the two have to agree.
  EXPECT_FALSE(Shown(form->ServerPanel));
  EXPECT_TRUE(form->ServerPanel->isHidden());
  EXPECT_TRUE(form->NamePanelMenu->isChecked());
  EXPECT_FALSE(form->ServerPanelMenu->isChecked());
  EXPECT_TRUE(form->ClientPanelMenu->isChecked());
  EXPECT_TRUE(form->MessagePanelMenu->isChecked());
  EXPECT_EQ(form->NameEdit->text(), "Your Name");
  EXPECT_FALSE(form->NameEdit->isReadOnly());
  EXPECT_EQ(form->ServerAddress->text(), "255.255.255.255");
  EXPECT_EQ(form->ServerName->text(), "");
  EXPECT_EQ(form->MessageEdit->text(), "");
  EXPECT_EQ(form->ConnectButton->text(), "Connect");
  EXPECT_EQ(form->Connections->text(), "0");
  EXPECT_FALSE(form->Chat().Member().ClientSock().Active());
  EXPECT_FALSE(form->Chat().Host().ServerSock().Active());
  EXPECT_TRUE(form->LogFileName().isEmpty());
  EXPECT_EQ(form->Messages->LineCount(), 0);
  EXPECT_EQ(form->Names().Count(), 0);
  EXPECT_TRUE(boxes.messages.isEmpty());
  EXPECT_EQ(boxes.warnings, 0);
}

TEST_F(MainWindowTest, WindowFollowsTheDesign) {
  EXPECT_EQ(form->windowTitle(), QStringLiteral("Ｉｎｔｅｒｎｅｔ　Kelvane"));
  EXPECT_EQ(form->pos(), QPoint(192, 107));
  // The outer size, window frame included. A call to resize() sets the size inside the frame
  // instead, so the two numbers are not interchangeable.
  EXPECT_EQ(form->frameGeometry().size(), QSize(640, 480));
  // QFontInfo tells which font was really matched, while font() only tells which one was
  // requested. Either of the two families is accepted, depending on what the machine has.
  const QFontInfo font(form->font());
  EXPECT_TRUE(font.family() == "IPAPGothic" || font.family() == "Noto Sans CJK JP")
      << font.family().toStdString();
  EXPECT_EQ(form->font().pointSize(), 9);
  EXPECT_EQ(form->StatusLabel->font().family(), form->font().family());

  EXPECT_EQ(form->RadioGroup2->title(), "Mode");
  EXPECT_EQ(form->RadioGroup2->geometry(), QRect(190, 1, 259, 39));
  EXPECT_EQ(form->ServerMode->text(), QStringLiteral("親(Server Mode)"));
  // In the name panel's coordinates, not the frame's, as the button is a child of the panel. The
  // frame covers x from 190 to 448 and this button 208 to 320, so it lies inside the frame while
  // being its sibling.
  EXPECT_EQ(form->ServerMode->geometry(), QRect(208, 16, 113, 17));
  EXPECT_EQ(form->ClientMode->text(), QStringLiteral("子(Client Mode)"));
  EXPECT_EQ(form->ClientMode->geometry(), QRect(328, 16, 113, 17));
  EXPECT_EQ(form->ServerMode->parentWidget(), form->NamePanel);  // laid over the frame
  EXPECT_EQ(form->NameEdit->geometry(), QRect(56, 12, 121, 20));
  EXPECT_EQ(form->StatusLabel->pos(), QPoint(464, 16));
  EXPECT_EQ(form->GroupBox1->title(), "Local Information");
  EXPECT_EQ(form->GroupBox1->width(), 448);
  EXPECT_EQ(form->ConnectLabel->text(), "Connections:");
  EXPECT_EQ(form->ConnectLabel->pos(), QPoint(464, 16));
  EXPECT_EQ(form->LocalAddress->text(), "255.255.255.255");
  EXPECT_EQ(form->LocalName->text(), "localhost");
  EXPECT_EQ(form->GroupBox2->title(), QStringLiteral("親(Server)"));
  EXPECT_EQ(form->GroupBox2->width(), 528);
  EXPECT_EQ(TextColor(form->GroupBox2), kRed);
  // The labels inside the red group box keep the application's normal text colour. A child
  // inherits its parent's palette in Qt, so this holds only as long as they are given their own
  // colour.
  EXPECT_EQ(TextColor(form->Label9), QApplication::palette().color(QPalette::WindowText));
  EXPECT_EQ(TextColor(form->Label11), QApplication::palette().color(QPalette::WindowText));
  EXPECT_EQ(form->ConnectButton->geometry(), QRect(544, 8, 75, 25));
  EXPECT_EQ(form->Label12->text(), "Message:");
  EXPECT_EQ(form->MessageEdit->geometry(), QRect(72, 10, 457, 20));
  EXPECT_EQ(form->SendButton->text(), "Send");
  EXPECT_EQ(form->SendButton->geometry(), QRect(544, 8, 75, 25));

  EXPECT_TRUE(form->Messages->isReadOnly());
  EXPECT_EQ(form->NameList->width(), 103);
  // The list ends one pixel before the right edge of Panel1, and the next check has the log end
  // exactly where the list begins, with no gap between them.
  EXPECT_EQ(form->NameList->x() + form->NameList->width(), form->Panel1->width() - 1);
  EXPECT_EQ(form->Messages->x() + form->Messages->width(), form->NameList->x());
  EXPECT_EQ(form->NameList->header()->sectionSize(0), 99);
  EXPECT_EQ(form->NameList->model()->headerData(0, Qt::Horizontal, Qt::DisplayRole), "Name");
  EXPECT_EQ(form->NameList->editTriggers(), QAbstractItemView::NoEditTriggers);
  EXPECT_EQ(form->NameList->selectionMode(), QAbstractItemView::SingleSelection);
  EXPECT_FALSE(form->NameList->isSortingEnabled());
}

// With the substitute font no text is cut and no two controls of a row run together
// (the mode buttons lie over their frame on purpose).
TEST_F(MainWindowTest, NothingIsClippedOrOverlapping) {
  // The server panel is hidden in member mode. Showing it has its controls checked as well, with
  // all the panels laid out together.
  form->ServerPanelMenu->trigger();
  const QList<QWidget*> parents{form->NamePanel,   form->ServerPanel, form->GroupBox1,
                                form->ClientPanel, form->GroupBox2,   form->MessagePanel};
  for (QWidget* parent : parents) {
    QList<QWidget*> children;
    for (QObject* child : parent->children()) {
      // Children that are windows of their own are left out, because their geometry is in screen
      // coordinates and cannot be compared with the parent's area. The cast drops children that
      // are no widgets, such as layouts and actions.
      if (auto* widget = qobject_cast<QWidget*>(child); widget && !widget->isWindow()) {
        children.append(widget);
      }
    }
    for (QWidget* child : children) {
      SCOPED_TRACE(child->objectName().toStdString());
      EXPECT_TRUE(parent->rect().contains(child->geometry()));
      if (auto* label = qobject_cast<QLabel*>(child)) {
        EXPECT_GE(label->width(), label->sizeHint().width());
      } else if (auto* edit = qobject_cast<QLineEdit*>(child)) {
        const int frame = edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, edit);
        // A line edit needs the width of its text, a frame on both sides and 4 pixels to spare.
        // With a frame of 2, a box 121 pixels wide has room for 113 pixels of text.
        EXPECT_LE(edit->fontMetrics().horizontalAdvance(edit->text()) + 2 * frame + 4,
                  edit->width());
        EXPECT_GE(edit->height(), edit->fontMetrics().height() + 2);
      } else if (qobject_cast<QRadioButton*>(child) || qobject_cast<QPushButton*>(child)) {
        // A button may be up to 10 pixels narrower than its hint, so one 75 pixels wide passes
        // with a hint of up to 85.
        EXPECT_GE(child->width(), child->sizeHint().width() - 10);  // buttons' own padding
      }
    }
    for (int i = 0; i < children.size(); ++i) {
      // Starting at i + 1 compares each pair once and no control with itself. The mode buttons are
      // excused only against their frame; they are still compared with each other and with the
      // rest of the row. Controls that merely touch do not count as intersecting.
      for (int j = i + 1; j < children.size(); ++j) {
        const bool overFrame = children[i] == form->RadioGroup2 || children[j] == form->RadioGroup2;
        if (overFrame) continue;
        EXPECT_FALSE(children[i]->geometry().intersects(children[j]->geometry()))
            << children[i]->objectName().toStdString() << " and "
            << children[j]->objectName().toStdString();
      }
    }
  }
}

TEST_F(MainWindowTest, MainMenuHasEveryItem) {
  QStringList menus;
  for (QAction* action : form->menuBar()->actions()) menus << action->text();
  EXPECT_EQ(menus, QStringList({"&File", "&View", "&Help"}));
  auto captions = [](QMenu* menu) {
    QStringList list;
    for (QAction* action : menu->actions()) list << (action->isSeparator() ? "-" : action->text());
    return list;
  };
  EXPECT_EQ(captions(form->File1), QStringList({"&Save log", "Save log &As", "-", "E&xit"}));
  EXPECT_EQ(captions(form->View1), QStringList({"&Name Panel", "&Server Panel", "&Client Panel",
                                                "&Message Panel", "-", "&Font", "&Encoding"}));
  EXPECT_EQ(captions(form->FontSize1), QStringList({"&Color", "&Size"}));
  EXPECT_EQ(captions(form->Color1), QStringList({"&Aqua", "&Black", "Blue", "&Green", "&Purple",
                                                 "&Red", "&Window Text", "&Yellow"}));
  EXPECT_EQ(captions(form->Size1), QStringList({"6", "9", "12", "14", "18", "24", "36", "48"}));
  EXPECT_EQ(captions(form->Help1), QStringList({"&Index", "-", "&About"}));
  EXPECT_FALSE(form->Index1->isEnabled());
  EXPECT_TRUE(form->About1->isEnabled());
  for (QAction* color : form->Color1->actions()) {
    // Compares both ways, so the test fails if the expected colour is unchecked and also if a
    // second one is checked. The sizes below are held to the same rule, and the 9 there agrees
    // with the window's font size at the start.
    EXPECT_EQ(color->isChecked(), color == form->WindowText1) << color->text().toStdString();
  }
  for (QAction* size : form->Size1->actions()) {
    EXPECT_EQ(size->isChecked(), size == form->N9) << size->text().toStdString();
  }
  for (QMenu* menu : {form->File1, form->View1, form->Color1, form->Size1, form->Help1}) {
    for (QAction* action : menu->actions()) EXPECT_TRUE(action->shortcut().isEmpty());
  }
}

// host -> member -> host: ClientPanel is shown before ServerPanel is hidden, which
// pushes the hidden ServerPanel below MessagePanel, where it is shown again.
TEST_F(MainWindowTest, PanelsStackByTheirLastPositions) {
  // Each top panel is 41 pixels high, so three shown panels put Panel1 at 123 and four put it at
  // 164.
  EXPECT_EQ(Stack(), QList<int>({0, -1, 41, 82, 123}));
  form->ServerMode->setChecked(true);
  EXPECT_EQ(Stack(), QList<int>({0, 41, -1, 82, 123}));  // right below NamePanel
  // Scripts the warning dialog's answer for the switch back to member mode. 1 is the result of its
  // OK button and 2 that of Cancel.
  boxes.warnAnswers = {1};
  form->ClientMode->setChecked(true);
  // ClientPanel comes back at 41, ahead of ServerPanel, which moves to 82 and pushes MessagePanel
  // to 123. Hiding ServerPanel then lets MessagePanel rise to 82, but ServerPanel itself keeps its
  // 82.
  EXPECT_EQ(Stack(), QList<int>({0, -1, 41, 82, 123}));
  EXPECT_EQ(Top(form->ServerPanel), 82);  // kept while hidden
  form->ServerMode->setChecked(true);
  // ClientPanel goes first, so MessagePanel rises to 41. ServerPanel then appears at the 82 it had
  // kept, which is now below MessagePanel. Showing it before hiding ClientPanel would meet
  // MessagePanel at 82 as well and give a different order.
  EXPECT_EQ(Stack(), QList<int>({0, 82, -1, 41, 123}));  // now below MessagePanel
  // Panel1 takes whatever height the top panels leave, here the area less three panels of 41.
  EXPECT_EQ(form->Panel1->height(), form->Area->height() - 123);
  EXPECT_EQ(form->MessagePanel->width(), form->Area->width());
}

TEST_F(MainWindowTest, ViewTogglesWorkInMemberMode) {
  // Showing the server panel while not hosting: empty local information, the last count.
  form->SetConnectionCount(3);
  form->ServerPanelMenu->trigger();
  EXPECT_TRUE(form->ServerPanelMenu->isChecked());
  EXPECT_TRUE(Shown(form->ServerPanel));
  EXPECT_EQ(Stack(), QList<int>({0, 41, 82, 123, 164}));
  EXPECT_EQ(form->LocalAddress->text(), "");
  EXPECT_EQ(form->LocalName->text(), "");
  EXPECT_EQ(form->Connections->text(), "3");

  // Hiding the name panel takes the mode buttons along; nothing else changes.
  form->NamePanelMenu->trigger();
  EXPECT_FALSE(form->NamePanelMenu->isChecked());
  // isVisibleTo asks whether the button would be seen if the form were. It is false here because
  // the button's parent panel is hidden, and the mode it stands for stays checked all the same.
  EXPECT_FALSE(form->ClientMode->isVisibleTo(form.get()));
  EXPECT_TRUE(form->ClientMode->isChecked());
  EXPECT_EQ(form->StatusLabel->text(), "Not Connected");
  EXPECT_EQ(Stack(), QList<int>({-1, 0, 41, 82, 123}));
  form->NamePanelMenu->trigger();  // back on top: shown first among equal positions
  EXPECT_TRUE(form->NamePanelMenu->isChecked());
  EXPECT_EQ(Stack(), QList<int>({0, 41, 82, 123, 164}));

  form->MessagePanelMenu->trigger();
  form->ClientPanelMenu->trigger();
  EXPECT_FALSE(form->MessagePanelMenu->isChecked());
  EXPECT_FALSE(form->ClientPanelMenu->isChecked());
  EXPECT_EQ(Stack(), QList<int>({0, 41, -1, -1, 82}));
  EXPECT_EQ(form->Panel1->height(), form->Area->height() - 82);
  EXPECT_FALSE(form->Chat().Host().ServerSock().Active());
}

TEST_F(MainWindowTest, ViewTogglesWorkInHostMode) {
  form->ServerMode->setChecked(true);
  ASSERT_EQ(form->LocalAddress->text(), "0.0.0.0");
  form->ClientPanelMenu->trigger();  // the member's panel while hosting
  EXPECT_TRUE(form->ClientPanelMenu->isChecked());
  // ClientPanel returns at its old 41, where ServerPanel already stands, and the newly shown panel
  // wins the tie. ServerPanel moves to 82 and MessagePanel to 123.
  EXPECT_EQ(Stack(), QList<int>({0, 82, 41, 123, 164}));
  EXPECT_TRUE(Shown(form->ClientPanel));  // shown first among equal positions
  // A text the program would not write itself. If the address is right again afterwards, the
  // refresh must have run, even though the panel was being hidden.
  form->LocalAddress->setText("stale");
  form->ServerPanelMenu->trigger();  // hidden: the refresh empties nothing while listening
  EXPECT_FALSE(form->ServerPanelMenu->isChecked());
  EXPECT_FALSE(Shown(form->ServerPanel));
  EXPECT_EQ(form->LocalAddress->text(), "0.0.0.0");
  EXPECT_TRUE(form->ServerMode->isChecked());
  EXPECT_TRUE(form->Chat().Host().ServerSock().Active());
  EXPECT_EQ(form->StatusLabel->text(), "Listening");
}

TEST_F(MainWindowTest, LocalInformationFollowsTheServer) {
  form->ServerMode->setChecked(true);
  EXPECT_EQ(form->LocalAddress->text(), "0.0.0.0");
  EXPECT_EQ(form->LocalName->text(), QString::fromLocal8Bit(TServerSocket::LocalHostName()));
  for (QWidget* target :
       {static_cast<QWidget*>(form->GroupBox1), static_cast<QWidget*>(form->ServerPanel)}) {
    // Both texts are spoiled before each double click, so each target has to cause a refresh of
    // its own and cannot pass on the result of the one before.
    form->LocalAddress->setText("x");
    form->LocalName->setText("y");
    QTest::mouseDClick(target, Qt::LeftButton);
    EXPECT_EQ(form->LocalAddress->text(), "0.0.0.0");
    EXPECT_EQ(form->LocalName->text(), QString::fromLocal8Bit(TServerSocket::LocalHostName()));
  }
  // A change of the window's width reaches the panel and refreshes it.
  form->LocalAddress->setText("x");
  form->resize(700, 480);
  EXPECT_EQ(form->LocalAddress->text(), "0.0.0.0");
  EXPECT_EQ(form->ServerPanel->width(), 700);
}

// The member's Enter keys, against a host of plain sockets.
class MainWindowKeysTest : public MainWindowTest {
 protected:
  // Listens on the port the form was given for its own server as well. The form connects to this
  // port as a member, so tests of this fixture have to stay in member mode; hosting would need the
  // port that is already taken here.
  RawListener host{port};

  // Connects by pressing Enter in the given box and returns the host's end of the connection, with
  // the greeting already read, so a test sees only what is sent afterwards. The ASSERT macros
  // cannot be used in a function that returns a value, so a failed accept is recorded and an empty
  // peer returned.
  RawPeer ConnectByEnter(QLineEdit* box, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    form->ServerAddress->setText("127.0.0.1");
    QTest::keyClick(box, Qt::Key_Return, modifiers);
    std::optional<RawPeer> peer = host.Accept();
    EXPECT_TRUE(peer.has_value());
    if (!peer) return RawPeer();
    // "Enter:" is 6 bytes and the default name "Your Name" 9, which makes 15. The count has to
    // change along with the default name.
    EXPECT_EQ(peer->ReadExactly(15), "Enter:Your Name");
    EXPECT_TRUE(WaitUntil([&] { return form->Chat().Member().ClientSock().Active(); }));
    return std::move(*peer);
  }
};

TEST_F(MainWindowKeysTest, EnterInMessageEditSendsWhateverModifiersAreHeld) {
  RawPeer peer = ConnectByEnter(form->ServerAddress);
  struct Case {
    int key;
    Qt::KeyboardModifiers modifiers;
    const char* line;
  };
  // Qt has separate key codes for the main Enter key (Key_Return) and the one on the keypad
  // (Key_Enter), so the window has to handle both.
  for (const Case& c : {Case{Qt::Key_Return, Qt::NoModifier, "plain"},
                        Case{Qt::Key_Return, Qt::ShiftModifier, "shift"},
                        Case{Qt::Key_Return, Qt::ControlModifier, "control"},
                        Case{Qt::Key_Enter, Qt::KeypadModifier, "keypad"}}) {
    form->MessageEdit->setText(c.line);
    QTest::keyClick(form->MessageEdit, Qt::Key(c.key), c.modifiers);
    // "Message:" is 8 bytes, so for "plain" exactly 13 bytes are read. Reading the exact length
    // leaves nothing behind for the next case, nor for the silence check at the end.
    EXPECT_EQ(peer.ReadExactly(8 + qsizetype(strlen(c.line))), QByteArray("Message:") + c.line);
    EXPECT_EQ(form->MessageEdit->text(), "");
  }
  form->MessageEdit->setText("typed");
  QTest::keyClick(form->MessageEdit, Qt::Key_A);  // other keys only type
  // setText leaves the cursor at the end, and Key_A without Shift types a small letter, so "typed"
  // becomes "typeda".
  EXPECT_EQ(form->MessageEdit->text(), "typeda");
  EXPECT_TRUE(peer.Silent(100ms));
  ASSERT_GT(form->Messages->LineCount(), 0);
  // The plain peer sends nothing back, so this line was logged by the sending itself, without a
  // name in front. That it is still the last one also shows that the text typed after it was not
  // logged.
  EXPECT_EQ(form->Messages->Line(form->Messages->LineCount() - 1).Bytes(), "keypad");
}

TEST_F(MainWindowKeysTest, EnterInServerNameDisconnectsWhileConnected) {
  RawPeer peer = ConnectByEnter(form->ServerAddress, Qt::ShiftModifier);
  EXPECT_EQ(form->ConnectButton->text(), "Disconnect");
  EXPECT_TRUE(form->NameEdit->isReadOnly());
  QTest::keyClick(form->ServerName, Qt::Key_Return);
  QByteArray rest;
  // Collects everything that arrives up to the close. The comparison below is with the whole of
  // it, so the farewell must come before the connection ends and must be the only thing sent.
  EXPECT_TRUE(peer.WaitClosed(5s, &rest));
  EXPECT_EQ(rest, "Exit:Your Name");
  EXPECT_EQ(form->ConnectButton->text(), "Connect");
  EXPECT_EQ(form->StatusLabel->text(), "Not Connected");
  EXPECT_FALSE(form->NameEdit->isReadOnly());
}

TEST_F(MainWindowTest, ExitClosesTheWindow) {
  form->Exit1->trigger();
  EXPECT_FALSE(form->isVisible());
}

// Send and Connect end with the focus in the message box; a disconnect leaves it where it
// is, and so does everything while the message panel is hidden.
TEST_F(MainWindowTest, SendAndConnectGiveTheFocusToTheMessageBox) {
  // Qt reports no focus widget while none of the application's windows is active, so the focus
  // checks below depend on this.
  form->activateWindow();
  auto focusOn = [&](QWidget* widget) {
    widget->setFocus();
    return WaitUntil([&] { return QApplication::focusWidget() == widget; });
  };
  // Only watches, where focusOn also sets the focus. The short limit is there for the checks that
  // expect false, since each of those has to wait it out in full.
  auto focused = [&](QWidget* widget) {
    return WaitUntil([&] { return QApplication::focusWidget() == widget; }, 500ms);
  };
  ASSERT_TRUE(focusOn(form->NameEdit));
  form->SendButtonClick(form->SendButton);  // nothing to send, not connected
  EXPECT_TRUE(focused(form->MessageEdit));

  ASSERT_TRUE(focusOn(form->NameEdit));
  RawListener host(port);
  form->ServerAddress->setText(QStringLiteral("127.0.0.1"));
  form->ConnectButtonClick(form->ConnectButton);  // an attempt
  EXPECT_TRUE(focused(form->MessageEdit));
  ASSERT_TRUE(focusOn(form->NameEdit));
  // Nobody accepts on the listener, but the system may complete the connection by itself, so this
  // click can meet either state. In both the button ends what the first click began, and the focus
  // must stay in the name box.
  form->ConnectButtonClick(form->ConnectButton);  // abandons it, or disconnects
  EXPECT_FALSE(focused(form->MessageEdit));
  EXPECT_EQ(QApplication::focusWidget(), form->NameEdit);

  form->MessagePanelMenu->trigger();  // hidden
  ASSERT_TRUE(focusOn(form->ServerAddress));
  form->ConnectButtonClick(form->ConnectButton);
  form->SendButtonClick(form->SendButton);
  EXPECT_EQ(QApplication::focusWidget(), form->ServerAddress);
}

// The chat's errors are shown after the event that raised them, one at a time, in
// order; a text already waiting is not shown twice.
TEST_F(MainWindowTest, ErrorsGoToTheirBoxesAfterTheEventInOrderEachWaitingTextOnce) {
  form->ShowError("Can't open ClientSocket");
  form->ShowFailure("非同期ｿｹｯﾄｴﾗｰ 104");
  form->ShowError("Can't open ClientSocket");
  form->ShowError("Can't send a name");
  EXPECT_TRUE(boxes.messages.isEmpty());  // not from inside the event
  // Counting the two plain messages also covers the failure box, because that one was queued
  // between them and the boxes are shown in order. Of the four calls, the third repeats a text
  // still waiting and adds nothing.
  ASSERT_TRUE(WaitUntil([&] { return boxes.messages.size() == 2; }));
  EXPECT_EQ(boxes.messages,
            QList<QString>({"Error: Can't open ClientSocket", "Error: Can't send a name"}));
  EXPECT_EQ(boxes.errorBoxes, QList<QString>{"非同期ｿｹｯﾄｴﾗｰ 104."});
  EXPECT_EQ(form->Boxes().Waiting(), 0);
  form->ShowError("Can't open ClientSocket");  // shown again: it is no longer waiting
  EXPECT_TRUE(WaitUntil([&] { return boxes.messages.size() == 3; }));
}

// The rule looks only at the last character and compares it with '.', which is 46 in ASCII. ')'
// (41), '-' (45), a space (32) and '.' itself are not greater, so the text stays as it is; '/'
// (47), digits and letters are greater and get a full stop. An empty text has no last character
// and stays empty.
TEST(ApplicationErrorBox, AddsAFullStopAfterTextThatSortsAfterIt) {
  struct Case {
    const char* message;
    const char* shown;
  } cases[] = {
      {"Failed", "Failed."},
      {"Done.", "Done."},
      {"(5)", "(5)"},
      {"Error 10054", "Error 10054."},
      {"", ""},
      {"trailing space ", "trailing space "},
      {"a-", "a-"},
      {"a/", "a/."},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorBoxText(c.message), c.shown) << c.message;
  EXPECT_EQ(ErrorBoxText("非同期ｿｹｯﾄｴﾗｰ 104"), QStringLiteral("非同期ｿｹｯﾄｴﾗｰ 104."));
  EXPECT_EQ(ErrorBoxText("ｴﾗｰ"), QStringLiteral("ｴﾗｰ."));  // a multi-byte last character
}

TEST(ApplicationErrorBox, EscapedExceptionsReachTheBox) {
  ScriptedBoxes boxes;
  // The handler is global to the process, so the previous one is kept and put back, or later tests
  // would run with this one. ShowApplicationError is not handed the scripted boxes but still
  // reaches them, so they have to be alive while it runs.
  const UnhandledExceptionHandler previous = SetUnhandledExceptionHandler(ShowApplicationError);
  RunGuarded([] { throw std::runtime_error("Something broke"); });
  SetUnhandledExceptionHandler(previous);
  EXPECT_EQ(boxes.errorBoxes, QList<QString>({"Something broke."}));
}

TEST(ApplicationTitle, IsTheProgramFileNameWithoutExtension) {
  // The name of this test's own executable. The box tests below expect it as a caption too, so
  // renaming the executable means changing them all.
  EXPECT_EQ(ApplicationTitle(), "main_window_test");
}

// The real boxes, answered by a timer inside their nested event loop.
void AnswerNextBox(std::function<void(QWidget* box)> answer) {
  // Has to be called before the box is opened, as nothing after the opening call runs until the
  // box is closed. The timer fires every 10 ms inside the box's own event loop and does nothing
  // until a modal widget is active. The answer must close the box, or the opening call does not
  // return.
  auto* timer = new QTimer;
  QObject::connect(timer, &QTimer::timeout, [timer, answer] {
    if (QWidget* box = QApplication::activeModalWidget()) {
      // Stopped before answering, so that one call answers one box even if the answer lets further
      // events run. The timer is deleted later, not at once, because this function is running from
      // its signal and is destroyed along with it.
      timer->stop();
      timer->deleteLater();
      answer(box);
    }
  });
  timer->start(10);
}

TEST(RealModalBoxes, PlainMessageHasTheTitleNoIconAndOneOk) {
  TModalBoxes real;
  QString caption, text;
  // -1 is neither an icon nor a possible count. NoIcon is 0, so starting from 0 would let the icon
  // check pass without a box having been seen.
  int icon = -1, buttons = -1;
  AnswerNextBox([&](QWidget* widget) {
    auto* box = qobject_cast<QMessageBox*>(widget);
    ASSERT_NE(box, nullptr);
    caption = box->windowTitle();
    text = box->text();
    icon = box->icon();
    buttons = int(box->buttons().size());
    // The single button serves as both default and escape button, so Enter and Esc both close the
    // box. The first box is answered with Esc and the second with Enter.
    EXPECT_EQ(box->defaultButton(), box->escapeButton());
    QTest::keyClick(box, Qt::Key_Escape);
  });
  real.ShowPlainMessage("Error: Can't close ServerSocket");
  EXPECT_EQ(caption, "main_window_test");
  EXPECT_EQ(text, "Error: Can't close ServerSocket");
  EXPECT_EQ(icon, QMessageBox::NoIcon);
  EXPECT_EQ(buttons, 1);

  AnswerNextBox([&](QWidget* widget) {
    auto* box = qobject_cast<QMessageBox*>(widget);
    ASSERT_NE(box, nullptr);
    icon = box->icon();
    caption = box->windowTitle();
    QTest::keyClick(box, Qt::Key_Return);
  });
  real.ShowErrorBox("Something broke.");
  EXPECT_EQ(icon, QMessageBox::Critical);
  EXPECT_EQ(caption, "main_window_test");
}

TEST(RealModalBoxes, WarningDialogReturnsTheButtonsResult) {
  TWarnDialog dialog;
  TModalBoxes real(&dialog);
  AnswerNextBox([](QWidget* box) { QTest::keyClick(box->focusWidget(), Qt::Key_Return); });
  EXPECT_EQ(real.AskWarning(), 2);  // Enter presses Cancel, which has the focus
  AnswerNextBox([&](QWidget*) { QTest::mouseClick(dialog.Button1, Qt::LeftButton); });
  EXPECT_EQ(real.AskWarning(), 1);
  // Comes after the OK answer on purpose: the same dialog is shown again, so a result left over
  // from that round would be 1 and be noticed here.
  AnswerNextBox([&](QWidget* box) { box->close(); });
  EXPECT_EQ(real.AskWarning(), 2);  // the close box
}

TEST(WarnDialog, FollowsItsDesign) {
  TWarnDialog dialog;
  EXPECT_EQ(dialog.windowTitle(), "Warning!");
  EXPECT_EQ(dialog.size(), QSize(221, 149));
  // Equal minimum and maximum sizes keep the user from resizing the dialog.
  EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize());
  EXPECT_EQ(dialog.Label1->text(), QStringLiteral("現在の接続が解除されます。"));
  EXPECT_EQ(dialog.Label1->pos(), QPoint(32, 24));
  EXPECT_EQ(dialog.Label2->text(), QStringLiteral("よろしいですか？"));
  EXPECT_EQ(dialog.Label2->pos(), QPoint(48, 48));
  EXPECT_EQ(dialog.Button1->text(), "OK");
  EXPECT_EQ(dialog.Button1->geometry(), QRect(24, 96, 75, 25));
  EXPECT_EQ(dialog.Button2->text(), "Cancel");
  EXPECT_EQ(dialog.Button2->geometry(), QRect(120, 96, 75, 25));
  EXPECT_FALSE(dialog.Button1->isDefault());
  EXPECT_FALSE(dialog.Button2->isDefault());
  EXPECT_TRUE(dialog.rect().contains(dialog.Label1->geometry()));
  EXPECT_TRUE(dialog.windowFlags() & Qt::WindowCloseButtonHint);
  EXPECT_FALSE(dialog.windowFlags() & Qt::WindowMaximizeButtonHint);
}

TEST(WarnDialog, EscDoesNothingAndTheCloseBoxAnswersCancel) {
  TWarnDialog dialog;
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  EXPECT_EQ(dialog.focusWidget(), dialog.Button2);
  // A plain QDialog is rejected by Esc. This one has to ignore the key and stay open.
  QTest::keyClick(&dialog, Qt::Key_Escape);
  EXPECT_TRUE(dialog.isVisible());
  dialog.close();
  EXPECT_FALSE(dialog.isVisible());
  // QDialog's own result for a rejected dialog is 0, so the 2 shows that closing is turned into
  // the Cancel button's answer.
  EXPECT_EQ(dialog.result(), 2);
}

TEST(WarnDialog, IsCentredOnceAndThenShownWhereItWasLeft) {
  TWarnDialog dialog;
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  const QPoint centre = QApplication::primaryScreen()->availableGeometry().center();
  // manhattanLength adds the horizontal and vertical distances, so 2 allows for a pixel of
  // rounding in each direction, which odd sizes such as 221 by 149 bring about.
  EXPECT_LE((dialog.frameGeometry().center() - centre).manhattanLength(), 2);
  dialog.move(10, 20);
  // Hides the dialog without destroying it. The next show must keep the position set by the move
  // and not centre the dialog a second time.
  dialog.done(1);
  dialog.show();
  EXPECT_EQ(dialog.pos(), QPoint(10, 20));
  dialog.done(1);
}

}  // namespace

namespace {

// Tab runs through the panels in their order; of the two mode buttons only the checked
// one is a stop.
TEST_F(MainWindowTest, TabVisitsTheCheckedModeButtonOnly) {
  form->activateWindow();
  form->NameEdit->setFocus();
  ASSERT_TRUE(WaitUntil([&] { return QApplication::focusWidget() == form->NameEdit; }));
  QList<QWidget*> visited;
  for (int i = 0; i < 7; ++i) {
    // Each Tab goes to the widget that has the focus at that moment, so the seven presses walk the
    // chain from stop to stop. Sending them all to NameEdit would not follow it.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    visited.append(QApplication::focusWidget());
  }
  // ServerMode is missing between the name box and ClientMode because it is unchecked, and nothing
  // in the server panel appears because that panel is hidden in member mode.
  EXPECT_EQ(visited, QList<QWidget*>({form->ClientMode, form->ServerAddress, form->ServerName,
                                      form->ConnectButton, form->MessageEdit, form->SendButton,
                                      form->Messages}));
  form->ServerMode->setChecked(true);
  form->NameEdit->setFocus();
  QTest::keyClick(form->NameEdit, Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), form->ServerMode);
}

}  // namespace
