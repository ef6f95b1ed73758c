/*
 * Runs the host and its members, and records when each line reaches each member. Start connects
 * the members and then launches the reader thread, which polls all sockets and hands each read to
 * Take. Take writes the arrival times and the roster flags, and the calling thread waits on them
 * by polling. Both are atomics, so no lock is needed, but the member list must not change once the
 * reader runs.
 */
#include "HistoryRoom.h"

#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <csignal>

THistoryRoom::THistoryRoom(int members, int lineCapacity)
    : capacity_(lineCapacity),
      rosterDone_(size_t(members)),
      arrivals_(new std::atomic<std::int64_t>[size_t(members) * size_t(lineCapacity)]) {
  // Zero means "not arrived", so every slot is set before the reader thread exists.
  for (size_t i = 0; i < size_t(members) * size_t(lineCapacity); ++i) arrivals_[i] = 0;
  members_.resize(size_t(members));
}

THistoryRoom::~THistoryRoom() {
  // The reader sees the flag after at most one poll timeout of 50 ms; it must have ended before
  // the sockets it reads go away.
  stop_ = true;
  if (reader_.joinable()) reader_.join();
}

std::int64_t THistoryRoom::NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool THistoryRoom::Start(const QStringList& arguments, std::string& error) {
  if (!host_.Start(arguments)) {
    error = "kelvane-host did not start: " + host_.Stderr().toStdString();
    return false;
  }
  for (size_t k = 0; k < members_.size(); ++k) {
    members_[k] = RawPeer::Connect(host_.port, MachineAddress(21, int(k)).constData());
    if (!members_[k].Valid()) {
      error = "a member could not connect";
      return false;
    }
    members_[k].Send("Enter:m" + QByteArray::number(qsizetype(k)));
  }
  // Started only after the last connect, because Read collects the descriptors once.
  reader_ = std::thread([this] { Read(); });
  const std::int64_t deadline = NowNs() + 30'000'000'000LL;
  while (NowNs() < deadline) {
    bool all = true;
    for (const auto& done : rosterDone_) all = all && done.load();
    if (all) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  error = "the members' rosters were not complete within 30 s";
  return false;
}

std::int64_t THistoryRoom::Send(int from, int id) {
  // Taken before the send, so that a delay includes the time spent in the send itself.
  const std::int64_t now = NowNs();
  members_[size_t(from)].Send("Message:L" + QByteArray::number(id));
  return now;
}

std::int64_t THistoryRoom::Arrival(int member, int id) const {
  return arrivals_[size_t(member) * size_t(capacity_) + size_t(id)].load();
}

bool THistoryRoom::WaitLine(int id, int skip, std::int64_t deadlineNs) const {
  while (NowNs() < deadlineNs) {
    bool all = true;
    // `skip` is left out of the wait, as the sender may be; -1 waits for every member.
    for (int k = 0; k < Size() && all; ++k) all = k == skip || Arrival(k, id) != 0;
    if (all) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

bool THistoryRoom::StopHost() {
  host_.Signal(SIGTERM);
  return host_.WaitEnd(std::chrono::seconds(20)) == 0;
}

void THistoryRoom::KillHost() {
  host_.Signal(SIGKILL);
  host_.WaitEnd(std::chrono::seconds(10));
}

void THistoryRoom::Read() {
  std::vector<pollfd> fds;
  for (const RawPeer& member : members_) fds.push_back({member.Fd(), POLLIN, 0});
  QByteArray buffer(65536, Qt::Uninitialized);
  while (!stop_) {
    if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
    for (size_t k = 0; k < fds.size(); ++k) {
      if ((fds[k].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      const ssize_t n = ::recv(fds[k].fd, buffer.data(), size_t(buffer.size()), MSG_DONTWAIT);
      if (n <= 0) {
        fds[k].fd = -1;  // gone: poll ignores it from now on
        continue;
      }
      Take(int(k), QByteArray(buffer.constData(), n));
    }
  }
}

namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

// A read holds one message, or a few merged: every "> L<id>" in it is a line's arrival.
void THistoryRoom::Take(int member, const QByteArray& bytes) {
  // Lines merged into one read share this moment.
  const std::int64_t now = NowNs();
  const QByteArray last = "Enter:m" + QByteArray::number(Size() - 1);
  const qsizetype at = bytes.indexOf(last);
  // The digit check keeps a longer number from matching: "Enter:m1" is not found in "Enter:m12".
  if (at >= 0 && (at + last.size() == bytes.size() || !IsDigit(bytes[at + last.size()]))) {
    rosterDone_[size_t(member)] = true;
  }
  for (qsizetype i = bytes.indexOf("> L"); i >= 0; i = bytes.indexOf("> L", i + 3)) {
    int id = 0;
    qsizetype j = i + 3;
    for (; j < bytes.size() && IsDigit(bytes[j]); ++j) id = id * 10 + (bytes[j] - '0');
    // Needs at least one digit, and an id within the capacity, since a larger one would land in
    // the next member's row.
    if (j > i + 3 && id < capacity_) {
      auto& arrival = arrivals_[size_t(member) * size_t(capacity_) + size_t(id)];
      std::int64_t none = 0;
      // Stores only over zero, so the first arrival stands if the line is seen again.
      arrival.compare_exchange_strong(none, now);
    }
  }
}
