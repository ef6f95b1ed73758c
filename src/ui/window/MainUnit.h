#pragma once

#include <QByteArray>
#include <QMainWindow>
#include <QString>
#include <memory>

#include "BoxQueue.h"
#include "CaretRest.h"
#include "Chat.h"
#include "MainDesign.h"
#include "MainMenu.h"
#include "WindowPort.h"

class QDialog;
class TLogSaver;
class TNameList;
class TNameListModel;
class TPanelStack;
class TViewSettings;
struct TSocketOptions;

// The main window: its design's controls (TMainDesign), its menu (TMainMenu) and the
// handlers of both. It hands what the user does down to the chat (TChat) with what was
// typed as arguments, and shows what the chat tells it through IWindowPort. Every
// handler runs guarded: an exception that escapes one is shown in the application's
// error box and the program goes on. Error boxes are shown one at a time after the event
// that raised them (TBoxQueue); the other modal windows (the warning dialog, the About
// box, the save dialog) run a nested event loop, in which socket events go on.
class TForm1 : public QMainWindow, public TMainDesign, public TMainMenu, public IWindowPort {
  Q_OBJECT

 public:
  // port: where the host listens and the member connects (the program uses kChatPort);
  // options: the socket layer's tunables (tests shorten them).
  explicit TForm1(quint16 port = kChatPort, QWidget* parent = nullptr);
  TForm1(quint16 port, const TSocketOptions& options, QWidget* parent = nullptr);
  // Closes an open member connection (its disconnect handling runs, so the host still
  // receives "Exit:" with the name), then an open server (members dropped unannounced).
  ~TForm1() override;

  // The About box that About1Click shows (created and owned by the program's entry).
  QDialog* AboutBox = nullptr;

  // The file that "&Save log" writes: empty until a "Save log &As" is confirmed.
  const QString& LogFileName() const;
  // The marked items of View > Font > Color and Size.
  QAction* CurrentColorItem() const;
  QAction* CurrentSizeItem() const;
  TViewSettings& ViewSettings() { return *view_; }
  TChat& Chat() { return *chat_; }
  TNameList& Names();
  // What the list of names shows (NameList's model).
  TNameListModel& NameListModel() { return *nameModel_; }
  TPanelStack& Panels() { return *panels_; }
  TBoxQueue& Boxes() { return boxes_; }

  // The edit boxes' text as the bytes that peers see, in the chosen peer encoding.
  QByteArray TextToBytes(const QString& text) const;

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
  // Log saving; a failed save throws (the application's error box shows it).
  void Savelog1Click(QObject* Sender);
  void SavelogAs1Click(QObject* Sender);
  void FormActivate(QObject* Sender);
  void About1Click(QObject* Sender);

  // ---- IWindowPort: the host's part ----
  void ShowError(const char* text) override;
  void ShowFailure(const char* message) override;
  void AddLogLine(const TLogLine& line) override;
  void SetStatus(TStatus status) override;
  void SetConnectionCount(int count) override;
  void Beep() override;
  void NameAdded(int row, const QByteArray& caption) override;
  void NameRemoved(int row) override;
  void NamesCleared() override;
  // ---- the member's part ----
  void SetNameReadOnly(bool readOnly) override;
  void ShowMemberOpen(bool open) override;
  // ---- the mode switch's part ----
  bool ConfirmClose() override;
  void MarkMode(TMode mode) override;
  void ShowModeView(TMode mode) override;

  // The key code that the key handlers receive for a Qt key.
  static quint16 KeyCode(int qtKey);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  bool event(QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  // The window from its design, once the chat is made.
  void Build();
  void ConnectControls();
  void PushUserName();
  void FocusMessageEdit();
  void TogglePanel(QFrame* panel, QAction* item);
  void SetPanelShown(QFrame* panel, bool shown);

  TBoxQueue boxes_;
  TCaretRest caretRest_;
  TNameListModel* nameModel_ = nullptr;  // before the chat, which reports to it
  std::unique_ptr<TChat> chat_;
  std::unique_ptr<TPanelStack> panels_;
  TViewSettings* view_ = nullptr;
  std::unique_ptr<TLogSaver> saver_;
  bool sizedToFrame_ = false;
  bool alerting_ = false;     // the desktop was asked to mark the window; cleared on activation
  bool markingMode_ = false;  // a mode button is checked for the chat: no handler runs
};
