/*
 * Saves a log's bytes to a file and handles the choice of its name. The write goes to a temporary
 * file that replaces the target only on commit, so a failed write leaves an earlier file as it
 * was; failures reach the caller as exceptions. The saver asks for a name through a callback,
 * remembers it and fetches the content anew for each save.
 */
#include "LogFile.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QSaveFile>

EFCreateError::EFCreateError(const QString& path)
    : std::runtime_error(QStringLiteral("ﾌｧｲﾙ %1 を作成できません")
                             .arg(QDir::toNativeSeparators(path))
                             .toStdString()) {}

EWriteError::EWriteError() : std::runtime_error("ｽﾄﾘｰﾑへの書き込みｴﾗｰ") {}

void WriteLogFile(const QString& path, const QByteArray& bytes) {
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) throw EFCreateError(path);
  // What waits in the file's buffer is written by flush(): a failure there (a full
  // disk) must stop the save too, for commit() would still put the short file in place.
  if (file.write(bytes) != bytes.size() || !file.flush()) {
    file.cancelWriting();
    throw EWriteError();
  }
  if (!file.commit()) {
    // The complete file could not take the target's name: it was never created.
    if (file.error() == QFileDevice::RenameError) throw EFCreateError(path);
    throw EWriteError();
  }
}

// Looks only at the last part of the path: with suffix "txt", "dir.x/notes" becomes
// "dir.x/notes.txt", while "notes.log" stays.
QString WithDefaultSuffix(const QString& path, const QString& suffix) {
  const QString name = QFileInfo(path).fileName();
  if (name.isEmpty() || name.contains(QLatin1Char('.'))) return path;
  return path + QLatin1Char('.') + suffix;
}

std::optional<QString> ExecSaveDialog(QWidget* parent, const TSaveDialogSettings& settings,
                                      const std::function<bool(QFileDialog&)>& run) {
  QFileDialog dialog(parent);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setOption(QFileDialog::DontConfirmOverwrite, !settings.confirmOverwrite);
  dialog.setDefaultSuffix(settings.defaultSuffix);
  dialog.setNameFilters(settings.nameFilters);
  dialog.selectNameFilter(settings.nameFilters.value(0));
  const QFileInfo offered(settings.fileName);
  if (offered.isAbsolute()) dialog.setDirectory(offered.absolutePath());
  dialog.selectFile(offered.fileName());
  // When run is given, it handles the dialog in place of exec(), and its result counts as the
  // answer.
  const bool confirmed = run ? run(dialog) : dialog.exec() == QDialog::Accepted;
  if (!confirmed || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return dialog.selectedFiles().constFirst();
}

TLogSaver::TLogSaver(AskFileName askFileName, std::function<QByteArray()> content)
    : askFileName_(std::move(askFileName)), content_(std::move(content)) {
  dialog_.fileName = QStringLiteral("Default.log");
}

void TLogSaver::Savelog1Click() {
  if (logFileName_.isEmpty()) {
    SavelogAs1Click();
    return;
  }
  WriteLogFile(logFileName_, content_());
}

void TLogSaver::SavelogAs1Click() {
  const std::optional<QString> chosen = askFileName_(dialog_);
  if (!chosen || chosen->isEmpty()) return;
  // Stored as an absolute path, so a later change of working directory does not redirect the next
  // save. The name is kept even if the write below throws.
  logFileName_ = QFileInfo(WithDefaultSuffix(*chosen, dialog_.defaultSuffix)).absoluteFilePath();
  dialog_.fileName = logFileName_;
  WriteLogFile(logFileName_, content_());
}
