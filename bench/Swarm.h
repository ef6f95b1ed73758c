#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// Members as plain non-blocking sockets, read by a few threads of epoll loops and written
// from the caller's thread. Member k is named "m<k>" and connects from an address of its
// own in 127.20.0.0/16, as members on machines of their own would, to every host alike.
//
// On our wire a member announces itself with "Enter:m<k>", a line with id i is sent as
// "Message:L<i>" and arrives relayed as "Message:<m<k>> L<i>". Every read is one recv of
// all that is pending, as a member program reads, so a read that holds more than one
// message is one that merged.
//
// On IRC (ngircd) a member registers with NICK m<k> and USER and joins one channel; a line
// is "PRIVMSG #bench :L<i>" and arrives as ":m<k>!... PRIVMSG #bench :L<i>". A member
// knows the names of the channel's NAMES reply and of every JOIN it sees. Lines end in
// CR LF and are taken whole across reads; merged reads do not apply.
class Swarm {
 public:
  enum class Wire { Ours, Irc };
  static std::int64_t NowNs();

  // `lineCapacity`: the highest line id + 1 that will be sent.
  Swarm(std::uint16_t port, int members, int lineCapacity, int threads, Wire wire = Wire::Ours);
  ~Swarm();
  Swarm(const Swarm&) = delete;
  Swarm& operator=(const Swarm&) = delete;

  int Size() const { return int(members_.size()); }

  // Connects the members one after another; each announces itself and is waited for
  // until the host has answered it (on IRC: until the end of its channel's NAMES reply).
  // False when one could not connect.
  bool ConnectInTurn(std::string& error);
  // Starts every connection at once and announces each member as soon as its
  // connection is made. False when one failed.
  bool ConnectAllAtOnce(std::string& error);

  // Waits until every member knows every member's name (roster and echoes); false
  // when the deadline passes first.
  bool WaitRosters(std::int64_t deadlineNs) const;
  // When member k learned the last name it was missing; 0 while incomplete.
  std::int64_t RosterDoneNs(int member) const;
  int NamesKnown(int member) const;

  // Sends line `id` from member `from`; returns the moment of the send.
  std::int64_t SendLine(int from, int id);
  // When member k received line `id`; 0 when not (yet).
  std::int64_t Arrival(int member, int id) const;
  // Waits until every member but `skip` has line `id`; false when the deadline passes.
  bool WaitLine(int id, int skip, std::int64_t deadlineNs) const;

  // Reads that held more than one message, over all members, since the last reset (our
  // wire only).
  long long MergedReads() const;
  long long Messages() const;
  void ResetCounters();
  // Connections that the host ended.
  int Closed() const;

 private:
  struct Member;
  void ReceiveLoop(int thread);
  void Read(Member& member);
  void TakeOurs(Member& member, std::string_view text, std::int64_t now);
  void TakeIrcLine(Member& member, std::string_view line, std::int64_t now);
  void Knows(Member& member, std::string_view name, std::int64_t now);
  bool Announce(Member& member, std::string& error);
  bool StartConnect(Member& member, std::string& error);

  std::uint16_t port_;
  int lineCapacity_;
  Wire wire_;
  std::vector<std::unique_ptr<Member>> members_;
  std::vector<int> epolls_;
  std::vector<std::thread> threads_;
  std::atomic<bool> stop_{false};
};
