#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

// The sends of one fan-out, handed to the kernel together. While a batch is open, a send
// queue whose message is due stages it here instead of writing it; when the batch closes,
// everything staged goes to the kernel in one io_uring submission (one per 256 sends),
// each write made as a non-blocking send() would make it, and every queue is told what
// became of its message before the batch's scope ends.
//
// A batch for many connections takes the queues' looks at their acknowledgements too,
// where they can be shortened: while no TCP segment has been resent anywhere in the
// network namespace since a queue's last full look (SystemResends), its resend count
// cannot have changed either, and the bytes still unacknowledged (SIOCOUTQ) are all it
// needs to know; these looks go to the kernel in one submission before the sends.
//
// Where io_uring is missing or refused (built without liburing, an old kernel, a
// container's seccomp profile, the system's io_uring_disabled), no batch ever opens and
// each queue writes its own, looking with TCP_INFO. GUI thread only, as the reactor.
class TSendBatch {
 public:
  // What staged a send or a look. Told its result while the batch closes, where it must
  // run no event, only record what happened (and may stage a send after a look).
  class ISender {
   public:
    // The bytes taken, or -errno (-EAGAIN: no room).
    virtual void Sent(int result) = 0;
    // The bytes not yet acknowledged, or -errno.
    virtual void Looked(int result) = 0;

   protected:
    ~ISender() = default;
  };

  // Opens a batch for a message to `connections` when `batchedFrom` (0: never) allows it
  // and io_uring is usable here, unless one is open already.
  TSendBatch(std::ptrdiff_t connections, int batchedFrom);
  // Submits what is staged, the looks first, and tells each sender its results.
  ~TSendBatch();
  TSendBatch(const TSendBatch&) = delete;
  TSendBatch& operator=(const TSendBatch&) = delete;

  // Stages a send of `size` bytes at `data` (which must stay valid until the sender is
  // told) on fd; false when no batch takes sends now, and the caller writes them itself.
  static bool Stage(int fd, const char* data, std::size_t size, ISender* sender);
  // Stages a look at fd's unacknowledged bytes; false when the batch takes no looks.
  static bool StageLook(int fd, ISender* sender);
  // The namespace's resends (SystemResends) as the open batch read them once, before any
  // look of it; nothing outside a batch that takes looks.
  static std::optional<std::uint64_t> SystemResendsNow();
  // Whether this system takes io_uring sends (tried once, on first use, with the counter
  // of resends: both are kept open from then on).
  static bool Available();

 private:
  bool opened_ = false;
};
