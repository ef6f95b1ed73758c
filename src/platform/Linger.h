#pragma once

#include <chrono>
#include <memory>

#include "Reactor.h"
#include "SendQueue.h"

// What becomes of a connection that has ended: it sends what its queue still holds (paced
// as before), ends the stream after the last byte (FIN) and discards what still arrives
// until the peer closes too, so that the peer reads everything instead of meeting a
// reset. After at most `limit` it closes regardless. Owns the descriptor from Start on.
class TLinger final : private TSendQueue::IOwner {
 public:
  // Takes over fd and the queue (which must no longer depend on a fan-out or a source:
  // TSendQueue::Detach does that here).
  static void Start(int fd, std::unique_ptr<TSendQueue> queue, std::chrono::milliseconds limit);
  // Finishes every linger at once, driving them without the Qt event loop (for the end of
  // the program, when what is still queued must leave before the process goes).
  static void FinishAll();
  // Lingers not yet finished.
  static int Count();

 private:
  TLinger(int fd, std::unique_ptr<TSendQueue> queue, std::chrono::milliseconds limit);
  ~TLinger();
  void WriteFailed(int) override { Finish(); }
  void Emptied() override { BeginShutdown(); }
  void OnReady(std::uint32_t events);
  void BeginShutdown();
  void DiscardIncoming();
  void Finish();

  int fd_;
  TWatch watch_;
  std::unique_ptr<TSendQueue> queue_;
  TDeadline limit_;
  bool shutDown_ = false;
  bool finished_ = false;
};
