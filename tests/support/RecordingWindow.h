#pragma once

#include <QByteArray>
#include <QList>
#include <functional>

#include "WindowPort.h"

// A window port that records what the chat does to the window, for tests.
class RecordingWindow : public IWindowPort {
 public:
  // Log lines as bytes (the program's own texts in UTF-8).
  QList<QByteArray> log;
  // Texts passed to ShowError (without the "Error: " prefix).
  QList<QByteArray> errors;
  QList<TStatus> statuses;
  int connectionCount = -1;
  int beeps = 0;
  int focusRequests = 0;
  bool canTakeFocus = true;

  QByteArray userName = "Your Name";
  QByteArray messageText;
  QByteArray serverName;
  QByteArray serverAddress = "127.0.0.1";
  bool nameReadOnly = false;
  bool connectCaptionDisconnect = false;

  // Runs inside ShowError, as the real box's nested event loop would let events run.
  std::function<void(const QByteArray& text)> onError;

  TStatus LastStatus() const {
    return statuses.isEmpty() ? TStatus::NotConnected : statuses.back();
  }
  bool LogHas(const QByteArray& line) const { return log.contains(line); }

  void ShowError(const char* text) override;
  void AddLogLine(const TLogLine& line) override { log.append(line.Bytes()); }
  void SetStatus(TStatus status) override { statuses.append(status); }
  void SetConnectionCount(int count) override { connectionCount = count; }
  void Beep() override { ++beeps; }
  QByteArray UserName() override { return userName; }
  QByteArray MessageText() override { return messageText; }
  void ClearMessageText() override { messageText.clear(); }
  void FocusMessageEdit() override {
    if (canTakeFocus) ++focusRequests;
  }
  QByteArray ServerNameText() override { return serverName; }
  QByteArray ServerAddressText() override { return serverAddress; }
  void SetNameReadOnly(bool readOnly) override { nameReadOnly = readOnly; }
  void SetConnectCaption(bool connected) override { connectCaptionDisconnect = connected; }
};
