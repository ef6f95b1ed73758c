/*
 * Runs queued reads on one thread, handing each the connection that Connection() opens at the
 * first read and keeps. Ask and Stop share the queue and `stopping_` with that thread under
 * `mutex_`; the reads themselves run outside the lock, so asking does not wait for SQLite.
 */
#include "HistoryReader.h"

#include <QThread>

#include "SqlConnection.h"

THistoryReader::THistoryReader(const THistorySettings& settings) : settings_(settings) {}

THistoryReader::~THistoryReader() {
  Stop();
}

void THistoryReader::Start() {
  thread_ = QThread::create([this] { Run(); });
  thread_->setObjectName(QStringLiteral("history reader"));
  thread_->start();
}

bool THistoryReader::Ask(TRead read) {
  {
    const std::lock_guard lock(mutex_);
    if (stopping_ || thread_ == nullptr ||
        qsizetype(reads_.size()) >= settings_.limits.waitingReads) {
      return false;
    }
    reads_.push_back(std::move(read));
  }
  asked_.notify_one();
  return true;
}

void THistoryReader::Stop() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
    reads_.clear();
  }
  asked_.notify_all();
  if (thread_ == nullptr) return;
  thread_->wait();
  delete thread_;
  thread_ = nullptr;
}

void THistoryReader::Run() {
  for (;;) {
    TRead read;
    {
      std::unique_lock lock(mutex_);
      asked_.wait(lock, [&] { return stopping_ || !reads_.empty(); });
      if (stopping_) break;
      read = std::move(reads_.front());
      reads_.pop_front();
    }
    if (!read(Connection())) connection_.reset();
  }
  // Closed here because a Qt SQL connection must be used only on the thread that made it.
  connection_.reset();
}

TSqlConnection* THistoryReader::Connection() {
  if (connection_) return connection_.get();
  auto connection = std::make_unique<TSqlConnection>(settings_.path, settings_.limits.busyTimeout);
  // Nothing is kept after a failure, so the next read tries to open the file again.
  if (connection->Open()) return nullptr;
  // The highlighter's table lives in memory.
  connection->Run(QStringLiteral("PRAGMA temp_store = MEMORY"));
  connection_ = std::move(connection);
  return connection_.get();
}
