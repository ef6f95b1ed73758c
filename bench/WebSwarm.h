#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Browser people as plain non-blocking sockets that speak WebSocket to kelvane-host's page
// port, read by a few threads of epoll loops (as the TCP members of Swarm.h are). Person k
// is named "w<k>" and connects from an address of its own in 127.21.0.0/16. A line with id
// i is said as {"t":"say","id":"b<i>","text":"L<i>"} and arrives in every page as an event
// whose text is "L<i>"; its arrival is the moment its frame is read. Pings are answered, as
// a browser answers them.
class WebSwarm {
 public:
  WebSwarm(std::uint16_t port, int people, int lineCapacity, int threads);
  ~WebSwarm();
  WebSwarm(const WebSwarm&) = delete;
  WebSwarm& operator=(const WebSwarm&) = delete;

  int Size() const { return int(people_.size()); }
  // Connects and joins them one after another, each waited for until its page is live.
  bool JoinInTurn(std::string& error);
  // How long person k took to come in (from its connect to its "live"), and how many of the
  // room's events its page was shown on joining.
  std::int64_t JoinNs(int person) const;
  int ShownOnJoining(int person) const;
  // Person `from` says line `id`; returns the moment of the send.
  std::int64_t Say(int from, int id);
  std::int64_t Arrival(int person, int id) const;
  // Waits until every person but `skip` has line `id`; false when the deadline passes.
  bool WaitLine(int id, int skip, std::int64_t deadlineNs) const;
  // Connections that the host ended.
  int Closed() const;

 private:
  struct Person;
  void ReceiveLoop(int thread);
  void Read(Person& person);
  void Take(Person& person, int opcode, const std::string& payload);
  bool Open(Person& person, std::string& error);

  std::uint16_t port_;
  int lineCapacity_;
  std::vector<std::unique_ptr<Person>> people_;
  std::vector<int> epolls_;
  std::vector<std::thread> threads_;
  std::atomic<bool> stop_{false};
};
