#pragma once

#include <QDialog>
#include <QImage>
#include <QPoint>
#include <QProcess>
#include <QString>
#include <functional>
#include <optional>

#include "DialogPlacement.h"

class QLabel;
class QPushButton;

// How handing the address to the system's browser ended.
struct TBrowserOutcome {
  enum Kind {
    Started,      // the opener took the address (or still runs it after the wait)
    NoOpener,     // no opener program is installed
    NotRunnable,  // the opener is there but could not be run
    Crashed,      // the opener died before it finished
    Exited,       // the opener ended; exitCode says how
  };
  Kind kind = Started;
  int exitCode = 0;
};

// The code in the shell's sense (above 32: success) that an outcome of the browser
// hand-over is reported as. xdg-open's exit codes and the other failures map so:
//   exit 0, or still running after the wait   -> 42, success: nothing shown
//   exit 1  (no or unusable address)          -> 3  "The specified path was not found."
//   exit 2  (the address names a missing file) -> 2  "The specified file was not found."
//   exit 3  (no browser or tool for it)       -> 31 "There is no application associated ..."
//   exit 4  (the browser failed to open it)   -> 27 "The filename association is incomplete ..."
//   no opener installed                       -> 31 "There is no application associated ..."
//   opener present but not runnable           -> 5  "The operating system denied access ..."
//   opener crashed                            -> 29 "The DDE transaction failed."
//   any other exit code                       -> 0, not reported
unsigned ShellCodeOf(const TBrowserOutcome& outcome);

// The message for a code the shell returned; none for success and unknown codes.
std::optional<QString> ShellErrorMessage(unsigned code);

// Hands address to the system's browser with xdg-open and returns the outcome in the
// shell's sense (ShellCodeOf). Waits for xdg-open in a nested event loop, for at most a
// few seconds; a browser still starting then is taken as success and left running.
unsigned OpenWithSystemBrowser(const QString& address);

// The program's emblem: a 32 x 32 picture in the 16 colours of the classic palette.
QImage ProgramEmblem();

// Help > "&About": product name, version, two lines and the home-page link. Shown
// modally again and again as the same window: centred on the screen the first time,
// afterwards where it was when last closed.
class TAboutBox : public QDialog {
  Q_OBJECT

 public:
  // Hands an address to the browser; returns a code in the shell's sense.
  using OpenFunction = std::function<unsigned(const QString& address)>;
  // Shows a message in the plain message dialog and returns when it is closed.
  using MessageFunction = std::function<void(QWidget* parent, const QString& text)>;

  explicit TAboutBox(QWidget* parent = nullptr);

  // Replace how the address is opened and how a failure is shown (for tests). The
  // defaults are OpenWithSystemBrowser and the plain message dialog of ModalBoxes().
  void SetOpenFunction(OpenFunction open) { open_ = std::move(open); }
  void SetMessageFunction(MessageFunction message) { message_ = std::move(message); }

  void setVisible(bool visible) override;

  QLabel* Label1() const { return label1_; }
  QPushButton* OKButton() const { return okButton_; }

 public slots:
  // Opens the address that Label1 shows; a failure the table knows is shown in a
  // message. The box stays open.
  void Label1Click();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QLabel* label1_ = nullptr;
  QPushButton* okButton_ = nullptr;
  OpenFunction open_;
  MessageFunction message_;
  TDialogPlacement placement_;
};
