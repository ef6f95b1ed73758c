#pragma once

#include <cstddef>

// The sends of one fan-out, handed to the kernel together. While a batch is open, a send
// queue that may send now stages its message here instead of writing it; when the batch
// closes, everything staged goes to the kernel in one io_uring submission (one per 256
// sends), each write made as a non-blocking send() would make it, and every queue is told
// what became of its message before the batch's scope ends. Where io_uring is missing or
// refused (built without liburing, an old kernel, a container's seccomp profile, the
// system's io_uring_disabled), no batch ever opens and each queue writes its own. GUI
// thread only, as the reactor.
class TSendBatch {
 public:
  // What staged a send. Told its result, the bytes taken or -errno (-EAGAIN: no room),
  // while the batch closes; must run no event then, only record what happened.
  class ISender {
   public:
    virtual void Sent(int result) = 0;

   protected:
    ~ISender() = default;
  };

  // Opens a batch when `wanted` and io_uring is usable here, unless one is open already.
  explicit TSendBatch(bool wanted);
  // Submits what is staged and tells each sender its result.
  ~TSendBatch();
  TSendBatch(const TSendBatch&) = delete;
  TSendBatch& operator=(const TSendBatch&) = delete;

  // Stages a send of `size` bytes at `data` (which must stay valid until the sender is
  // told) on fd; false when no batch is open, and the caller writes them itself.
  static bool Stage(int fd, const char* data, std::size_t size, ISender* sender);
  // Whether this system takes io_uring sends (tried once, on first use).
  static bool Available();

 private:
  bool opened_ = false;
};
