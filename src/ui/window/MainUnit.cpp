#include "MainUnit.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QFileDialog>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QWindow>
#include <utility>

#include "Chat.h"
#include "ConversationLog.h"
#include "Dialogs.h"
#include "LogFile.h"
#include "NameListModel.h"
#include "PanelStack.h"
#include "UnhandledException.h"
#include "ViewSettings.h"
#include "Widgets.h"
#include "WindowFont.h"

namespace {
constexpr quint16 kEnterKey = 13;
const QColor kRed(255, 0, 0);
}  // namespace

TForm1::TForm1(quint16 port, QWidget* parent)
    : QMainWindow(parent),
      boxes_(this),
      nameModel_(new TNameListModel(this)),
      chat_(std::make_unique<TChat>(*this, port)) {
  Build();
}

TForm1::TForm1(quint16 port, const TSocketOptions& options, QWidget* parent)
    : QMainWindow(parent),
      boxes_(this),
      nameModel_(new TNameListModel(this)),
      chat_(std::make_unique<TChat>(*this, port, options)) {
  Build();
}

void TForm1::Build() {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QStringLiteral("Ｉｎｔｅｒｎｅｔ　Kelvane"));
  setFont(WindowFont());

  TMenuHandlers menu;
  menu.Savelog1Click = [this](QObject* Sender) { Savelog1Click(Sender); };
  menu.SavelogAs1Click = [this](QObject* Sender) { SavelogAs1Click(Sender); };
  menu.Exit1Click = [this](QObject* Sender) { Exit1Click(Sender); };
  menu.NamePanelMenuClick = [this](QObject* Sender) { NamePanelMenuClick(Sender); };
  menu.ServerPanelMenuClick = [this](QObject* Sender) { ServerPanelMenuClick(Sender); };
  menu.ClientPanelMenuClick = [this](QObject* Sender) { ClientPanelMenuClick(Sender); };
  menu.MessagePanelMenuClick = [this](QObject* Sender) { MessagePanelMenuClick(Sender); };
  menu.About1Click = [this](QObject* Sender) { About1Click(Sender); };
  BuildMenu(menuBar(), this, menu);
  auto* area = new QWidget(this);
  area->setObjectName(QStringLiteral("Area"));
  setCentralWidget(area);
  BuildDesign(area, nameModel_);
  SetStatus(TStatus::NotConnected);

  panels_ = std::make_unique<TPanelStack>(Area);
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

  // Colour, size and the peers' encoding for the log and the name list.
  view_ = new TViewSettings(Messages, nameModel_, this);
  view_->AddMenus(View1);
  NoteFontItems(*view_);
  saver_ = std::make_unique<TLogSaver>(
      [this](const TSaveDialogSettings& settings) {
        return ExecSaveDialog(this, settings, [](QFileDialog& dialog) {
          return ModalBoxes().ExecuteSaveDialog(dialog);
        });
      },
      [this] { return Messages->Bytes(); });

  // Checked while the design is read, before the click handlers are bound: no mode
  // handler runs at start.
  ClientMode->setChecked(true);
  ConnectControls();
  PushUserName();
}

TForm1::~TForm1() {
  // The chat goes while the controls that its handlers touch still exist; what is still
  // queued on a closed connection is sent before it is gone.
  RunGuarded([this] { chat_.reset(); });
}

void TForm1::ConnectControls() {
  // Of the two mode buttons only the checked one is a tab stop.
  auto updateTabStops = [this] {
    for (QRadioButton* mode : {ServerMode, ClientMode}) {
      mode->setFocusPolicy(mode->isChecked() ? Qt::StrongFocus : Qt::ClickFocus);
    }
  };
  updateTabStops();
  connect(ClientMode, &QRadioButton::toggled, this, updateTabStops);
  connect(ServerMode, &QRadioButton::toggled, this, updateTabStops);
  // Becoming checked, by a click, the arrow keys or in code, runs the click handler;
  // not when the chat marks the mode that its switch turned to (MarkMode).
  connect(ClientMode, &QRadioButton::toggled, this, [this](bool checked) {
    if (checked && !markingMode_) RunGuarded([this] { ClientModeClick(ClientMode); });
  });
  connect(ServerMode, &QRadioButton::toggled, this, [this](bool checked) {
    if (checked && !markingMode_) RunGuarded([this] { ServerModeClick(ServerMode); });
  });
  connect(ConnectButton, &QPushButton::clicked, this,
          [this] { RunGuarded([this] { ConnectButtonClick(ConnectButton); }); });
  connect(SendButton, &QPushButton::clicked, this,
          [this] { RunGuarded([this] { SendButtonClick(SendButton); }); });
  // The name goes down whenever it changes, and again when its bytes would change.
  connect(NameEdit, &QLineEdit::textChanged, this, [this] { PushUserName(); });
  connect(view_, &TViewSettings::PeerEncodingChanged, this, [this] { PushUserName(); });
  for (QObject* watched : {static_cast<QObject*>(Area), static_cast<QObject*>(MessageEdit),
                           static_cast<QObject*>(ServerName), static_cast<QObject*>(ServerAddress),
                           static_cast<QObject*>(ServerPanel), static_cast<QObject*>(GroupBox1)}) {
    watched->installEventFilter(this);
  }
  panels_->OnPanelChanged = [this](QWidget* panel) {
    if (panel == ServerPanel) RunGuarded([this] { ServerPanelResize(ServerPanel); });
  };
}

void TForm1::PushUserName() {
  chat_->SetUserName(TextToBytes(NameEdit->text()));
}

// ---- events ----

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::Resize:
      if (watched == Area && panels_) panels_->Realign();
      break;
    case QEvent::KeyPress: {
      auto* keyEvent = static_cast<QKeyEvent*>(event);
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
  if (event->type() == QEvent::WindowActivate) {
    alerting_ = false;
    RunGuarded([this] { FormActivate(this); });
  }
  return QMainWindow::event(event);
}

void TForm1::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (sizedToFrame_) return;
  sizedToFrame_ = true;
  // Where a window manager draws a frame, the frame and the client make 640 x 480.
  if (QWindow* window = windowHandle()) {
    const QMargins frame = window->frameMargins();
    if (!frame.isNull()) {
      resize(640 - frame.left() - frame.right(), 480 - frame.top() - frame.bottom());
    }
  }
}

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

QByteArray TForm1::TextToBytes(const QString& text) const {
  return view_->PeerCodePage().Encode(text);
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
TNameList& TForm1::Names() {
  return chat_->Names();
}

// ---- handlers ----

void TForm1::ClientModeClick(QObject*) {
  chat_->SwitchMode(TMode::Client);
}

void TForm1::ServerModeClick(QObject*) {
  chat_->SwitchMode(TMode::Server);
}

void TForm1::SetPanelShown(QFrame* panel, bool shown) {
  panels_->SetPanelShown(panel, shown);
}

void TForm1::TogglePanel(QFrame* panel, QAction* item) {
  const bool shown = !item->isChecked();
  SetPanelShown(panel, shown);
  item->setChecked(shown);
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

void TForm1::CheckLocalInfo(QObject*) {
  const bool listening = chat_->Hosting();
  SetLabelText(LocalAddress,
               listening ? QString::fromLatin1(chat_->ListeningAddress()) : QString());
  SetLabelText(LocalName, listening ? QString::fromLocal8Bit(TChat::MachineName()) : QString());
}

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
  close();
}

void TForm1::ConnectButtonClick(QObject*) {
  // An attempt gives the focus to the message box; a disconnect leaves it where it is.
  if (chat_->ToggleMemberSide(TextToBytes(ServerName->text()),
                              TextToBytes(ServerAddress->text()))) {
    FocusMessageEdit();
  }
}

void TForm1::SendButtonClick(QObject*) {
  if (chat_->SendLine(TextToBytes(MessageEdit->text()))) MessageEdit->clear();
  FocusMessageEdit();
}

void TForm1::FocusMessageEdit() {
  // Not while the message panel is hidden: the focus stays where it is.
  if (MessageEdit->isEnabled() && MessageEdit->isVisibleTo(this)) MessageEdit->setFocus();
}

void TForm1::Savelog1Click(QObject*) {
  saver_->Savelog1Click();
}

void TForm1::SavelogAs1Click(QObject*) {
  saver_->SavelogAs1Click();
}

void TForm1::FormActivate(QObject*) {
  view_->FormActivate();
}

void TForm1::About1Click(QObject*) {
  if (AboutBox != nullptr) ModalBoxes().ExecDialog(*AboutBox);
}

// ---- window port ----

void TForm1::ShowError(const char* text) {
  boxes_.Queue(TBoxQueue::Kind::Plain, QStringLiteral("Error: ") + QString::fromUtf8(text));
}

void TForm1::ShowFailure(const char* message) {
  boxes_.Queue(TBoxQueue::Kind::Error, ErrorBoxText(message));
}

void TForm1::AddLogLine(const TLogLine& line) {
  Messages->AddLogLine(line);
  // A user who is in another program learns that the conversation goes on: the task
  // bar marks the window until it is activated (asked once, not for every line).
  if (!isActiveWindow() && !alerting_) {
    alerting_ = true;
    QApplication::alert(this);
  }
}

void TForm1::SetStatus(TStatus status) {
  StatusLabel->setText(QString::fromUtf8(StatusText(status)));
  SetTextColor(StatusLabel, StatusIsRed(status) ? kRed : WindowTextColor());
  StatusLabel->adjustSize();
}

void TForm1::SetConnectionCount(int count) {
  SetLabelText(Connections, QString::number(count));
}

void TForm1::Beep() {
  QApplication::beep();
}

void TForm1::SetNameReadOnly(bool readOnly) {
  NameEdit->setReadOnly(readOnly);
}

void TForm1::NameAdded(int row, const QByteArray& caption) {
  nameModel_->NameAdded(row, caption);
}

void TForm1::NameRemoved(int row) {
  nameModel_->NameRemoved(row);
}

void TForm1::NamesCleared() {
  nameModel_->NamesCleared();
}

void TForm1::ShowMemberOpen(bool open) {
  ConnectButton->setText(open ? QStringLiteral("Disconnect") : QStringLiteral("Connect"));
}

bool TForm1::ConfirmClose() {
  return ModalBoxes().AskWarning() == 1;
}

void TForm1::MarkMode(TMode mode) {
  // Qt unchecks the other button; the toggles reach the tab stops, not the handlers.
  const bool marking = std::exchange(markingMode_, true);
  (mode == TMode::Server ? ServerMode : ClientMode)->setChecked(true);
  markingMode_ = marking;
}

void TForm1::ShowModeView(TMode mode) {
  if (mode == TMode::Client) {
    SetPanelShown(ClientPanel, true);
    SetPanelShown(ServerPanel, false);
    ClientPanelMenu->setChecked(true);
    ServerPanelMenu->setChecked(false);
  } else {
    SetPanelShown(ClientPanel, false);
    SetPanelShown(ServerPanel, true);  // keeps its place in the tab order, after NamePanel
    ClientPanelMenu->setChecked(false);
    ServerPanelMenu->setChecked(true);
  }
}
