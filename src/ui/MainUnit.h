#pragma once

#include <QByteArray>
#include <QMainWindow>
#include <QString>
#include <memory>

#include "SocketOptions.h"
#include "WindowPort.h"

class QAction;
class QDialog;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QRadioButton;
class QTreeView;
class TConversationLog;
class TLogSaver;
class TViewSettings;
class THostSide;
class TMemberSide;
class TNameList;
class TPanelStack;

// The main window: the controls of both modes, the conversation log, the list of
// names and the main menu. It is the window port of the host side and the member side,
// which it owns; every handler runs guarded, so an exception that escapes one is shown
// in the application's error box and the program goes on.
//
// Modal boxes (error messages, the warning dialog) go through ModalBoxes() and run a
// nested event loop: socket events may be handled while a handler waits on one.
class TForm1 : public QMainWindow, public IWindowPort {
  Q_OBJECT

 public:
  // port: where the host listens and the member connects (the program uses 5100).
  explicit TForm1(quint16 port = 5100, const TSocketOptions& options = {},
                  QWidget* parent = nullptr);
  // Closes an open member connection (its disconnect handling runs, so the host still
  // receives "Exit:" with the name), then an open server (members dropped unannounced).
  ~TForm1() override;

  // ---- the design's components ----
  QWidget* Area;  // the client area below the menu, which the panels fill
  QFrame* NamePanel;
  QLabel* Label1;
  QLineEdit* NameEdit;
  QGroupBox* RadioGroup2;
  QRadioButton* ServerMode;
  QRadioButton* ClientMode;
  QLabel* StatusLabel;

  QFrame* ServerPanel;
  QGroupBox* GroupBox1;
  QLabel* Label2;
  QLabel* LocalAddress;
  QLabel* Label4;
  QLabel* LocalName;
  QLabel* ConnectLabel;
  QLabel* Connections;

  QFrame* ClientPanel;
  QGroupBox* GroupBox2;
  QLabel* Label9;
  QLineEdit* ServerAddress;
  QLabel* Label11;
  QLineEdit* ServerName;
  QPushButton* ConnectButton;

  QFrame* MessagePanel;
  QLabel* Label12;
  QLineEdit* MessageEdit;
  QPushButton* SendButton;

  QFrame* Panel1;
  TConversationLog* Messages;
  QTreeView* NameList;

  // The main menu. A click on an item does not change its check mark by itself: the
  // handler sets it.
  QMenu* File1;
  QAction* Savelog1;
  QAction* SavelogAs1;
  QAction* N1;
  QAction* Exit1;
  QMenu* View1;
  QAction* NamePanelMenu;
  QAction* ServerPanelMenu;
  QAction* ClientPanelMenu;
  QAction* MessagePanelMenu;
  QAction* N3;
  QMenu* FontSize1;
  QMenu* Color1;
  QAction* Aqua1;
  QAction* Black1;
  QAction* Blue1;
  QAction* Green1;
  QAction* Purple1;
  QAction* Red1;
  QAction* WindowText1;
  QAction* Yellow1;
  QMenu* Size1;
  QAction* N6;
  QAction* N9;
  QAction* N12;
  QAction* N14;
  QAction* N18;
  QAction* N24;
  QAction* N36;
  QAction* N48;
  QMenu* Help1;
  QAction* Index1;
  QAction* N2;
  QAction* About1;

  // The About box that About1Click shows (created and owned by the program's entry).
  QDialog* AboutBox = nullptr;

  // The file that "&Save log" writes: empty until a "Save log &As" is confirmed.
  const QString& LogFileName() const;
  // The marked items of View > Font > Color and Size.
  QAction* CurrentColorItem() const;
  QAction* CurrentSizeItem() const;
  TViewSettings& ViewSettings() { return *view_; }

  TNameList& Names() { return *names_; }
  THostSide& HostSide() { return *host_; }
  TMemberSide& MemberSide() { return *member_; }
  TPanelStack& Panels() { return *panels_; }

  // ---- conversion between the edit boxes' text and the bytes peers see ----
  QByteArray TextToBytes(const QString& text) const;
  QString BytesToText(const QByteArray& bytes) const;

  // ---- handlers (Sender: the object that raised the event, not looked at) ----
  void ClientModeClick(QObject* Sender);
  void ServerModeClick(QObject* Sender);
  void NamePanelMenuClick(QObject* Sender);
  void ServerPanelMenuClick(QObject* Sender);
  void ClientPanelMenuClick(QObject* Sender);
  void MessagePanelMenuClick(QObject* Sender);
  void ServerPanelResize(QObject* Sender);
  void CheckLocalInfo(QObject* Sender);
  // Key: the key code (13 = Enter, whichever Enter key); Shift is not looked at.
  void MessageEditKeyDown(QObject* Sender, quint16& Key, Qt::KeyboardModifiers Shift);
  void ServerNameKeyDown(QObject* Sender, quint16& Key, Qt::KeyboardModifiers Shift);
  void ServerAddressKeyDown(QObject* Sender, quint16& Key, Qt::KeyboardModifiers Shift);
  void Exit1Click(QObject* Sender);
  void ConnectButtonClick(QObject* Sender);
  void SendButtonClick(QObject* Sender);

  // Log saving, the Font menu, the first activation and the About box. A failed save
  // throws (the application's error box shows it).
  void Savelog1Click(QObject* Sender);
  void SavelogAs1Click(QObject* Sender);
  void Aqua1Click(QObject* Sender);
  void Black1Click(QObject* Sender);
  void Blue1Click(QObject* Sender);
  void Green1Click(QObject* Sender);
  void Purple1Click(QObject* Sender);
  void Red1Click(QObject* Sender);
  void WindowText1Click(QObject* Sender);
  void Yellow1Click(QObject* Sender);
  void FontSizeClick(QObject* Sender);
  void FormActivate(QObject* Sender);
  void About1Click(QObject* Sender);

  // ---- IWindowPort ----
  void ShowError(const char* text) override;
  void AddLogLine(const TLogLine& line) override;
  void SetStatus(TStatus status) override;
  void SetConnectionCount(int count) override;
  void Beep() override;
  QByteArray UserName() override;
  QByteArray MessageText() override;
  void ClearMessageText() override;
  void FocusMessageEdit() override;
  QByteArray ServerNameText() override;
  QByteArray ServerAddressText() override;
  void SetNameReadOnly(bool readOnly) override;
  void SetConnectCaption(bool connected) override;

  // The key code that the key handlers receive for a Qt key.
  static quint16 KeyCode(int qtKey);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  bool event(QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void BuildNamePanel();
  void BuildServerPanel();
  void BuildClientPanel();
  void BuildMessagePanel();
  void BuildPanel1();
  void BuildMenu();
  void FitToFont();
  // Binds a menu item's click to a handler, guarded, without Qt's own check toggling.
  void BindItem(QAction* item, void (TForm1::*handler)(QObject*));
  void TogglePanel(QFrame* panel, QAction* item);
  void SetPanelShown(QFrame* panel, bool shown);

  TViewSettings* view_ = nullptr;
  std::unique_ptr<TLogSaver> saver_;
  std::unique_ptr<TPanelStack> panels_;
  TNameList* names_;
  std::unique_ptr<THostSide> host_;
  std::unique_ptr<TMemberSide> member_;
  bool sizedToFrame_ = false;
};
