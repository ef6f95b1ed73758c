#pragma once

#include <QByteArray>
#include <QList>
#include <deque>
#include <functional>

#include "WindowPort.h"

// A window port that records what the chat does to the window, for tests.
class RecordingWindow : public IWindowPort {
 public:
  // Log lines as bytes (the program's own texts in UTF-8).
  QList<QByteArray> log;
  // Texts passed to ShowError (without the "Error: " prefix).
  QList<QByteArray> errors;
  // Messages passed to ShowFailure (the application's error box).
  QList<QByteArray> failures;
  QList<TStatus> statuses;
  int connectionCount = -1;
  int beeps = 0;
  bool nameReadOnly = false;
  bool memberOpen = false;  // what ShowMemberOpen said last ("Disconnect" offered)
  // The name list's changes as they were reported, in order: "+row caption", "-row",
  // "clear".
  QList<QByteArray> nameChanges;
  // Mode switching: the answer to the warning question, how often it was asked, the
  // modes marked (a switch turned to the other mode) and the views shown.
  bool confirm = true;
  std::deque<bool> confirmAnswers;  // answers taken first, one per question; then confirm
  int questions = 0;
  QList<TMode> marked;
  QList<TMode> views;

  // Runs inside ShowError and ShowFailure, as something that lets events run would.
  std::function<void(const QByteArray& text)> onError;

  TStatus LastStatus() const {
    return statuses.isEmpty() ? TStatus::NotConnected : statuses.back();
  }
  bool LogHas(const QByteArray& line) const { return log.contains(line); }

  void ShowError(const char* text) override;
  void ShowFailure(const char* message) override;
  void AddLogLine(const TLogLine& line) override { log.append(line.Bytes()); }
  void SetStatus(TStatus status) override { statuses.append(status); }
  void SetConnectionCount(int count) override { connectionCount = count; }
  void Beep() override { ++beeps; }
  void NameAdded(int row, const QByteArray& caption) override {
    nameChanges.append("+" + QByteArray::number(row) + " " + caption);
  }
  void NameRemoved(int row) override { nameChanges.append("-" + QByteArray::number(row)); }
  void NamesCleared() override { nameChanges.append("clear"); }
  void SetNameReadOnly(bool readOnly) override { nameReadOnly = readOnly; }
  void ShowMemberOpen(bool open) override { memberOpen = open; }
  bool ConfirmClose() override {
    ++questions;
    if (confirmAnswers.empty()) return confirm;
    const bool answer = confirmAnswers.front();
    confirmAnswers.pop_front();
    return answer;
  }
  void MarkMode(TMode mode) override { marked.append(mode); }
  void ShowModeView(TMode mode) override { views.append(mode); }
};
