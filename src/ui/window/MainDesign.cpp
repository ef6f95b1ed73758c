/*
 * Creates the main window's controls at fixed pixel places, then adjusts them to the font and adds
 * what assistive technologies read. BuildDesign is the way in, and its order matters: the Build
 * methods fill the public pointers, which FitToFont and Describe then use without a null check.
 * FitToFont relies on the texts set during building, because it works from the sizes they lead to.
 */
#include "MainDesign.h"

#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QTreeView>

#include "ChatPort.h"
#include "ConversationLog.h"
#include "GroupFrame.h"
#include "LogAccessible.h"
#include "Widgets.h"

namespace {

const QColor kRed(255, 0, 0);

// The design places its controls for a narrower face than the substitute. Where a text
// would be cut or run into its neighbour, the control grows and what follows it in the
// row moves right (the last edit box of a row keeps its right end).
constexpr int kLeastGap = 3;

// Widens the box when needed and never narrows it. With a text 95 pixels wide and a frame of 1, it
// needs 95 + 2 + 4 + 2 = 103, so a box of 89 grows to 103.
void FitEditToText(QLineEdit* edit) {
  const int frame = edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, edit);
  // Two pixels of the edit's own margin on each side, and room for the cursor.
  const int needed = edit->fontMetrics().horizontalAdvance(edit->text()) + 2 * frame + 4 + 2;
  if (edit->width() < needed) edit->resize(needed, edit->height());
}

// Both widgets must share a parent, since x() is relative to it. A left label at 16 that is 60
// wide asks for 79: an edit at 72 with width 457 shifts by 7, and with keepRightEnd its width
// becomes 450, so it still ends at 529.
void KeepClear(const QWidget* left, QWidget* right, bool keepRightEnd = false) {
  const int least = left->x() + left->width() + kLeastGap;
  if (right->x() >= least) return;
  QRect place = right->geometry();
  const int shift = least - place.x();
  place.translate(shift, 0);
  if (keepRightEnd) place.setWidth(place.width() - shift);
  right->setGeometry(place);
}

QGroupBox* NewGroup(QWidget* parent, const char* name, const QString& title, const QRect& place) {
  auto* group = new TGroupFrame(title, parent);
  group->setObjectName(QLatin1String(name));
  group->setGeometry(place);
  return group;
}

QPushButton* NewButton(QWidget* parent, const char* name, const QString& text, const QRect& place) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(QLatin1String(name));
  button->setGeometry(place);
  return button;
}

QRadioButton* NewRadio(QWidget* parent, const char* name, const QString& text, const QRect& place) {
  auto* radio = new QRadioButton(text, parent);
  radio->setObjectName(QLatin1String(name));
  radio->setGeometry(place);
  return radio;
}

// A null name leaves the accessible name unset, so Qt falls back on the widget's own text, which
// stays right when that text changes.
void Tell(QWidget* widget, const char* name, const char* description) {
  if (name != nullptr) widget->setAccessibleName(QString::fromUtf8(name));
  widget->setAccessibleDescription(QString::fromUtf8(description));
}

}  // namespace

void TMainDesign::BuildDesign(QWidget* area, QAbstractItemModel* names) {
  Area = area;
  BuildNamePanel();
  BuildServerPanel();
  BuildClientPanel();
  BuildMessagePanel();
  BuildPanel1(names);
  FitToFont();
  Describe();
}

void TMainDesign::BuildNamePanel() {
  NamePanel = NewPanel(Area, "NamePanel");
  Label1 = NewLabel(NamePanel, "Label1", QStringLiteral("Name:"), 16, 16);
  NameEdit = NewEdit(NamePanel, "NameEdit", QStringLiteral("Your Name"), QRect(56, 12, 121, 20));
  // Made before the radio buttons, which are its siblings: later siblings stack on top, so the
  // frame does not cover them. Their common parent also makes the two buttons exclusive.
  RadioGroup2 = NewGroup(NamePanel, "RadioGroup2", QStringLiteral("Mode"), QRect(190, 1, 259, 39));
  // Laid over the frame, children of the panel: the panel's only radio buttons.
  ServerMode =
      NewRadio(NamePanel, "ServerMode", QStringLiteral("親(Server Mode)"), QRect(208, 16, 113, 17));
  ClientMode =
      NewRadio(NamePanel, "ClientMode", QStringLiteral("子(Client Mode)"), QRect(328, 16, 113, 17));
  StatusLabel = NewLabel(NamePanel, "StatusLabel", QString(), 464, 16);
}

void TMainDesign::BuildServerPanel() {
  ServerPanel = NewPanel(Area, "ServerPanel");
  // One pixel stays free above and below the box: it starts at 1 and is 41 - 2 = 39 high.
  GroupBox1 = NewGroup(ServerPanel, "GroupBox1", QStringLiteral("Local Information"),
                       QRect(1, 1, 448, kPanelHeight - 2));
  Label2 = NewLabel(GroupBox1, "Label2", QStringLiteral("IP Address:"), 16, 16);
  // FitToFont makes room for this long text, so it must still be in the label when that runs.
  LocalAddress = NewLabel(GroupBox1, "LocalAddress", QStringLiteral("255.255.255.255"), 80, 16);
  Label4 = NewLabel(GroupBox1, "Label4", QStringLiteral("Host Name:"), 176, 16);
  LocalName = NewLabel(GroupBox1, "LocalName", QStringLiteral("localhost"), 240, 16);
  ConnectLabel = NewLabel(ServerPanel, "ConnectLabel", QStringLiteral("Connections:"), 464, 16);
  Connections = NewLabel(ServerPanel, "Connections", QStringLiteral("0"), 536, 16);
}

void TMainDesign::BuildClientPanel() {
  ClientPanel = NewPanel(Area, "ClientPanel");
  GroupBox2 = NewGroup(ClientPanel, "GroupBox2", QStringLiteral("親(Server)"),
                       QRect(1, 1, 528, kPanelHeight - 2));
  SetTextColor(GroupBox2, kRed);  // the caption shows red; the controls inside do not
  Label9 = NewLabel(GroupBox2, "Label9", QStringLiteral("IP Address:"), 16, 16);
  ServerAddress =
      NewEdit(GroupBox2, "ServerAddress", QStringLiteral("255.255.255.255"), QRect(80, 12, 89, 20));
  Label11 = NewLabel(GroupBox2, "Label11", QStringLiteral("Host Name:"), 176, 16);
  ServerName = NewEdit(GroupBox2, "ServerName", QString(), QRect(240, 12, 281, 20));
  // In Qt a child inherits its parent's palette, so each control inside the box is given the
  // normal text colour again. A control added to the box later belongs in this list too.
  for (QWidget* inside : {static_cast<QWidget*>(Label9), static_cast<QWidget*>(ServerAddress),
                          static_cast<QWidget*>(Label11), static_cast<QWidget*>(ServerName)}) {
    SetTextColor(inside, WindowTextColor());
  }
  ConnectButton =
      NewButton(ClientPanel, "ConnectButton", QStringLiteral("Connect"), QRect(544, 8, 75, 25));
}

void TMainDesign::BuildMessagePanel() {
  MessagePanel = NewPanel(Area, "MessagePanel");
  Label12 = NewLabel(MessagePanel, "Label12", QStringLiteral("Message:"), 16, 14);
  MessageEdit = NewEdit(MessagePanel, "MessageEdit", QString(), QRect(72, 10, 457, 20));
  SendButton = NewButton(MessagePanel, "SendButton", QStringLiteral("Send"), QRect(544, 8, 75, 25));
}

void TMainDesign::BuildPanel1(QAbstractItemModel* names) {
  Panel1 = NewPanel(Area, "Panel1");
  // The log takes all spare width through its stretch of 1, while NameList keeps its fixed 103.
  auto* layout = new QHBoxLayout(Panel1);
  layout->setContentsMargins(0, 0, 0, 0);  // inside the panel's bevel
  layout->setSpacing(0);
  InstallLogAccessibility();  // the log reads as a read-only text to assistive technology
  Messages = new TConversationLog(Panel1);
  Messages->setObjectName(QStringLiteral("Messages"));
  layout->addWidget(Messages, 1);

  NameList = new QTreeView(Panel1);
  NameList->setObjectName(QStringLiteral("NameList"));
  // The view does not own the model. It is set before the header is sized, because section 0
  // exists only once the model supplies a column.
  NameList->setModel(names);
  NameList->setRootIsDecorated(false);
  NameList->setItemsExpandable(false);
  NameList->setUniformRowHeights(true);
  NameList->setSortingEnabled(false);
  NameList->setSelectionMode(QAbstractItemView::SingleSelection);
  NameList->setSelectionBehavior(QAbstractItemView::SelectRows);
  NameList->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Otherwise the last column would stretch to fill the view and, if it is the only one, lose the
  // width of 99 set below.
  NameList->header()->setStretchLastSection(false);
  NameList->header()->setSectionsMovable(false);
  NameList->header()->resizeSection(0, 99);
  NameList->setFixedWidth(103);
  layout->addWidget(NameList);
}

// Works along each row from left to right, since a call reads where the one before left its
// neighbour. ServerAddress is widened first, so that Label11 is placed clear of its final width.
// Swapping calls within a row could leave an overlap.
void TMainDesign::FitToFont() {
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

void TMainDesign::Describe() {
  // Each edit box is named by the label in front of it, as it reads on the screen.
  Label1->setBuddy(NameEdit);
  Label9->setBuddy(ServerAddress);
  Label11->setBuddy(ServerName);
  Label12->setBuddy(MessageEdit);
  // A label that shows a value reads as the value itself (a name of its own would hide it);
  // the caption in front of it labels it.
  Label2->setBuddy(LocalAddress);
  Label4->setBuddy(LocalName);
  ConnectLabel->setBuddy(Connections);
  // The edit boxes, the log and the name list get explicit names, as they carry no caption of
  // their own; the other controls pass null.
  Tell(NameEdit, "Name", "Your name, as the others see it");
  // The port number comes from kChatPort, so the description follows the constant. Tell copies the
  // text into a QString, so hostMode need not outlive the call.
  const QByteArray hostMode =
      "Host the chat: listen on TCP port " + QByteArray::number(kChatPort) + " for the others";
  Tell(ServerMode, nullptr, hostMode.constData());
  Tell(ClientMode, nullptr, "Join a chat that another participant hosts");
  Tell(StatusLabel, nullptr, "The state of the connection");
  Tell(LocalAddress, nullptr, "The address this host listens on");
  Tell(LocalName, nullptr, "This machine's name");
  Tell(Connections, nullptr, "How many members are connected");
  Tell(ServerAddress, "IP Address", "The host's IPv4 address, used when Host Name is empty");
  Tell(ServerName, "Host Name", "The host's name; used instead of the address when given");
  Tell(ConnectButton, nullptr, "Connect to the host, or disconnect");
  Tell(MessageEdit, "Message", "The line to send; Enter sends it");
  Tell(SendButton, nullptr, "Send the line");
  Tell(Messages, "Conversation", "Everything that happens in the chat, newest last");
  Tell(NameList, "Names", "The people in the chat");
}
