/*
 * Routes the program's modal boxes through one replaceable object and prepares the texts they
 * show. ModalBoxes() looks up the installed object on each call and falls back to a static
 * TModalBoxes, so a replacement takes effect with the next box. An escaped exception goes through
 * ShowApplicationError(), which fits its message with ErrorBoxText() first.
 */
#include "Dialogs.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>

#include "WarnUnit.h"

namespace {

// Returns a reference to the pointer itself, so that SetModalBoxes() can exchange it in place.
IModalBoxes*& Installed() {
  static IModalBoxes* boxes = nullptr;
  return boxes;
}

// A message box built for one message, captioned with the application title.
void RunMessageBox(QMessageBox::Icon icon, const QString& text) {
  QMessageBox box(icon, ApplicationTitle(), text, QMessageBox::NoButton);
  QPushButton* ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
  box.setDefaultButton(ok);
  box.setEscapeButton(ok);
  box.exec();
}

}  // namespace

TModalBoxes::TModalBoxes(TWarnDialog* warnDialog) : warnDialog_(warnDialog) {}

TModalBoxes::~TModalBoxes() {
  // Only the dialog made in AskWarning() is deleted; one passed to the constructor belongs to the
  // caller.
  delete ownWarnDialog_;
}

void TModalBoxes::ShowPlainMessage(const QString& text) {
  RunMessageBox(QMessageBox::NoIcon, text);
}

int TModalBoxes::AskWarning() {
  if (!warnDialog_) {
    // Kept for later questions, so the dialog remembers its position and focus.
    if (!ownWarnDialog_) ownWarnDialog_ = new TWarnDialog;
    return ownWarnDialog_->exec();
  }
  return warnDialog_->exec();
}

void TModalBoxes::ShowErrorBox(const QString& text) {
  RunMessageBox(QMessageBox::Critical, text);
}

bool TModalBoxes::ExecuteSaveDialog(QFileDialog& dialog) {
  return dialog.exec() == QDialog::Accepted;
}

int TModalBoxes::ExecDialog(QDialog& dialog) {
  return dialog.exec();
}

IModalBoxes& ModalBoxes() {
  if (IModalBoxes* boxes = Installed()) return *boxes;
  static TModalBoxes real;
  return real;
}

IModalBoxes* SetModalBoxes(IModalBoxes* boxes) {
  return std::exchange(Installed(), boxes);
}

QString ApplicationTitle() {
  QString name = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
  if (name.isEmpty() && !QCoreApplication::arguments().isEmpty()) {
    name = QFileInfo(QCoreApplication::arguments().constFirst()).fileName();
  }
  // Cuts at the first dot, not the last: "KELVANE.bin.exe" becomes "KELVANE" here and "Kelvane"
  // below.
  const qsizetype dot = name.indexOf(QLatin1Char('.'));
  if (dot >= 0) name.truncate(dot);
  if (name.size() > 1) name = name.left(1) + name.mid(1).toLower();
  return name;
}

QString ErrorBoxText(const char* message) {
  QByteArray bytes(message ? message : "");
  // The cast matters for UTF-8 text: the last byte of a Japanese character is 0x80 or more, which
  // a signed char would hold as a negative number, and no "." would be added.
  if (!bytes.isEmpty() && static_cast<unsigned char>(bytes.back()) > '.') bytes += '.';
  return QString::fromUtf8(bytes);
}

void ShowApplicationError(const std::exception& error) {
  ModalBoxes().ShowErrorBox(ErrorBoxText(error.what()));
}
