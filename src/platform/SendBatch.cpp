#include "SendBatch.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "SystemResends.h"

#ifdef KELVANE_HAVE_URING
#include <liburing.h>
#endif

namespace {

// A batch takes looks when its message goes to at least this many connections: below it,
// reading the namespace's counter costs more than the looks it spares.
constexpr std::ptrdiff_t kLooksFrom = 16;

struct TStaged {
  int fd;
  const char* data;
  std::size_t size;
  TSendBatch::ISender* sender;
  bool look;
  bool told = false;
  int result = 0;
};

// What is staged is told its result only once every look's answer is in (see Close).
void Tell(TStaged& staged) {
  if (staged.look) {
    staged.sender->Looked(staged.result);
  } else {
    staged.sender->Sent(staged.result);
  }
}

// What the ring could not take: sends written one by one, looks answered as not made
// (the queue then looks itself).
void DoEach(TStaged* staged, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    TStaged& item = staged[i];
    item.told = true;
    if (item.look) {
      item.result = -EOPNOTSUPP;
      continue;
    }
    ssize_t n;
    do {
      n = ::send(item.fd, item.data, item.size, MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    item.result = n >= 0 ? int(n) : -errno;
  }
}

#ifdef KELVANE_HAVE_URING

// SOCKET_URING_OP_SIOCOUTQ (Linux 6.7): a socket's ioctl of that name through the ring.
// liburing 2.3 predates it.
constexpr std::uint32_t kSiocOutq = 1;

void PrepareLook(io_uring_sqe* sqe, int fd) {
  io_uring_prep_rw(IORING_OP_URING_CMD, sqe, fd, nullptr, 0, 0);
  sqe->cmd_op = kSiocOutq;
}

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
  bool TakesLooks() const { return usable_ && takesLooks_; }

  // Submits `count` (at most kEntries) of `staged` and records their results; returns how
  // many it took. After a failure (fewer taken) the ring is not used again: what it did
  // not take is never submitted by it.
  std::size_t Submit(TStaged* staged, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      io_uring_sqe* sqe = io_uring_get_sqe(&ring_);
      if (staged[i].look) {
        PrepareLook(sqe, staged[i].fd);
      } else {
        io_uring_prep_send(sqe, staged[i].fd, staged[i].data, staged[i].size,
                           MSG_NOSIGNAL | MSG_DONTWAIT);
      }
      io_uring_sqe_set_data64(sqe, i);
    }
    int submitted;
    do {
      submitted = io_uring_submit_and_wait(&ring_, unsigned(count));
    } while (submitted == -EINTR);
    const std::size_t taken = submitted > 0 ? std::size_t(submitted) : 0;
    if (!Collect(staged, taken) || taken < count) {
      io_uring_queue_exit(&ring_);
      usable_ = false;
    }
    return taken;
  }

 private:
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
    const bool commands = probe != nullptr && io_uring_opcode_supported(probe, IORING_OP_URING_CMD);
    if (probe != nullptr) io_uring_free_probe(probe);
    if (!usable_) {
      io_uring_queue_exit(&ring_);
      return;
    }
    takesLooks_ = commands && LooksWork();
  }

  // Whether a socket's SIOCOUTQ goes through the ring here: asked of a fresh TCP socket,
  // which has nothing outstanding.
  bool LooksWork() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    TStaged look{fd, nullptr, 0, nullptr, true};
    const bool works = Submit(&look, 1) == 1 && look.result == 0;
    ::close(fd);
    return works;
  }

  // A non-blocking send or look completes as it is submitted: the answers are there
  // already. Should the ring fail to give them, those not told are told of a failure.
  bool Collect(TStaged* staged, std::size_t count) {
    std::size_t told = 0;
    while (told < count) {
      io_uring_cqe* cqe = nullptr;
      const int error = io_uring_wait_cqe(&ring_, &cqe);
      if (error == -EINTR) continue;
      if (error != 0) break;
      unsigned head, seen = 0;
      io_uring_for_each_cqe(&ring_, head, cqe) {
        TStaged& item = staged[io_uring_cqe_get_data64(cqe)];
        item.told = true;
        item.result = cqe->res;
        ++seen;
      }
      io_uring_cq_advance(&ring_, seen);
      told += seen;
    }
    if (told == count) return true;
    for (std::size_t i = 0; i < count; ++i) {
      if (staged[i].told) continue;
      staged[i].told = true;
      staged[i].result = -EIO;
    }
    return false;
  }

  io_uring ring_{};
  bool usable_ = false;
  bool takesLooks_ = false;
};

bool RingUsable() {
  return TRing::Get().Usable();
}

bool RingTakesLooks() {
  return TRing::Get().TakesLooks();
}

void SubmitAll(std::vector<TStaged>& staged) {
  std::size_t done = 0;
  while (done < staged.size() && TRing::Get().Usable()) {
    const std::size_t count = std::min<std::size_t>(staged.size() - done, TRing::kEntries);
    done += TRing::Get().Submit(staged.data() + done, count);
  }
  DoEach(staged.data() + done, staged.size() - done);
}

#else

bool RingUsable() {
  return false;
}

bool RingTakesLooks() {
  return false;
}

void SubmitAll(std::vector<TStaged>& staged) {
  DoEach(staged.data(), staged.size());
}

#endif

// The open batch, if any. Its lists are kept between batches: once grown to the largest
// fan-out, staging allocates nothing.
struct TOpenBatch {
  bool open = false;
  bool takesSends = false;
  bool takesLooks = false;
  bool resendsRead = false;
  std::optional<std::uint64_t> resends;
  std::vector<TStaged> sends, looks;
};

TOpenBatch& Batch() {
  static TOpenBatch batch;
  return batch;
}

}  // namespace

TSendBatch::TSendBatch(std::ptrdiff_t connections, int batchedFrom) {
  TOpenBatch& batch = Batch();
  if (batchedFrom <= 0 || connections < batchedFrom || batch.open || !RingUsable()) return;
  opened_ = batch.open = batch.takesSends = true;
  batch.takesLooks = connections >= kLooksFrom && RingTakesLooks();
  batch.resendsRead = false;
}

TSendBatch::~TSendBatch() {
  if (!opened_) return;
  TOpenBatch& batch = Batch();
  // The looks first; the namespace's resends are read once they are answered, so that a
  // resend before an answer counts; then each is told, which may stage its send.
  batch.takesLooks = false;
  if (!batch.looks.empty()) {
    SubmitAll(batch.looks);
    batch.resends = SystemResends();
    batch.resendsRead = true;
    for (TStaged& look : batch.looks) Tell(look);
    batch.looks.clear();
    batch.resendsRead = false;
  }
  // A sender told its result from here on writes anything more itself.
  batch.takesSends = false;
  batch.open = false;
  if (!batch.sends.empty()) {
    SubmitAll(batch.sends);
    for (TStaged& send : batch.sends) Tell(send);
    batch.sends.clear();
  }
}

bool TSendBatch::Stage(int fd, const char* data, std::size_t size, ISender* sender) {
  TOpenBatch& batch = Batch();
  if (!batch.takesSends) return false;
  batch.sends.push_back({fd, data, size, sender, false});
  return true;
}

bool TSendBatch::StageLook(int fd, ISender* sender) {
  TOpenBatch& batch = Batch();
  if (!batch.takesLooks) return false;
  batch.looks.push_back({fd, nullptr, 0, sender, true});
  return true;
}

std::optional<std::uint64_t> TSendBatch::SystemResendsNow() {
  const TOpenBatch& batch = Batch();
  if (!batch.resendsRead) return std::nullopt;
  return batch.resends;
}

bool TSendBatch::Available() {
  static const bool primed = SystemResends().has_value();  // its file is opened with the ring
  (void)primed;
  return RingUsable();
}
