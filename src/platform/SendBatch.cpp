#include "SendBatch.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#ifdef KELVANE_HAVE_URING
#include <liburing.h>
#endif

namespace {

struct TStaged {
  int fd;
  const char* data;
  std::size_t size;
  TSendBatch::ISender* sender;
  bool told = false;
};

// The writes that the ring could not take, made one by one.
void SendEach(TStaged* staged, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    ssize_t n;
    do {
      n = ::send(staged[i].fd, staged[i].data, staged[i].size, MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    staged[i].sender->Sent(n >= 0 ? int(n) : -errno);
  }
}

#ifdef KELVANE_HAVE_URING

// The process's one ring, made on first use; unusable when the system refuses it.
class TRing {
 public:
  static constexpr unsigned kEntries = 256;

  static TRing& Get() {
    static TRing ring;
    return ring;
  }
  ~TRing() {
    if (usable_) io_uring_queue_exit(&ring_);
  }
  bool Usable() const { return usable_; }

  // Submits `count` (at most kEntries) writes and tells their senders; returns how many
  // it took. After a failure (fewer taken) the ring is not used again: what it did not
  // take is never submitted by it.
  std::size_t Submit(TStaged* staged, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      io_uring_sqe* sqe = io_uring_get_sqe(&ring_);
      io_uring_prep_send(sqe, staged[i].fd, staged[i].data, staged[i].size,
                         MSG_NOSIGNAL | MSG_DONTWAIT);
      io_uring_sqe_set_data64(sqe, i);
    }
    int submitted;
    do {
      submitted = io_uring_submit_and_wait(&ring_, unsigned(count));
    } while (submitted == -EINTR);
    const std::size_t taken = submitted > 0 ? std::size_t(submitted) : 0;
    if (!TellSenders(staged, taken) || taken < count) {
      io_uring_queue_exit(&ring_);
      usable_ = false;
    }
    return taken;
  }

 private:
  // A non-blocking send completes as it is submitted: the answers are there already.
  // Should the ring fail to give them, those not told are told of a failed write.
  bool TellSenders(TStaged* staged, std::size_t count) {
    std::size_t told = 0;
    while (told < count) {
      io_uring_cqe* cqe = nullptr;
      const int error = io_uring_wait_cqe(&ring_, &cqe);
      if (error == -EINTR) continue;
      if (error != 0) break;
      unsigned head, seen = 0;
      io_uring_for_each_cqe(&ring_, head, cqe) {
        TStaged& send = staged[io_uring_cqe_get_data64(cqe)];
        send.told = true;
        send.sender->Sent(cqe->res);
        ++seen;
      }
      io_uring_cq_advance(&ring_, seen);
      told += seen;
    }
    for (std::size_t i = 0; i < count && told < count; ++i) {
      if (!staged[i].told) staged[i].sender->Sent(-EIO);
    }
    return told == count;
  }

  TRing() {
    io_uring_params params{};
    params.flags = IORING_SETUP_SUBMIT_ALL | IORING_SETUP_COOP_TASKRUN | IORING_SETUP_SINGLE_ISSUER;
    int error = io_uring_queue_init_params(kEntries, &ring_, &params);
    if (error == -EINVAL) {  // a kernel older than these flags
      params = {};
      error = io_uring_queue_init_params(kEntries, &ring_, &params);
    }
    if (error < 0) return;  // missing or refused
    io_uring_probe* probe = io_uring_get_probe_ring(&ring_);
    usable_ = probe != nullptr && io_uring_opcode_supported(probe, IORING_OP_SEND);
    if (probe != nullptr) io_uring_free_probe(probe);
    if (!usable_) io_uring_queue_exit(&ring_);
  }

  io_uring ring_{};
  bool usable_ = false;
};

bool RingUsable() {
  return TRing::Get().Usable();
}

void SubmitAll(std::vector<TStaged>& staged) {
  std::size_t done = 0;
  while (done < staged.size() && TRing::Get().Usable()) {
    const std::size_t count = std::min<std::size_t>(staged.size() - done, TRing::kEntries);
    done += TRing::Get().Submit(staged.data() + done, count);
  }
  SendEach(staged.data() + done, staged.size() - done);
}

#else

bool RingUsable() {
  return false;
}

void SubmitAll(std::vector<TStaged>& staged) {
  SendEach(staged.data(), staged.size());
}

#endif

bool batchOpen = false;
// Kept between batches: once grown to the largest fan-out, staging allocates nothing.
std::vector<TStaged>& Staged() {
  static std::vector<TStaged> staged;
  return staged;
}

}  // namespace

TSendBatch::TSendBatch(bool wanted) {
  if (!wanted || batchOpen || !RingUsable()) return;
  batchOpen = opened_ = true;
}

TSendBatch::~TSendBatch() {
  if (!opened_) return;
  batchOpen = false;  // a sender told its result writes anything more itself
  std::vector<TStaged>& staged = Staged();
  if (!staged.empty()) SubmitAll(staged);
  staged.clear();
}

bool TSendBatch::Stage(int fd, const char* data, std::size_t size, ISender* sender) {
  if (!batchOpen) return false;
  Staged().push_back({fd, data, size, sender});
  return true;
}

bool TSendBatch::Available() {
  return RingUsable();
}
