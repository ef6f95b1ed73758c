/*
 * Answers host name and IPv4 address questions with blocking system calls on detached worker
 * threads, and runs the callbacks from the event loop. A request passes through questions_ to a
 * worker, then through answers_ and the eventfd to Deliver(). One mutex guards both queues and the
 * worker counts; a worker fills in the answer before the request enters answers_, and it is read
 * only after that. Destroying the handle marks the request abandoned, which is tested before the
 * lookup and again before the callback.
 */
#include "Resolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "Reactor.h"

namespace {

// One request and, once answered, its answer. Shared by the worker and the GUI thread.
struct TRequest {
  bool reverse = true;
  QByteArray question;
  IResolver::NameDone nameDone;
  IResolver::AddressDone addressDone;
  // Atomic because the handle sets it without the mutex while a worker may be reading it.
  std::atomic<bool> abandoned{false};
  QByteArray answer;
  bool found = false;
  std::string failure;
};

class TLookupHandle : public IResolver::TLookup {
 public:
  explicit TLookupHandle(std::shared_ptr<TRequest> request) : request_(std::move(request)) {}
  ~TLookupHandle() override { request_->abandoned = true; }

 private:
  std::shared_ptr<TRequest> request_;
};

void Answer(TRequest& request) {
  if (request.reverse) {
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    ::inet_pton(AF_INET, request.question.constData(), &peer.sin_addr);
    char host[NI_MAXHOST] = {};
    // NI_NAMEREQD makes the call fail when there is no name; without it the address would come
    // back as digits. A failure leaves the answer empty, which is passed on as "no name".
    if (::getnameinfo(reinterpret_cast<sockaddr*>(&peer), sizeof peer, host, sizeof host, nullptr,
                      0, NI_NAMEREQD) == 0) {
      request.answer = host;
    }
    request.found = true;
    return;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int result = ::getaddrinfo(request.question.constData(), nullptr, &hints, &found);
  if (result != 0 || found == nullptr) {
    request.failure = "Windows ｿｹｯﾄｴﾗｰ : " + std::string(::gai_strerror(result)) + " (" +
                      std::to_string(result) + ") ('gethostbyname' API)";
    return;
  }
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr, text,
              sizeof text);
  ::freeaddrinfo(found);
  request.answer = text;
  request.found = true;
}

// Workers take requests from a queue and hand the answers back through an eventfd that
// the readiness set watches. Made once and never destroyed: a worker may still be
// waiting on a name server when the program ends.
class TSystemResolver : public IResolver {
 public:
  TSystemResolver()
      : wake_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
        watch_(wake_, [this](std::uint32_t) { Deliver(); }) {
    watch_.WantRead(true);
  }

  std::unique_ptr<TLookup> NameOf(const QByteArray& address, NameDone done) override {
    auto request = std::make_shared<TRequest>();
    request->question = address;
    request->nameDone = std::move(done);
    return Ask(request);
  }

  std::unique_ptr<TLookup> AddressOf(const QByteArray& host, AddressDone done) override {
    auto request = std::make_shared<TRequest>();
    request->reverse = false;
    request->question = host;
    request->addressDone = std::move(done);
    return Ask(request);
  }

 private:
  static constexpr int kMostWorkers = 8;

  std::unique_ptr<TLookup> Ask(const std::shared_ptr<TRequest>& request) {
    {
      std::lock_guard lock(mutex_);
      questions_.push_back(request);
      // With idle_ at 0 and workers_ at 7 an eighth thread starts; at 8 the request stays queued
      // until a worker comes back.
      if (idle_ == 0 && workers_ < kMostWorkers) {
        ++workers_;
        std::thread([this] { Work(); }).detach();
      }
    }
    asked_.notify_one();
    return std::make_unique<TLookupHandle>(request);
  }

  void Work() {
    std::unique_lock lock(mutex_);
    while (true) {
      ++idle_;
      // The queue is tested before sleeping, so a question whose notification found no worker
      // waiting is still taken.
      asked_.wait(lock, [this] { return !questions_.empty(); });
      --idle_;
      std::shared_ptr<TRequest> request = std::move(questions_.front());
      questions_.pop_front();
      if (request->abandoned) continue;
      // The lookup may block for long, and the GUI thread needs this mutex in Ask() and Deliver().
      lock.unlock();
      Answer(*request);
      lock.lock();
      answers_.push_back(std::move(request));
      const std::uint64_t one = 1;
      (void)!::write(wake_, &one, sizeof one);
    }
  }

  // On the GUI thread: runs the callbacks of the answered requests still wanted.
  void Deliver() {
    // Read before the answers are collected: the read resets the counter, and an answer added
    // later raises it again. In the other order that wake-up could be wiped out and the answer
    // left lying.
    std::uint64_t count;
    (void)!::read(wake_, &count, sizeof count);
    std::vector<std::shared_ptr<TRequest>> answered;
    {
      // The lock is dropped before the callbacks run, as one of them may ask again and Ask() locks
      // the same mutex.
      std::lock_guard lock(mutex_);
      answered.assign(answers_.begin(), answers_.end());
      answers_.clear();
    }
    for (const auto& request : answered) {
      // Tested for each request in turn, since an earlier callback of this batch may have dropped
      // a later one's handle.
      if (request->abandoned) continue;
      request->abandoned = true;  // answered once
      if (request->reverse) {
        request->nameDone(request->answer);
      } else if (request->found) {
        request->addressDone(request->answer, {});
      } else {
        request->addressDone(std::nullopt, request->failure);
      }
    }
  }

  // Declared before watch_, which is constructed from it.
  int wake_;
  TWatch watch_;
  std::mutex mutex_;
  std::condition_variable asked_;
  std::deque<std::shared_ptr<TRequest>> questions_;
  std::vector<std::shared_ptr<TRequest>> answers_;
  int workers_ = 0;
  int idle_ = 0;
};

}  // namespace

IResolver& SystemResolver() {
  static auto* resolver = new TSystemResolver;  // never destroyed, see above
  return *resolver;
}
