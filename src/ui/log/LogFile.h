#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <stdexcept>

class QFileDialog;
class QWidget;

// The file could not be created: "ﾌｧｲﾙ %s を作成できません" with the full path.
class EFCreateError : public std::runtime_error {
 public:
  explicit EFCreateError(const QString& path);
};

// Writing the file failed part-way: "ｽﾄﾘｰﾑへの書き込みｴﾗｰ".
class EWriteError : public std::runtime_error {
 public:
  EWriteError();
};

// Writes bytes as the whole content of the file at path, replacing any earlier file.
// The bytes go to a temporary file beside the target, which replaces the target only
// once it is complete: after a failure an earlier file is as it was. Throws
// EFCreateError when the file cannot be created, EWriteError when writing fails.
void WriteLogFile(const QString& path, const QByteArray& bytes);

// The settings of the save dialog and the name it offers.
struct TSaveDialogSettings {
  QString defaultSuffix = QStringLiteral("log");
  // The first filter is selected at first.
  QStringList nameFilters = {QStringLiteral("Log (*.log)"), QStringLiteral("All Files (*)")};
  bool confirmOverwrite = false;
  // "Default.log" until a dialog is confirmed, then the path chosen last.
  QString fileName;
};

// Shows the save dialog modally with these settings; the chosen full path, or nothing
// when the user cancels or closes it. Runs a nested event loop.
using AskFileName = std::function<std::optional<QString>(const TSaveDialogSettings& settings)>;

// The real dialog: a QFileDialog in save mode with the settings above, run by run
// (QDialog::exec unless given; it returns whether the user confirmed a name).
std::optional<QString> ExecSaveDialog(QWidget* parent, const TSaveDialogSettings& settings,
                                      const std::function<bool(QFileDialog&)>& run = {});

// The name with "." and the default suffix added when its file name has no extension.
QString WithDefaultSuffix(const QString& path, const QString& suffix);

// File > "&Save log" and "Save log &As": keeps `LogFileName` and the name the dialog
// offers next. content is read when the log is written (after the dialog has closed).
class TLogSaver {
 public:
  TLogSaver(AskFileName askFileName, std::function<QByteArray()> content);

  // Writes to LogFileName without a dialog; with no name yet does what SavelogAs1Click
  // does. Throws as WriteLogFile does.
  void Savelog1Click();
  // Asks for a name; on confirmation sets LogFileName (also when the write then fails)
  // and writes. A cancelled dialog changes nothing. Throws as WriteLogFile does.
  void SavelogAs1Click();

  const QString& LogFileName() const { return logFileName_; }
  const TSaveDialogSettings& DialogSettings() const { return dialog_; }

 private:
  AskFileName askFileName_;
  std::function<QByteArray()> content_;
  QString logFileName_;
  TSaveDialogSettings dialog_;
};
