// The program's entry: the application object, the main window, the About box and the
// warning dialog (both hidden), the message loop; then the windows are destroyed, the
// last created first.
// The application names its desktop entry (the Wayland app id, which docks match to the
// entry) and gives every window the program's icon.

#include <QApplication>
#include <exception>
#include <memory>

#include "About.h"
#include "Dialogs.h"
#include "MainUnit.h"
#include "ProgramIcon.h"
#include "UnhandledException.h"
#include "WarnUnit.h"

int main(int argc, char** argv) {
  std::unique_ptr<QApplication> application;
  std::unique_ptr<TModalBoxes> boxes;
  std::unique_ptr<TForm1> form1;
  std::unique_ptr<TAboutBox> aboutBox;
  std::unique_ptr<TWarnDialog> warnDialog;
  try {
    application = std::make_unique<QApplication>(argc, argv);
    // The title comes from the program file's name; window captions stay as designed.
    QGuiApplication::setApplicationDisplayName(QString(""));
    QGuiApplication::setDesktopFileName(ProgramId());
    QApplication::setWindowIcon(ProgramIcon());
    SetUnhandledExceptionHandler(ShowApplicationError);

    form1 = std::make_unique<TForm1>();
    // From now on the main window shows them, one at a time, after the event.
    SetUnhandledExceptionHandler(
        [form = form1.get()](const std::exception& error) { form->ShowFailure(error.what()); });
    aboutBox = std::make_unique<TAboutBox>();
    form1->AboutBox = aboutBox.get();
    warnDialog = std::make_unique<TWarnDialog>();
    boxes = std::make_unique<TModalBoxes>(warnDialog.get());
    SetModalBoxes(boxes.get());

    form1->show();
    application->exec();
  } catch (const std::exception& error) {
    if (application) ShowApplicationError(error);
  }
  warnDialog.reset();
  aboutBox.reset();
  SetUnhandledExceptionHandler(ShowApplicationError);
  form1.reset();
  SetModalBoxes(nullptr);
  boxes.reset();
  return 0;
}
