#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

// A plain IRC client of the benchmark in one channel, with a thread of its own that reads
// as the lines come and notes when each numbered line arrived (Swarm::NowNs's clock), so
// that a line's delay is measured at its reader, not when the driver looks.
//
// A line with id i is sent as "PRIVMSG <channel> :L<i>" and is taken from any PRIVMSG to
// the channel whose text is "L<i>" or, relayed by a bridge, "<name> L<i>". PING is
// answered, so that the client may stay quiet for as long as a run lasts.
class IrcPeer {
 public:
  // `lineCapacity`: the highest line id + 1 that will be sent.
  explicit IrcPeer(int lineCapacity);
  ~IrcPeer();
  IrcPeer(const IrcPeer&) = delete;
  IrcPeer& operator=(const IrcPeer&) = delete;

  // Connects to 127.0.0.1:port, registers as `nick` and joins `channel`, without waiting
  // for the server's answer. False, with the reason in `error`, when it cannot connect.
  bool Connect(std::uint16_t port, const std::string& nick, const std::string& channel,
               std::string& error);
  // Waits for the end of the channel's names; false, with the reason in `error`, when the
  // deadline passes first.
  bool WaitJoined(std::int64_t deadlineNs, std::string& error) const;

  // Sends line `id` to the channel; returns the moment of the send.
  std::int64_t Say(int id);
  // When line `id` arrived; 0 when not (yet).
  std::int64_t Arrival(int id) const;
  // Waits until line `id` has arrived; false when the deadline passes first.
  bool WaitLine(int id, std::int64_t deadlineNs) const;
  // Waits until `nick` has been seen joining the channel.
  bool WaitJoin(const std::string& nick, std::int64_t deadlineNs) const;
  // The server ended the connection.
  bool Closed() const { return closed_; }

 private:
  void ReadLoop();
  void Take(const std::string& line, std::int64_t now);
  void Write(const std::string& text);

  int fd_ = -1;
  int lineCapacity_;
  std::string nick_, channel_;
  std::unique_ptr<std::atomic<std::int64_t>[]> arrivals_;
  std::atomic<bool> named_{false};  // the channel's names have come
  std::atomic<bool> closed_{false};
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;      // joined_
  std::set<std::string> joined_;  // nicks seen joining the channel
  std::mutex writing_;            // the reading thread answers PING
  std::string partial_;           // the reading thread's
  std::thread reader_;
};
