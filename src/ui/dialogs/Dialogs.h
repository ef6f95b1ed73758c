#pragma once

#include <QString>
#include <exception>

class QDialog;
class QFileDialog;
class TWarnDialog;

// Every modal box of the program goes through one object, so that tests can answer the
// boxes instead of a person. The real boxes run a nested event loop (exec()), so socket
// events keep being handled while one is open; code after a call must not assume that
// the connections are as they were.
class IModalBoxes {
 public:
  virtual ~IModalBoxes() = default;

  // The plain message dialog: caption = the application title, no icon, the text
  // word-wrapped, one "OK" that Enter and Esc both press, centred on the screen.
  virtual void ShowPlainMessage(const QString& text) = 0;
  // Asks the warning dialog; returns its modal result (1 = OK, 2 = Cancel or close box).
  virtual int AskWarning() = 0;
  // The application's default error box: caption = the application title, stop icon,
  // one OK, the text as given (see ErrorBoxText).
  virtual void ShowErrorBox(const QString& text) = 0;
  // Runs the save-file dialog; true when the user confirmed a file name.
  virtual bool ExecuteSaveDialog(QFileDialog& dialog) = 0;
  // Runs any other modal window of the program (the About box); returns its result.
  virtual int ExecDialog(QDialog& dialog) = 0;
};

// The boxes a person answers.
class TModalBoxes : public IModalBoxes {
 public:
  // warnDialog is the program's one warning dialog (not owned); without one, a dialog
  // of its own is made the first time it is needed.
  explicit TModalBoxes(TWarnDialog* warnDialog = nullptr);
  ~TModalBoxes() override;

  void ShowPlainMessage(const QString& text) override;
  int AskWarning() override;
  void ShowErrorBox(const QString& text) override;
  bool ExecuteSaveDialog(QFileDialog& dialog) override;
  int ExecDialog(QDialog& dialog) override;

 private:
  TWarnDialog* warnDialog_;
  TWarnDialog* ownWarnDialog_ = nullptr;
};

// The boxes in use: the installed ones, else one process-wide TModalBoxes.
IModalBoxes& ModalBoxes();
// Installs boxes (nullptr: back to the real ones); returns the ones replaced (possibly null).
IModalBoxes* SetModalBoxes(IModalBoxes* boxes);

// The program file's name without folder and without everything from its first "." on,
// every letter after the first in lower case ("Kelvane").
QString ApplicationTitle();

// The default error box's text for an exception message: the message, followed by "."
// when its last byte sorts after "." (so "Failed" gets one, "Done." and "(5)" do not).
QString ErrorBoxText(const char* message);

// Shows an exception that escaped a handler in the default error box (through
// ModalBoxes()). Installed as the process-wide handler of escaped exceptions.
void ShowApplicationError(const std::exception& error);
