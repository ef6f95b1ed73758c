#pragma once

#include <QDialog>
#include <QFileDialog>
#include <QString>
#include <cstdio>

#include "Dialogs.h"

// The window's modal boxes during a benchmark: none waits on a person. Each box returns at
// once (the warning and any other dialog as cancelled, the save dialog unconfirmed), is
// counted, and has its text written to standard error. Installed for its lifetime.
class CountingBoxes : public IModalBoxes {
 public:
  CountingBoxes() : previous_(SetModalBoxes(this)) {}
  ~CountingBoxes() override { SetModalBoxes(previous_); }
  CountingBoxes(const CountingBoxes&) = delete;
  CountingBoxes& operator=(const CountingBoxes&) = delete;

  // Boxes of any kind shown so far.
  int Count() const { return count_; }

  void ShowPlainMessage(const QString& text) override { Record("message", text); }
  int AskWarning() override {
    Record("warning", QString());
    return 2;
  }
  void ShowErrorBox(const QString& text) override { Record("error box", text); }
  bool ExecuteSaveDialog(QFileDialog&) override {
    Record("save dialog", QString());
    return false;
  }
  int ExecDialog(QDialog& dialog) override {
    Record("dialog", dialog.windowTitle());
    return QDialog::Rejected;
  }

 private:
  void Record(const char* kind, const QString& text) {
    ++count_;
    std::fprintf(stderr, "window %s: %s\n", kind, text.toUtf8().constData());
  }

  IModalBoxes* previous_;
  int count_ = 0;
};
