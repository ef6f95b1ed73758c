/*
 * Turns signals into reads of a descriptor: the notifier calls Read() from the event loop, which
 * hands each signal's number to the callback. BlockSignals() must come first, since an unblocked
 * signal takes its usual action instead of waiting in the signalfd.
 */
#include "SignalWatch.h"

#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <string>

namespace {

sigset_t WatchedSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

void TSignalWatch::BlockSignals() {
  const sigset_t set = WatchedSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

TSignalWatch::TSignalWatch(std::function<void(int signal)> onSignal)
    : onSignal_(std::move(onSignal)) {
  const sigset_t set = WatchedSignals();
  fd_ = ::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
  if (fd_ < 0) throw std::runtime_error(std::string("signalfd: ") + std::strerror(errno));
  notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(),
                   [this] { Read(); });
}

TSignalWatch::~TSignalWatch() {
  // The notifier goes first, so that it never watches a closed descriptor.
  notifier_.reset();
  if (fd_ >= 0) ::close(fd_);
}

void TSignalWatch::Read() {
  signalfd_siginfo info;
  // Drains all that is pending; the descriptor is non-blocking, so an empty one ends the loop.
  while (::read(fd_, &info, sizeof info) == ssize_t(sizeof info)) {
    if (onSignal_) onSignal_(int(info.ssi_signo));
  }
}
