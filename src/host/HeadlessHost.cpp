#include "HeadlessHost.h"

#include <QCoreApplication>
#include <QMetaObject>

#include "AppendedLog.h"
#include "ConsolePort.h"
#include "HistoryRecorder.h"
#include "HistoryStore.h"
#include "HostSide.h"
#include "IrcBridge.h"
#include "NameList.h"
#include "OutsideText.h"
#include "StoredHistory.h"
#include "WebBridge.h"

THeadlessHost::THeadlessHost(const THostSettings& settings, IWebHistory* history)
    : settings_(settings), peers_(settings.encoding), pageHistory_(history) {
  if (!settings_.logFile.isEmpty()) log_ = std::make_unique<TAppendedLog>(settings_.logFile);
  console_ = std::make_unique<TConsolePort>(peers_, log_.get());
  console_->onLogFailure = [this](const QString& line) {
    // Out of the handler that logged: the room is not ended from inside itself.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [this, line] {
          if (onFailure) onFailure(line);
        },
        Qt::QueuedConnection);
  };
  names_ = std::make_unique<TNameList>(console_.get());
  room_ = std::make_unique<THostSide>(*console_, *names_, settings_.port);
}

THeadlessHost::~THeadlessHost() {
  Stop();
}

std::optional<QString> THeadlessHost::Start() {
  if (log_) {
    if (const std::optional<QString> reason = log_->Open()) {
      return QStringLiteral("cannot open the log %1: %2").arg(log_->Path(), *reason);
    }
  }
  if (settings_.history) {
    QString failure;
    history_ = THistoryStore::Open(*settings_.history, &failure);
    if (!history_) return failure;
    // Its failures and recoveries, one line each; the room goes on meanwhile.
    history_->onNote = [](const QString& note) { PrintHostError(note); };
    room_->SetNextSequence(history_->LargestSeq() + 1);
    recorder_ = std::make_unique<THistoryRecorder>(*room_, peers_, *history_);
    storedHistory_ = std::make_unique<TStoredHistory>(*history_);
    if (pageHistory_ == nullptr) pageHistory_ = storedHistory_.get();
  }
  console_->HoldErrors(true);  // "Can't open ServerSocket": the line below says more
  room_->OpenServer();
  console_->HoldErrors(false);
  if (!room_->Active()) {
    return QStringLiteral("cannot listen on TCP port %1: %2")
        .arg(settings_.port)
        .arg(QString::fromStdString(room_->OpenFailure()));
  }
  if (settings_.web) {
    web_ = std::make_unique<TWebBridge>(*room_, peers_, *settings_.web, pageHistory_);
    if (const std::optional<QString> failure = web_->Start()) {
      web_.reset();
      return QStringLiteral("cannot serve the page on TCP port %1: %2")
          .arg(settings_.web->port)
          .arg(*failure);
    }
  }
  if (settings_.irc) {
    // The link's notes are the host's own lines, one each, in its log.
    link_ =
        std::make_unique<TIrcBridge>(*room_, peers_, *settings_.irc, [this](const QString& note) {
          console_->AddLogLine(TLogLine().Own(OutsideText::Clean(note).toUtf8()));
        });
    link_->Start();
  }
  return std::nullopt;
}

std::optional<QString> THeadlessHost::ReopenLog() {
  if (!log_) return std::nullopt;
  if (const std::optional<QString> reason = log_->Reopen()) {
    return QStringLiteral("cannot open the log %1 again: %2").arg(log_->Path(), *reason);
  }
  return std::nullopt;
}

void THeadlessHost::Stop() {
  if (!room_) return;
  // As the window's exit: the members are dropped without the departure handling...
  room_->CloseServer();
  if (link_) link_->Finish(room_->CloseDrainLimit());
  link_.reset();
  if (web_) web_->Finish();
  web_.reset();
  recorder_.reset();
  storedHistory_.reset();
  // ...and what is still queued for them leaves before their connections close.
  room_.reset();
  history_.reset();
}
