#pragma once

#include <signal.h>

#include <QByteArray>
#include <QStringList>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "HostProgram.h"
#include "RawPeer.h"

// kelvane-host in a process of its own and members of its room, for the history benchmark.
// Member k is "m<k>", connects from an address of its own (127.21.x.y) and sends lines
// "L<id>"; a thread reads every member and keeps when each line reached it.
class THistoryRoom {
 public:
  THistoryRoom(int members, int lineCapacity);
  ~THistoryRoom();
  THistoryRoom(const THistoryRoom&) = delete;
  THistoryRoom& operator=(const THistoryRoom&) = delete;

  static std::int64_t NowNs();

  // Starts the host with `arguments` (and a port of its own), connects the members and
  // waits until each knows the last one. False with `error` when something failed.
  bool Start(const QStringList& arguments, std::string& error);
  // Sends line `id` from member `from` ("Message:L<id>"); the moment, in ns.
  std::int64_t Send(int from, int id);
  // When member k received line `id` (ns); 0 when not yet.
  std::int64_t Arrival(int member, int id) const;
  bool WaitLine(int id, int skip, std::int64_t deadlineNs) const;
  int Size() const { return int(members_.size()); }

  HostProgram& Host() { return host_; }
  // Ends the host with SIGTERM (true when it ended with status 0), or SIGKILL.
  bool StopHost();
  void KillHost();

 private:
  void Read();
  void Take(int member, const QByteArray& bytes);

  int capacity_;
  HostProgram host_;
  std::vector<RawPeer> members_;
  std::vector<std::atomic<bool>> rosterDone_;
  std::unique_ptr<std::atomic<std::int64_t>[]> arrivals_;
  std::atomic<bool> stop_{false};
  std::thread reader_;
};
