/*
 * Builds the main window and joins it to the two halves of the chat, the host side and the member
 * side, which share one name list and get the window itself to report to. User actions arrive as
 * button signals, menu items or filtered key events, pass through RunGuarded and end in a handler
 * that hands the work to the host, the member, the view settings or the log saver. The checked
 * mode button decides which side sends. Construction order matters: controls and menu items exist
 * before the objects that are given them, and the first mode is set before the mode handlers are
 * connected.
 */
#include "MainUnit.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QFileDialog>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPalette>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QTreeView>
#include <QWindow>

#include "ConversationLog.h"
#include "Dialogs.h"
#include "ESocketError.h"
#include "GroupFrame.h"
#include "HostSide.h"
#include "LogFile.h"
#include "MemberSide.h"
#include "NameList.h"
#include "PanelStack.h"
#include "UnhandledException.h"
#include "ViewSettings.h"
#include "WindowFont.h"

namespace {

// The height of each top panel. The group frames inside start at 1 and are 2 less, 39 pixels,
// which leaves one pixel for the panel's bevel above and below.
constexpr int kPanelHeight = 41;
// The code that KeyCode gives for both Return and the keypad's Enter, and that the key handlers
// compare with.
constexpr quint16 kEnterKey = 13;
const QColor kRed(255, 0, 0);

QColor WindowTextColor() {
  return QApplication::palette().color(QPalette::WindowText);
}

// Without a colour group, setColor changes the active, inactive and disabled colours alike, so the
// text looks the same in each state.
void SetTextColor(QWidget* widget, const QColor& color) {
  QPalette colors = widget->palette();
  colors.setColor(QPalette::WindowText, color);
  widget->setPalette(colors);
}

// A label that sizes itself to its text, as the design's labels do.
QLabel* NewLabel(const QString& text, QWidget* parent, int left, int top, const char* name) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QLatin1String(name));
  label->move(left, top);
  label->adjustSize();
  return label;
}

// The label keeps its left end and grows to the right; neighbours that FitToFont has placed are
// not moved again.
void SetLabelText(QLabel* label, const QString& text) {
  label->setText(text);
  label->adjustSize();
}

QLineEdit* NewEdit(const QString& text, QWidget* parent, const QRect& place, const char* name) {
  auto* edit = new QLineEdit(text, parent);
  edit->setObjectName(QLatin1String(name));
  edit->setGeometry(place);
  return edit;
}

// The design places its controls for a narrower face than the substitute. Where a text
// would be cut or run into its neighbour, the control grows and what follows it in the
// row moves right (the last edit box of a row keeps its right end).
constexpr int kLeastGap = 3;

// Only widens. With a frame of 2 pixels and a text 100 wide, the box needs 100 + 4 + 4 + 2 = 110
// pixels: one of 89 grows to 110, one of 121 stays.
void FitEditToText(QLineEdit* edit) {
  const int frame = edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, edit);
  // Two pixels of the edit's own margin on each side, and room for the cursor.
  const int needed = edit->fontMetrics().horizontalAdvance(edit->text()) + 2 * frame + 4 + 2;
  if (edit->width() < needed) edit->resize(needed, edit->height());
}

// Moves the right control only if it starts too early. A left one at 16 that is 70 wide ends at
// 86, so the right one must start at 89; from 80 it shifts by 9. With keepRightEnd a width of 281
// then becomes 272 and the right edge stays put. Both must have the same parent, because positions
// are relative to it.
void KeepClear(const QWidget* left, QWidget* right, bool keepRightEnd = false) {
  const int least = left->x() + left->width() + kLeastGap;
  if (right->x() >= least) return;
  QRect place = right->geometry();
  const int shift = least - place.x();
  place.translate(shift, 0);
  if (keepRightEnd) place.setWidth(place.width() - shift);
  right->setGeometry(place);
}

QFrame* NewPanel(QWidget* parent, const char* name) {
  auto* panel = new QFrame(parent);
  panel->setObjectName(QLatin1String(name));
  panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
  panel->setLineWidth(1);
  return panel;
}

}  // namespace

// names_ is made in the initialiser list because BuildPanel1 gives it to the tree view as its
// model, and both sides receive it later.
TForm1::TForm1(quint16 port, const TSocketOptions& options, QWidget* parent)
    : QMainWindow(parent), panels_(nullptr), names_(new TNameList(this)) {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QStringLiteral("Ｉｎｔｅｒｎｅｔ　Kelvane"));
  // Set before any control is made: the controls inherit the font, and both the labels' adjustSize
  // and FitToFont measure texts with it.
  setFont(WindowFont());

  BuildMenu();
  Area = new QWidget(this);
  Area->setObjectName(QStringLiteral("Area"));
  setCentralWidget(Area);
  // Installed before panels_ holds anything, which is why eventFilter tests panels_ before it
  // realigns.
  Area->installEventFilter(this);
  panels_ = std::make_unique<TPanelStack>(Area);

  BuildNamePanel();
  BuildServerPanel();
  BuildClientPanel();
  BuildMessagePanel();
  BuildPanel1();
  // Runs once all panels are built, since it measures and moves controls in several of them.
  FitToFont();
  // The flags match the marks that BuildMenu gives the View items, with only the server panel
  // false. Keep the two in step, since TogglePanel goes by the mark and not by the panel.
  panels_->AddTopPanel(NamePanel, kPanelHeight, true);
  panels_->AddTopPanel(ServerPanel, kPanelHeight, false);
  panels_->AddTopPanel(ClientPanel, kPanelHeight, true);
  panels_->AddTopPanel(MessagePanel, kPanelHeight, true);
  panels_->SetFillPanel(Panel1);

  move(192, 107);
  resize(640, 480);  // the outer size where the window has no frame; see showEvent
  // The panels have their places before the window is first shown.
  layout()->activate();
  panels_->Realign();

  // Both sides exist from the start whatever the mode, because each mode handler asks the sockets
  // of both whether they are active.
  host_ = std::make_unique<THostSide>(*this, *names_, port, options);
  member_ = std::make_unique<TMemberSide>(*this, *names_, port, options);

  // Checked while the design is read, before the click handlers are bound: no mode
  // handler runs at start.
  ClientMode->setChecked(true);
  // Of the two mode buttons only the checked one is a tab stop.
  auto updateTabStops = [this] {
    for (QRadioButton* mode : {ServerMode, ClientMode}) {
      mode->setFocusPolicy(mode->isChecked() ? Qt::StrongFocus : Qt::ClickFocus);
    }
  };
  // Called once by hand, because the first setChecked came before the connections below.
  updateTabStops();
  // Qt calls slots in the order they were connected, so the tab stops are right before a mode
  // handler runs, which may open a question and switch the mode back.
  connect(ClientMode, &QRadioButton::toggled, this, updateTabStops);
  connect(ServerMode, &QRadioButton::toggled, this, updateTabStops);
  // Becoming checked, by a click, the arrow keys or in code, runs the click handler.
  connect(ClientMode, &QRadioButton::toggled, this, [this](bool checked) {
    // Only the button that becomes checked acts. The other one's toggled(false) is ignored, so one
    // change of mode runs one handler.
    if (checked) RunGuarded([this] { ClientModeClick(ClientMode); });
  });
  connect(ServerMode, &QRadioButton::toggled, this, [this](bool checked) {
    if (checked) RunGuarded([this] { ServerModeClick(ServerMode); });
  });
  connect(ConnectButton, &QPushButton::clicked, this,
          [this] { RunGuarded([this] { ConnectButtonClick(ConnectButton); }); });
  connect(SendButton, &QPushButton::clicked, this,
          [this] { RunGuarded([this] { SendButtonClick(SendButton); }); });
  // The edit boxes are watched for Enter, the server panel and its group frame for a double click;
  // eventFilter tells them apart by object.
  for (QObject* watched : {static_cast<QObject*>(MessageEdit), static_cast<QObject*>(ServerName),
                           static_cast<QObject*>(ServerAddress), static_cast<QObject*>(ServerPanel),
                           static_cast<QObject*>(GroupBox1)}) {
    watched->installEventFilter(this);
  }
  // Set only now, because CheckLocalInfo asks host_ for its server.
  panels_->OnPanelChanged = [this](QWidget* panel) {
    if (panel == ServerPanel) RunGuarded([this] { ServerPanelResize(ServerPanel); });
  };

  // Colour, size and the peers' encoding for the log and the name list.
  view_ = new TViewSettings(Messages, names_,
                            {{Aqua1, Black1, Blue1, Green1, Purple1, Red1, WindowText1, Yellow1},
                             {N6, N9, N12, N14, N18, N24, N36, N48}},
                            this);
  view_->AddEncodingMenu(View1);
  // The saver gets callbacks instead of widgets. The log's bytes are fetched when it asks for
  // them, so a save has the lines added up to then.
  saver_ = std::make_unique<TLogSaver>(
      [this](const TSaveDialogSettings& settings) {
        return ExecSaveDialog(this, settings, [](QFileDialog& dialog) {
          return ModalBoxes().ExecuteSaveDialog(dialog);
        });
      },
      [this] { return Messages->Bytes(); });
}

// The closes are guarded because an exception that left a destructor would end the program. The
// member's handling may still ask the window for the user's name, so this has to happen while
// NameEdit exists.
TForm1::~TForm1() {
  RunGuarded([this] {
    // Runs the member's disconnect handling, so "Exit:" and the name still go out.
    if (member_->ClientSock().Active()) member_->ClientSock().Close();
  });
  RunGuarded([this] {
    // Drops every member without the host's departure handling.
    if (host_->ServerSock().Active()) host_->ServerSock().Close();
  });
  // The sockets go while the controls that their handlers touch still exist; what is
  // still queued on a closed connection is sent before they are gone.
  member_.reset();
  host_.reset();
}

// ---- design ----

void TForm1::BuildNamePanel() {
  NamePanel = NewPanel(Area, "NamePanel");
  Label1 = NewLabel(QStringLiteral("Name:"), NamePanel, 16, 16, "Label1");
  NameEdit = NewEdit(QStringLiteral("Your Name"), NamePanel, QRect(56, 12, 121, 20), "NameEdit");
  RadioGroup2 = new TGroupFrame(QStringLiteral("Mode"), NamePanel);
  RadioGroup2->setObjectName(QStringLiteral("RadioGroup2"));
  RadioGroup2->setGeometry(190, 1, 259, 39);
  // Laid over the frame, children of the panel: the panel's only radio buttons.
  ServerMode = new QRadioButton(QStringLiteral("親(Server Mode)"), NamePanel);
  ServerMode->setObjectName(QStringLiteral("ServerMode"));
  ServerMode->setGeometry(208, 16, 113, 17);
  ClientMode = new QRadioButton(QStringLiteral("子(Client Mode)"), NamePanel);
  ClientMode->setObjectName(QStringLiteral("ClientMode"));
  ClientMode->setGeometry(328, 16, 113, 17);
  StatusLabel = NewLabel(QString(), NamePanel, 464, 16, "StatusLabel");
  // The label was made empty; this gives it its text, colour and size together.
  SetStatus(TStatus::NotConnected);
}

void TForm1::BuildServerPanel() {
  ServerPanel = NewPanel(Area, "ServerPanel");
  GroupBox1 = new TGroupFrame(QStringLiteral("Local Information"), ServerPanel);
  GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
  GroupBox1->setGeometry(1, 1, 448, kPanelHeight - 2);
  Label2 = NewLabel(QStringLiteral("IP Address:"), GroupBox1, 16, 16, "Label2");
  // The longest dotted address serves as a measure for FitToFont. CheckLocalInfo later replaces it
  // with the server's address, or with nothing.
  LocalAddress = NewLabel(QStringLiteral("255.255.255.255"), GroupBox1, 80, 16, "LocalAddress");
  Label4 = NewLabel(QStringLiteral("Host Name:"), GroupBox1, 176, 16, "Label4");
  LocalName = NewLabel(QStringLiteral("localhost"), GroupBox1, 240, 16, "LocalName");
  ConnectLabel = NewLabel(QStringLiteral("Connections:"), ServerPanel, 464, 16, "ConnectLabel");
  Connections = NewLabel(QStringLiteral("0"), ServerPanel, 536, 16, "Connections");
}

void TForm1::BuildClientPanel() {
  ClientPanel = NewPanel(Area, "ClientPanel");
  GroupBox2 = new TGroupFrame(QStringLiteral("親(Server)"), ClientPanel);
  GroupBox2->setObjectName(QStringLiteral("GroupBox2"));
  GroupBox2->setGeometry(1, 1, 528, kPanelHeight - 2);
  SetTextColor(GroupBox2, kRed);  // the caption shows red; the controls inside do not
  Label9 = NewLabel(QStringLiteral("IP Address:"), GroupBox2, 16, 16, "Label9");
  ServerAddress =
      NewEdit(QStringLiteral("255.255.255.255"), GroupBox2, QRect(80, 12, 89, 20), "ServerAddress");
  Label11 = NewLabel(QStringLiteral("Host Name:"), GroupBox2, 176, 16, "Label11");
  ServerName = NewEdit(QString(), GroupBox2, QRect(240, 12, 281, 20), "ServerName");
  // Children inherit the frame's palette, so each control inside gets the normal text colour back,
  // or the labels would turn red with the caption.
  for (QWidget* inside : {static_cast<QWidget*>(Label9), static_cast<QWidget*>(ServerAddress),
                          static_cast<QWidget*>(Label11), static_cast<QWidget*>(ServerName)}) {
    SetTextColor(inside, WindowTextColor());
  }
  ConnectButton = new QPushButton(QStringLiteral("Connect"), ClientPanel);
  ConnectButton->setObjectName(QStringLiteral("ConnectButton"));
  ConnectButton->setGeometry(544, 8, 75, 25);
}

void TForm1::BuildMessagePanel() {
  MessagePanel = NewPanel(Area, "MessagePanel");
  Label12 = NewLabel(QStringLiteral("Message:"), MessagePanel, 16, 14, "Label12");
  MessageEdit = NewEdit(QString(), MessagePanel, QRect(72, 10, 457, 20), "MessageEdit");
  SendButton = new QPushButton(QStringLiteral("Send"), MessagePanel);
  SendButton->setObjectName(QStringLiteral("SendButton"));
  SendButton->setGeometry(544, 8, 75, 25);
}

void TForm1::BuildPanel1() {
  Panel1 = NewPanel(Area, "Panel1");
  auto* layout = new QHBoxLayout(Panel1);
  layout->setContentsMargins(0, 0, 0, 0);  // inside the panel's bevel
  layout->setSpacing(0);
  Messages = new TConversationLog(Panel1);
  Messages->setObjectName(QStringLiteral("Messages"));
  // The stretch factor gives the log all the width that the fixed 103 pixels of the name list
  // leave, at any window size.
  layout->addWidget(Messages, 1);

  NameList = new QTreeView(Panel1);
  NameList->setObjectName(QStringLiteral("NameList"));
  // The same object that both sides are given, so the window itself never fills the list.
  NameList->setModel(names_);
  NameList->setRootIsDecorated(false);
  NameList->setItemsExpandable(false);
  NameList->setUniformRowHeights(true);
  NameList->setSortingEnabled(false);
  NameList->setSelectionMode(QAbstractItemView::SingleSelection);
  NameList->setSelectionBehavior(QAbstractItemView::SelectRows);
  NameList->setEditTriggers(QAbstractItemView::NoEditTriggers);
  NameList->header()->setStretchLastSection(false);
  NameList->header()->setSectionsMovable(false);
  NameList->header()->resizeSection(0, 99);
  NameList->setFixedWidth(103);
  layout->addWidget(NameList);
}

// Goes along each row from left to right, because a control that was moved or widened decides
// where the next may start. If ServerAddress at 80 grows from 89 to 110 pixels, it ends at 190 and
// Label11 moves from 176 to 193; done in the other order, the label would be measured against the
// old width.
void TForm1::FitToFont() {
  KeepClear(Label1, NameEdit);
  KeepClear(Label2, LocalAddress);
  KeepClear(LocalAddress, Label4);  // room for the longest address, once
  KeepClear(Label4, LocalName);
  KeepClear(ConnectLabel, Connections);
  FitEditToText(ServerAddress);
  KeepClear(Label9, ServerAddress);
  KeepClear(ServerAddress, Label11);
  KeepClear(Label11, ServerName, true);
  KeepClear(Label12, MessageEdit, true);
}

// Undoing Qt's flip with setChecked does not emit triggered, so the handler runs once per click.
// For an unmarked panel item, Qt sets the mark, the lambda clears it, and TogglePanel then finds
// it unmarked, shows the panel and marks it. Without the undo, TogglePanel would read the new mark
// as the old state and hide a hidden panel.
void TForm1::BindItem(QAction* item, void (TForm1::*handler)(QObject*)) {
  connect(item, &QAction::triggered, this, [this, item, handler] {
    // Qt has already flipped a checkable item; the handler decides its mark instead.
    if (item->isCheckable()) item->setChecked(!item->isChecked());
    RunGuarded([this, item, handler] { (this->*handler)(item); });
  });
}

void TForm1::BuildMenu() {
  QMenuBar* bar = menuBar();
  bar->setNativeMenuBar(false);  // the menu belongs to the window
  auto item = [this](QMenu* menu, const QString& caption, const char* name, bool checkable = false,
                     bool checked = false) {
    QAction* action = menu->addAction(caption);
    action->setObjectName(QLatin1String(name));
    action->setCheckable(checkable);
    action->setChecked(checked);
    return action;
  };
  auto separator = [](QMenu* menu, const char* name) {
    QAction* action = menu->addSeparator();
    action->setObjectName(QLatin1String(name));
    return action;
  };

  File1 = bar->addMenu(QStringLiteral("&File"));
  File1->setObjectName(QStringLiteral("File1"));
  Savelog1 = item(File1, QStringLiteral("&Save log"), "Savelog1");
  SavelogAs1 = item(File1, QStringLiteral("Save log &As"), "SavelogAs1");
  N1 = separator(File1, "N1");
  Exit1 = item(File1, QStringLiteral("E&xit"), "Exit1");

  View1 = bar->addMenu(QStringLiteral("&View"));
  View1->setObjectName(QStringLiteral("View1"));
  NamePanelMenu = item(View1, QStringLiteral("&Name Panel"), "NamePanelMenu", true, true);
  ServerPanelMenu = item(View1, QStringLiteral("&Server Panel"), "ServerPanelMenu", true, false);
  ClientPanelMenu = item(View1, QStringLiteral("&Client Panel"), "ClientPanelMenu", true, true);
  MessagePanelMenu = item(View1, QStringLiteral("&Message Panel"), "MessagePanelMenu", true, true);
  N3 = separator(View1, "N3");
  FontSize1 = View1->addMenu(QStringLiteral("&Font"));
  FontSize1->setObjectName(QStringLiteral("FontSize1"));
  Color1 = FontSize1->addMenu(QStringLiteral("&Color"));
  Color1->setObjectName(QStringLiteral("Color1"));
  Aqua1 = item(Color1, QStringLiteral("&Aqua"), "Aqua1", true);
  Black1 = item(Color1, QStringLiteral("&Black"), "Black1", true);
  Blue1 = item(Color1, QStringLiteral("Blue"), "Blue1", true);
  Green1 = item(Color1, QStringLiteral("&Green"), "Green1", true);
  Purple1 = item(Color1, QStringLiteral("&Purple"), "Purple1", true);
  Red1 = item(Color1, QStringLiteral("&Red"), "Red1", true);
  // Marked at the start because the log's constructor begins with the system's text colour.
  WindowText1 = item(Color1, QStringLiteral("&Window Text"), "WindowText1", true, true);
  Yellow1 = item(Color1, QStringLiteral("&Yellow"), "Yellow1", true);
  Size1 = FontSize1->addMenu(QStringLiteral("&Size"));
  Size1->setObjectName(QStringLiteral("Size1"));
  N6 = item(Size1, QStringLiteral("6"), "N6", true);
  N9 = item(Size1, QStringLiteral("9"), "N9", true, true);
  N12 = item(Size1, QStringLiteral("12"), "N12", true);
  N14 = item(Size1, QStringLiteral("14"), "N14", true);
  N18 = item(Size1, QStringLiteral("18"), "N18", true);
  N24 = item(Size1, QStringLiteral("24"), "N24", true);
  N36 = item(Size1, QStringLiteral("36"), "N36", true);
  N48 = item(Size1, QStringLiteral("48"), "N48", true);

  Help1 = bar->addMenu(QStringLiteral("&Help"));
  Help1->setObjectName(QStringLiteral("Help1"));
  Index1 = item(Help1, QStringLiteral("&Index"), "Index1");
  // Stays disabled; no handler is bound to it below.
  Index1->setEnabled(false);
  N2 = separator(Help1, "N2");
  About1 = item(Help1, QStringLiteral("&About"), "About1");

  BindItem(Savelog1, &TForm1::Savelog1Click);
  BindItem(SavelogAs1, &TForm1::SavelogAs1Click);
  BindItem(Exit1, &TForm1::Exit1Click);
  BindItem(NamePanelMenu, &TForm1::NamePanelMenuClick);
  BindItem(ServerPanelMenu, &TForm1::ServerPanelMenuClick);
  BindItem(ClientPanelMenu, &TForm1::ClientPanelMenuClick);
  BindItem(MessagePanelMenu, &TForm1::MessagePanelMenuClick);
  BindItem(Aqua1, &TForm1::Aqua1Click);
  BindItem(Black1, &TForm1::Black1Click);
  BindItem(Blue1, &TForm1::Blue1Click);
  BindItem(Green1, &TForm1::Green1Click);
  BindItem(Purple1, &TForm1::Purple1Click);
  BindItem(Red1, &TForm1::Red1Click);
  BindItem(WindowText1, &TForm1::WindowText1Click);
  BindItem(Yellow1, &TForm1::Yellow1Click);
  // The sizes share one handler, which tells them apart by the item it gets as sender.
  for (QAction* size : {N6, N9, N12, N14, N18, N24, N36, N48}) {
    BindItem(size, &TForm1::FontSizeClick);
  }
  BindItem(About1, &TForm1::About1Click);
}

// ---- events ----

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::Resize:
      if (watched == Area && panels_) panels_->Realign();
      break;
    case QEvent::KeyPress: {
      auto* keyEvent = static_cast<QKeyEvent*>(event);
      // A copy for the handlers, which take it by reference: what they write there changes nothing
      // in the event that Qt delivers.
      quint16 key = KeyCode(keyEvent->key());
      const Qt::KeyboardModifiers shift = keyEvent->modifiers();
      if (watched == MessageEdit) {
        RunGuarded([&] { MessageEditKeyDown(watched, key, shift); });
      } else if (watched == ServerName) {
        RunGuarded([&] { ServerNameKeyDown(watched, key, shift); });
      } else if (watched == ServerAddress) {
        RunGuarded([&] { ServerAddressKeyDown(watched, key, shift); });
      }
      break;  // the edit box gets the key in every case
    }
    case QEvent::MouseButtonDblClick:
      // A double click reads the local address and name again without any change to the panel.
      if (watched == ServerPanel || watched == GroupBox1) {
        RunGuarded([&] { CheckLocalInfo(watched); });
      }
      break;
    default:
      break;
  }
  return QMainWindow::eventFilter(watched, event);
}

bool TForm1::event(QEvent* event) {
  // Comes each time the window becomes active, not only the first time, so FormActivate is called
  // repeatedly.
  if (event->type() == QEvent::WindowActivate) RunGuarded([this] { FormActivate(this); });
  return QMainWindow::event(event);
}

void TForm1::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // A window hidden and shown again gets another show event; the flag keeps a size that the user
  // has chosen in between.
  if (sizedToFrame_) return;
  sizedToFrame_ = true;
  // Where a window manager draws a frame, the frame and the client make 640 x 480.
  if (QWindow* window = windowHandle()) {
    // Null margins leave the size from the constructor. With borders of 4 pixels and a title bar
    // of 24, the client area becomes 640 - 8 = 632 by 480 - 28 = 452.
    const QMargins frame = window->frameMargins();
    if (!frame.isNull()) {
      resize(640 - frame.left() - frame.right(), 480 - frame.top() - frame.bottom());
    }
  }
}

// Qt numbers keys that have no character, such as the arrows, from 0x01000000 up. They do not fit
// 16 bits and give 0, which no handler acts on. The range is tested before the narrowing, because
// a cut-off code could look like an ordinary key: Key_Left, 0x01000012, would become 0x12.
quint16 TForm1::KeyCode(int qtKey) {
  switch (qtKey) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      return kEnterKey;
    case Qt::Key_Escape:
      return 27;
    case Qt::Key_Tab:
      return 9;
    case Qt::Key_Backspace:
      return 8;
    default:
      // Letters, digits and the other characters are their own codes; Qt never sends 13.
      return qtKey > 0 && qtKey <= 0xFFFF && qtKey != kEnterKey ? quint16(qtKey) : 0;
  }
}

// ---- text conversion ----

QByteArray TForm1::TextToBytes(const QString& text) const {
  // The name, the message and both server fields leave the window through here, in the encoding
  // chosen for the peers. A character that this encoding lacks becomes "?".
  return view_->PeerCodePage().Encode(text);
}

QString TForm1::BytesToText(const QByteArray& bytes) const {
  return view_->PeerCodePage().Decode(bytes);
}

const QString& TForm1::LogFileName() const {
  return saver_->LogFileName();
}
QAction* TForm1::CurrentColorItem() const {
  return view_->CurrentColorItem();
}
QAction* TForm1::CurrentSizeItem() const {
  return view_->CurrentSizeItem();
}

// ---- handlers ----

void TForm1::ClientModeClick(QObject*) {
  TServerSocket& server = host_->ServerSock();
  if (server.Active()) {
    // Any answer but 1 keeps host mode. Checking ServerMode runs ServerModeClick inside this call;
    // with the member's socket closed it asks nothing, finds the server still active and only
    // restores the panels, marks and count. The return then keeps the client settings below from
    // overriding them.
    if (ModalBoxes().AskWarning() != 1) {
      ServerMode->setChecked(true);  // runs ServerModeClick
      return;
    }
    // A failed close is reported here and the switch goes on, so that the panels, marks and status
    // still follow the mode the user chose.
    try {
      server.Close();
    } catch (const ESocketError&) {
      ShowError("Can't close ServerSocket");
    }
    names_->Clear();
  }
  SetStatus(member_->ClientSock().Active() ? TStatus::Connected : TStatus::NotConnectedLower);
  SetPanelShown(ClientPanel, true);
  SetPanelShown(ServerPanel, false);
  ClientPanelMenu->setChecked(true);
  ServerPanelMenu->setChecked(false);
}

void TForm1::ServerModeClick(QObject*) {
  // The mirror of ClientModeClick: a live connection is given up only for the answer 1. After a
  // refusal, ClientModeClick finds the server inactive, asks nothing more and shows the client
  // panel and the status again.
  if (member_->ClientSock().Active()) {
    if (ModalBoxes().AskWarning() != 1) {
      ClientMode->setChecked(true);  // runs ClientModeClick
      return;
    }
    member_->CloseClient();
    names_->Clear();
  }
  // Done before the panel is shown, so that a CheckLocalInfo run by the panel's change already
  // finds the server's new state. It is skipped when a refused switch leads back here with the
  // server still active.
  if (!host_->ServerSock().Active()) host_->OpenServer();
  SetPanelShown(ClientPanel, false);
  SetPanelShown(ServerPanel, true);  // keeps its place in the tab order, after NamePanel
  ClientPanelMenu->setChecked(false);
  ServerPanelMenu->setChecked(true);
  // Read from the server and not assumed to be 0, because members may still be connected after a
  // refused switch.
  SetConnectionCount(host_->ServerSock().OpenConnections());
}

// Leaves the View item's mark alone. Each caller sets the mark as well, because TogglePanel
// decides by it whether the next click shows or hides.
void TForm1::SetPanelShown(QFrame* panel, bool shown) {
  panels_->SetPanelShown(panel, shown);
}

void TForm1::TogglePanel(QFrame* panel, QAction* item) {
  if (item->isChecked()) {
    SetPanelShown(panel, false);
    item->setChecked(false);
  } else {
    SetPanelShown(panel, true);
    item->setChecked(true);
  }
}

void TForm1::NamePanelMenuClick(QObject*) {
  TogglePanel(NamePanel, NamePanelMenu);
}
void TForm1::ServerPanelMenuClick(QObject*) {
  TogglePanel(ServerPanel, ServerPanelMenu);
}
void TForm1::ClientPanelMenuClick(QObject*) {
  TogglePanel(ClientPanel, ClientPanelMenu);
}
void TForm1::MessagePanelMenuClick(QObject*) {
  TogglePanel(MessagePanel, MessagePanelMenu);
}

void TForm1::ServerPanelResize(QObject* Sender) {
  CheckLocalInfo(Sender);
}

// Fills in both labels while the server listens and empties them otherwise, so an old address
// never stays on show once this has run.
void TForm1::CheckLocalInfo(QObject*) {
  const TServerSocket& server = host_->ServerSock();
  const bool listening = server.Active();
  SetLabelText(LocalAddress, listening ? QString::fromLatin1(server.LocalAddress()) : QString());
  SetLabelText(LocalName,
               listening ? QString::fromLocal8Bit(TServerSocket::LocalHostName()) : QString());
}

// Runs from the event filter, before the edit box handles the key, so the text is still as typed
// when the sending side reads it.
void TForm1::MessageEditKeyDown(QObject* Sender, quint16& Key, Qt::KeyboardModifiers) {
  if (Key == kEnterKey) SendButtonClick(Sender);
}

void TForm1::ServerNameKeyDown(QObject* Sender, quint16& Key, Qt::KeyboardModifiers) {
  if (Key == kEnterKey) ConnectButtonClick(Sender);
}

void TForm1::ServerAddressKeyDown(QObject* Sender, quint16& Key, Qt::KeyboardModifiers) {
  if (Key == kEnterKey) ConnectButtonClick(Sender);
}

void TForm1::Exit1Click(QObject*) {
  // The sockets are not closed here but in the destructor.
  close();
}

void TForm1::ConnectButtonClick(QObject*) {
  member_->ConnectButtonClick();
}

void TForm1::SendButtonClick(QObject*) {
  // The checked mode picks the side, not the state of the sockets; a side without a connection has
  // to deal with the click itself.
  if (ClientMode->isChecked()) {
    member_->SendButtonClick();
  } else {
    host_->SendButtonClick();
  }
}

// Log saving, the Font menu and the first activation are kept by TLogSaver and
// TViewSettings; a failed save throws to the application's error box.
void TForm1::Savelog1Click(QObject*) {
  saver_->Savelog1Click();
}
void TForm1::SavelogAs1Click(QObject*) {
  saver_->SavelogAs1Click();
}
void TForm1::Aqua1Click(QObject*) {
  view_->Aqua1Click();
}
void TForm1::Black1Click(QObject*) {
  view_->Black1Click();
}
void TForm1::Blue1Click(QObject*) {
  view_->Blue1Click();
}
void TForm1::Green1Click(QObject*) {
  view_->Green1Click();
}
void TForm1::Purple1Click(QObject*) {
  view_->Purple1Click();
}
void TForm1::Red1Click(QObject*) {
  view_->Red1Click();
}
void TForm1::WindowText1Click(QObject*) {
  view_->WindowText1Click();
}
void TForm1::Yellow1Click(QObject*) {
  view_->Yellow1Click();
}
void TForm1::FontSizeClick(QObject* Sender) {
  // The cast gives null for a sender that is not an action; BindItem passes the item itself, so it
  // succeeds for the size items.
  view_->FontSizeClick(qobject_cast<QAction*>(Sender));
}
void TForm1::FormActivate(QObject*) {
  view_->FormActivate();
}

void TForm1::About1Click(QObject*) {
  // Without an AboutBox the item does nothing.
  if (AboutBox != nullptr) ModalBoxes().ExecDialog(*AboutBox);
}

// ---- window port ----

void TForm1::ShowError(const char* text) {
  // Callers pass the bare text: "Can't send a name" is shown as "Error: Can't send a name".
  ModalBoxes().ShowPlainMessage(QStringLiteral("Error: ") + QString::fromUtf8(text));
}

void TForm1::AddLogLine(const TLogLine& line) {
  Messages->AddLogLine(line);
}

void TForm1::SetStatus(TStatus status) {
  StatusLabel->setText(QString::fromUtf8(StatusText(status)));
  // Set on every change, so that a red status does not leave the next one red.
  SetTextColor(StatusLabel, StatusIsRed(status) ? kRed : WindowTextColor());
  StatusLabel->adjustSize();
}

void TForm1::SetConnectionCount(int count) {
  SetLabelText(Connections, QString::number(count));
}

void TForm1::Beep() {
  QApplication::beep();
}

QByteArray TForm1::UserName() {
  // Encoded anew at each call, so the name follows a change of the peers' encoding.
  return TextToBytes(NameEdit->text());
}

QByteArray TForm1::MessageText() {
  return TextToBytes(MessageEdit->text());
}

void TForm1::ClearMessageText() {
  MessageEdit->clear();
}

void TForm1::FocusMessageEdit() {
  // isVisibleTo asks whether the box would show if the window did. The focus can thus be set while
  // the window itself is hidden, but not while the message panel is.
  if (MessageEdit->isEnabled() && MessageEdit->isVisibleTo(this)) MessageEdit->setFocus();
}

QByteArray TForm1::ServerNameText() {
  return TextToBytes(ServerName->text());
}

QByteArray TForm1::ServerAddressText() {
  return TextToBytes(ServerAddress->text());
}

void TForm1::SetNameReadOnly(bool readOnly) {
  // Read-only and not disabled, so the name can still be selected and copied.
  NameEdit->setReadOnly(readOnly);
}

void TForm1::SetConnectCaption(bool connected) {
  // Only the caption changes; a click runs the same ConnectButtonClick in both states, and the
  // member side decides what it means.
  ConnectButton->setText(connected ? QStringLiteral("Disconnect") : QStringLiteral("Connect"));
}
