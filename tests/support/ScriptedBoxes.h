#pragma once

#include <gtest/gtest.h>

#include <QDialog>
#include <QFileDialog>
#include <QList>
#include <QString>
#include <algorithm>
#include <deque>
#include <functional>

#include "Dialogs.h"

// Modal boxes answered by the test instead of a person; installed for its lifetime.
// Nothing here blocks: each box returns at once with the scripted answer.
class ScriptedBoxes : public IModalBoxes {
 public:
  ScriptedBoxes() : previous_(SetModalBoxes(this)) {}
  ~ScriptedBoxes() override { SetModalBoxes(previous_); }
  ScriptedBoxes(const ScriptedBoxes&) = delete;
  ScriptedBoxes& operator=(const ScriptedBoxes&) = delete;

  QList<QString> messages;    // plain message dialogs, in order
  QList<QString> errorBoxes;  // the application's default error box
  int warnings = 0;           // how often the warning dialog was asked
  // Answers of the warning dialog in order (1 = OK, 2 = Cancel). Asking once more
  // than scripted fails the test and answers Cancel.
  std::deque<int> warnAnswers;
  // Runs while the warning dialog is "open", as events would behind the real one.
  std::function<void()> duringWarning;
  std::function<bool(QFileDialog&)> onSaveDialog;
  std::function<int(QDialog&)> onDialog;
  // Runs while a plain message or an error box is "open", as a person takes time to
  // answer one while events go on behind it; and how many were open at once, at most.
  std::function<void(const QString& text)> whileShown;
  int open = 0;
  int mostOpen = 0;

  void ShowPlainMessage(const QString& text) override {
    messages.append(text);
    Shown(text);
  }
  int AskWarning() override {
    ++warnings;
    if (duringWarning) duringWarning();
    if (warnAnswers.empty()) {
      ADD_FAILURE() << "the warning dialog was asked once more than expected";
      return 2;
    }
    const int answer = warnAnswers.front();
    warnAnswers.pop_front();
    return answer;
  }
  void ShowErrorBox(const QString& text) override {
    errorBoxes.append(text);
    Shown(text);
  }
  bool ExecuteSaveDialog(QFileDialog& dialog) override {
    if (onSaveDialog) return onSaveDialog(dialog);
    ADD_FAILURE() << "unexpected save dialog";
    return false;
  }
  int ExecDialog(QDialog& dialog) override {
    if (onDialog) return onDialog(dialog);
    ADD_FAILURE() << "unexpected modal dialog";
    return 0;
  }

 private:
  void Shown(const QString& text) {
    mostOpen = std::max(mostOpen, ++open);
    if (whileShown) whileShown(text);
    --open;
  }

  IModalBoxes* previous_;
};
