#include "SendQueue.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <thread>

namespace {
std::set<TSendQueue*>& Closing() {
  static std::set<TSendQueue*> queues;
  return queues;
}
}  // namespace

TSendQueue::TSendQueue(int fd, std::chrono::milliseconds spacing, qsizetype bound)
    : fd_(fd), spacing_(spacing), bound_(bound), writable_(fd, QSocketNotifier::Write) {
  writable_.setEnabled(false);
  connect(&writable_, &QSocketNotifier::activated, this, &TSendQueue::OnWake);
  wake_.setSingleShot(true);
  wake_.setTimerType(Qt::PreciseTimer);
  connect(&wake_, &QTimer::timeout, this, &TSendQueue::OnWake);
  closeLimit_.setSingleShot(true);
  connect(&closeLimit_, &QTimer::timeout, this, &TSendQueue::Finish);
}

TSendQueue::~TSendQueue() {
  Closing().erase(this);
  if (closing_ && fd_ >= 0) ::close(fd_);
}

int TSendQueue::Send(const QByteArray& message) {
  if (message.isEmpty()) return 0;
  if (failed_ != 0) return failed_;
  if (queuedBytes_ > bound_) return ENOBUFS;
  messages_.push_back(message);
  queuedBytes_ += message.size();
  if (messages_.size() > 1) return 0;  // behind others: leaves in its turn
  return Pump();
}

int TSendQueue::WriteHead() {
  const QByteArray& head = messages_.front();
  while (headOffset_ < head.size()) {
    ssize_t n = ::send(fd_, head.constData() + headOffset_, size_t(head.size() - headOffset_),
                       MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    headOffset_ += n;
    queuedBytes_ -= n;
  }
  return 0;
}

int TSendQueue::Pump() {
  while (!messages_.empty()) {
    if (headOffset_ == 0 && Clock::now() < nextStart_) break;  // too soon after the last one
    int error = WriteHead();
    if (error == EAGAIN || error == EWOULDBLOCK) break;
    if (error != 0) return failed_ = error;
    messages_.pop_front();
    headOffset_ = 0;
    nextStart_ = Clock::now() + spacing_;
  }
  Schedule();
  return 0;
}

void TSendQueue::Schedule() {
  if (messages_.empty()) {
    writable_.setEnabled(false);
    wake_.stop();
    if (closing_) BeginShutdown();
    return;
  }
  if (headOffset_ > 0 || Clock::now() >= nextStart_) {
    // Waiting for room in the socket buffer.
    wake_.stop();
    writable_.setEnabled(true);
    return;
  }
  writable_.setEnabled(false);
  auto wait = std::chrono::ceil<std::chrono::milliseconds>(nextStart_ - Clock::now());
  wake_.start(int(std::max<std::chrono::milliseconds::rep>(wait.count(), 0)));
}

void TSendQueue::OnWake() {
  int error = Pump();
  if (error == 0) return;
  writable_.setEnabled(false);
  wake_.stop();
  if (closing_) {
    Finish();
  } else if (onWriteError) {
    onWriteError(error);
  }
}

void TSendQueue::CloseWhenDrained(std::chrono::milliseconds limit) {
  closing_ = true;
  onWriteError = nullptr;
  closeDeadline_ = Clock::now() + limit;
  Closing().insert(this);
  closeLimit_.start(int(limit.count()));
  if (failed_ != 0) {
    Finish();  // nothing more can leave a connection whose write failed
  } else if (messages_.empty()) {
    BeginShutdown();
  }
}

void TSendQueue::BeginShutdown() {
  if (incoming_ || fd_ < 0) return;
  ::shutdown(fd_, SHUT_WR);
  incoming_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
  connect(incoming_.get(), &QSocketNotifier::activated, this, &TSendQueue::DiscardIncoming);
  DiscardIncoming();
}

void TSendQueue::DiscardIncoming() {
  char buffer[16384];
  while (fd_ >= 0) {
    ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n < 0 && errno == EINTR) continue;
    Finish();  // the peer closed too, or the connection failed
    return;
  }
}

void TSendQueue::Finish() {
  if (fd_ < 0) return;
  Closing().erase(this);
  if (incoming_) incoming_->setEnabled(false);
  writable_.setEnabled(false);
  ::close(fd_);
  fd_ = -1;
  wake_.stop();
  closeLimit_.stop();
  deleteLater();
}

void TSendQueue::DrainAllBlocking() {
  while (!Closing().empty()) {
    TSendQueue* queue = *Closing().begin();
    while (!queue->messages_.empty() && Clock::now() < queue->closeDeadline_) {
      if (queue->headOffset_ == 0 && Clock::now() < queue->nextStart_) {
        std::this_thread::sleep_until(std::min(queue->nextStart_, queue->closeDeadline_));
        continue;
      }
      int error = queue->WriteHead();
      if (error == EAGAIN || error == EWOULDBLOCK) {
        pollfd p{queue->fd_, POLLOUT, 0};
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(queue->closeDeadline_ -
                                                                          Clock::now());
        ::poll(&p, 1, int(std::max<std::chrono::milliseconds::rep>(left.count(), 0)));
        continue;
      }
      if (error != 0) break;
      queue->messages_.pop_front();
      queue->headOffset_ = 0;
      queue->nextStart_ = Clock::now() + queue->spacing_;
    }
    queue->messages_.clear();
    Closing().erase(queue);
    // End the stream and wait (bounded) for the peer to close, so nothing is reset.
    ::shutdown(queue->fd_, SHUT_WR);
    char buffer[16384];
    while (Clock::now() < queue->closeDeadline_) {
      pollfd p{queue->fd_, POLLIN, 0};
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(queue->closeDeadline_ -
                                                                        Clock::now());
      if (::poll(&p, 1, int(std::max<std::chrono::milliseconds::rep>(left.count(), 0))) <= 0) break;
      if (::recv(queue->fd_, buffer, sizeof buffer, MSG_DONTWAIT) <= 0) break;
    }
    if (queue->incoming_) queue->incoming_->setEnabled(false);
    queue->writable_.setEnabled(false);  // never left watching a closed descriptor
    queue->wake_.stop();
    queue->closeLimit_.stop();
    ::close(queue->fd_);
    queue->fd_ = -1;
    queue->closing_ = false;
    queue->deleteLater();
  }
}
