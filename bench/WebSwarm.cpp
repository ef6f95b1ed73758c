/*
 * Plays web pages as WebSocket clients on plain sockets and records when the lines reach them.
 * Joining is done by the caller's thread with blocking reads; Open then adds the socket to an
 * epoll set, and from there on one reading thread owns the page's buffer. The caller sends lines
 * while the reading thread answers pings, so a mutex per page keeps their frames from mixing.
 * Arrival times cross between the threads as atomics, with 0 for a line that has not come.
 * JoinInTurn has to succeed before lines are sent.
 */
#include "WebSwarm.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>

#include "Swarm.h"

struct WebSwarm::Person {
  int index = 0;
  int fd = -1;
  int epoll = -1;
  std::string buffer;  // the reading thread's
  // One slot per line id, from 0 to lineCapacity_ - 1. Written by the reading thread while the
  // caller polls.
  std::unique_ptr<std::atomic<std::int64_t>[]> arrivals;
  std::atomic<bool> closed{false};
  std::mutex writing;       // the caller's lines and the reading thread's pongs
  std::int64_t joinNs = 0;  // from the connect to its "live"
  int shownOnJoining = 0;   // the events it was sent before its "live"
};

namespace {

// A client frame: FIN, the opcode, masked as the protocol requires of a client.
std::string Frame(int opcode, const std::string& payload) {
  // Frame runs on the caller's and the reading threads, and a generator must not be shared without
  // a lock, so each thread has its own.
  static thread_local std::mt19937 random(std::random_device{}());
  std::string frame(1, char(0x80 | opcode));
  const size_t length = payload.size();
  // The top bit of the length byte says that a mask follows. Up to 125 the length fits beside it;
  // above that, 126 announces two length bytes, high one first: 300 gives FE 01 2C. The payload
  // must therefore stay below 65536 bytes.
  if (length < 126) {
    frame += char(0x80 | length);
  } else {
    frame += char(0x80 | 126);
    frame += char(length >> 8);
    frame += char(length & 0xFF);
  }
  char mask[4];
  for (char& byte : mask) byte = char(random() & 0xFF);
  frame.append(mask, 4);
  for (size_t i = 0; i < length; ++i) frame += char(payload[i] ^ mask[i % 4]);
  return frame;
}

// Sends everything despite partial writes. A full socket is waited for in steps of 100 ms, with no
// limit on the total, and MSG_NOSIGNAL turns a connection the host has closed into false instead
// of a SIGPIPE.
bool SendAll(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += size_t(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, 100);
    } else {
      return false;
    }
  }
  return true;
}

// Reads until `until` is in what has come (blocking, with a deadline); what came is kept.
bool ReadUntil(int fd, std::string& got, const std::string& until, int timeoutMs) {
  const std::int64_t deadline = Swarm::NowNs() + std::int64_t(timeoutMs) * 1000000;
  char buffer[65536];
  while (got.find(until) == std::string::npos) {
    // Worked out anew in each round, so data trickling in cannot stretch the total wait past the
    // timeout.
    const int left = int((deadline - Swarm::NowNs()) / 1000000);
    pollfd p{fd, POLLIN, 0};
    if (left <= 0 || ::poll(&p, 1, left) <= 0) return false;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    got.append(buffer, size_t(n));
  }
  return true;
}

// Waits up to 100 ms for more and appends what came; false at the end of the connection.
bool ReadSome(int fd, std::string& got) {
  pollfd p{fd, POLLIN, 0};
  // A quiet 100 ms is not an error, so the caller must keep its own deadline.
  if (::poll(&p, 1, 100) <= 0) return true;
  char buffer[65536];
  const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
  if (n <= 0) return false;
  got.append(buffer, size_t(n));
  return true;
}

// The next whole frame at the start of buffer: its opcode and payload, taken out.
bool NextFrame(std::string& buffer, int& opcode, std::string& payload) {
  // As long as the frame is incomplete the buffer is left untouched, and the caller can try again
  // once more bytes are in.
  if (buffer.size() < 2) return false;
  // The low seven bits are the length itself, or 126 or 127 for a longer field of two or eight
  // bytes. The bytes 7E 01 2C after the first one mean 300, with the payload starting at offset 4.
  std::uint64_t length = std::uint8_t(buffer[1]) & 0x7F;
  size_t at = 2;
  if (length == 126) {
    if (buffer.size() < 4) return false;
    length = (std::uint64_t(std::uint8_t(buffer[2])) << 8) | std::uint8_t(buffer[3]);
    at = 4;
  } else if (length == 127) {
    if (buffer.size() < 10) return false;
    length = 0;
    for (size_t i = 2; i < 10; ++i) length = (length << 8) | std::uint8_t(buffer[i]);
    at = 10;
  }
  if (buffer.size() < at + length) return false;
  opcode = std::uint8_t(buffer[0]) & 0x0F;
  payload = buffer.substr(at, size_t(length));
  buffer.erase(0, at + size_t(length));
  return true;
}

}  // namespace

WebSwarm::WebSwarm(std::uint16_t port, int people, int lineCapacity, int threads)
    : port_(port), lineCapacity_(lineCapacity) {
  for (int k = 0; k < people; ++k) {
    auto person = std::make_unique<Person>();
    person->index = k;
    person->arrivals = std::make_unique<std::atomic<std::int64_t>[]>(size_t(lineCapacity));
    for (int i = 0; i < lineCapacity; ++i) person->arrivals[size_t(i)] = 0;
    people_.push_back(std::move(person));
  }
  threads = std::max(1, threads);
  for (int t = 0; t < threads; ++t) epolls_.push_back(::epoll_create1(EPOLL_CLOEXEC));
  // Spreads the pages evenly: with 3 threads, page 7 goes to thread 1. A page never changes its
  // thread, which is why its buffer needs no lock.
  for (auto& person : people_) person->epoll = epolls_[size_t(person->index % threads)];
  // The threads start last, because they read `epolls_`, which must not grow under them.
  for (int t = 0; t < threads; ++t) threads_.emplace_back([this, t] { ReceiveLoop(t); });
}

WebSwarm::~WebSwarm() {
  // The threads notice this after at most one 20 ms wait. They are joined before the sockets are
  // closed, so none reads a descriptor that is already gone.
  stop_ = true;
  for (auto& thread : threads_) thread.join();
  for (auto& person : people_) {
    if (person->fd >= 0) ::close(person->fd);
  }
  for (int epoll : epolls_) ::close(epoll);
}

bool WebSwarm::Open(Person& person, std::string& error) {
  const std::int64_t began = Swarm::NowNs();
  person.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  // Gives each page a loopback address of its own. The last part runs from 1 to 250 and the one
  // before it counts the blocks of 250: page 260 gets 1 and 11.
  local.sin_addr.s_addr =
      htonl((127u << 24) | (21u << 16) | std::uint32_t(person.index / 250 << 8) |
            std::uint32_t(person.index % 250 + 1));
  sockaddr_in host{};
  host.sin_family = AF_INET;
  host.sin_port = htons(port_);
  host.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(person.fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::connect(person.fd, reinterpret_cast<sockaddr*>(&host), sizeof host) != 0) {
    error = std::string("a page could not connect: ") + std::strerror(errno);
    return false;
  }
  // Small frames leave at once instead of being held back to be joined with later ones, which
  // would distort the latencies.
  int on = 1;
  ::setsockopt(person.fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  const std::string origin = "http://127.0.0.1:" + std::to_string(port_);
  SendAll(person.fd, "GET /ws HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                         "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                         "Sec-WebSocket-Version: 13\r\nOrigin: " +
                         origin + "\r\n\r\n");
  std::string got;
  if (!ReadUntil(person.fd, got, "\r\n\r\n", 10000) || got.rfind("HTTP/1.1 101", 0) != 0) {
    error = "the page's upgrade was refused: " + got.substr(0, got.find("\r\n"));
    return false;
  }
  // The host may have sent frames right behind the header; they came in the same read and must not
  // be lost.
  person.buffer = got.substr(got.find("\r\n\r\n") + 4);
  SendAll(person.fd, Frame(1, R"({"t":"join","name":"w)" + std::to_string(person.index) + R"("})"));
  // Frame by frame up to its "live": what follows stays for the reading thread.
  const std::int64_t deadline = Swarm::NowNs() + std::int64_t(20) * 1000000000;
  // Frames already in the buffer are used up before the socket is read again. ReadSome returns
  // after 100 ms at the latest, so the deadline is checked even when the host stays silent.
  for (bool live = false; !live;) {
    int opcode = 0;
    std::string payload;
    if (NextFrame(person.buffer, opcode, payload)) {
      live = opcode == 1 && payload.find(R"("t":"live")") != std::string::npos;
      if (opcode == 1 && payload.find(R"("t":"ev")") != std::string::npos) ++person.shownOnJoining;
      if (opcode == 8) break;
      continue;
    }
    if (Swarm::NowNs() > deadline || !ReadSome(person.fd, person.buffer)) {
      error = "page w" + std::to_string(person.index) + " did not come in";
      return false;
    }
  }
  person.joinNs = Swarm::NowNs() - began;
  ::fcntl(person.fd, F_SETFL, ::fcntl(person.fd, F_GETFL) | O_NONBLOCK);
  // Once added, the reading thread may change person.buffer at any time, so the join must be
  // finished with it. The pointer stays valid because `people_` holds the pages by unique_ptr.
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.ptr = &person;
  ::epoll_ctl(person.epoll, EPOLL_CTL_ADD, person.fd, &event);
  return true;
}

// Stops at the first page that fails; those before it stay connected until the destructor.
bool WebSwarm::JoinInTurn(std::string& error) {
  for (auto& person : people_) {
    if (!Open(*person, error)) return false;
  }
  return true;
}

std::int64_t WebSwarm::JoinNs(int person) const {
  return people_[size_t(person)]->joinNs;
}

int WebSwarm::ShownOnJoining(int person) const {
  return people_[size_t(person)]->shownOnJoining;
}

std::int64_t WebSwarm::Say(int from, int id) {
  Person& person = *people_[size_t(from)];
  const std::string say = R"({"t":"say","id":"b)" + std::to_string(id) + R"(","text":"L)" +
                          std::to_string(id) + R"("})";
  std::lock_guard lock(person.writing);
  // Taken after the lock is held, so waiting for a pong to go out does not count, while the time
  // spent sending does.
  const std::int64_t now = Swarm::NowNs();
  SendAll(person.fd, Frame(1, say));
  return now;
}

void WebSwarm::ReceiveLoop(int thread) {
  epoll_event events[64];
  while (!stop_) {
    const int n = ::epoll_wait(epolls_[size_t(thread)], events, 64, 20);
    for (int i = 0; i < n; ++i) Read(*static_cast<Person*>(events[i].data.ptr));
  }
}

void WebSwarm::Read(Person& person) {
  char buffer[65536];
  while (true) {
    const ssize_t n = ::recv(person.fd, buffer, sizeof buffer, MSG_DONTWAIT);
    // Nothing more is pending. An interrupted read leaves the loop as well, and epoll reports the
    // socket again if data remains.
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) break;
    if (n <= 0) {
      // Removed from the epoll set, as an ended connection would otherwise be reported as readable
      // again and again. The descriptor itself is closed by the destructor.
      person.closed = true;
      ::epoll_ctl(person.epoll, EPOLL_CTL_DEL, person.fd, nullptr);
      return;
    }
    person.buffer.append(buffer, size_t(n));
  }
  int opcode = 0;
  std::string payload;
  while (NextFrame(person.buffer, opcode, payload)) Take(person, opcode, payload);
}

void WebSwarm::Take(Person& person, int opcode, const std::string& payload) {
  // A ping is answered by a pong with the same payload, as the protocol asks. The lock keeps it
  // from landing inside a line the caller is sending.
  if (opcode == 9) {
    std::lock_guard lock(person.writing);
    SendAll(person.fd, Frame(10, payload));
    return;
  }
  if (opcode == 8) person.closed = true;
  if (opcode != 1) return;
  const size_t at = payload.find(R"("text":"L)");
  if (at == std::string::npos) return;
  // 9 is the length of the text searched for, so the digits start here: from "L42" atoi takes 42
  // and stops at the quote.
  const int id = std::atoi(payload.c_str() + at + 9);
  // The first arrival counts and a repeat does not move it. Checking and then storing needs no
  // lock, since one thread writes this page's slots.
  if (id >= 0 && id < lineCapacity_ && person.arrivals[size_t(id)] == 0) {
    person.arrivals[size_t(id)] = Swarm::NowNs();
  }
}

// The id is not checked here and must be below the line capacity.
std::int64_t WebSwarm::Arrival(int person, int id) const {
  return people_[size_t(person)]->arrivals[size_t(id)];
}

// Polls every 200 µs and gives up at the first page still lacking the line. `skip` is usually a
// page index; a number that no page has leaves nobody out. With a deadline already past it returns
// false without looking.
bool WebSwarm::WaitLine(int id, int skip, std::int64_t deadlineNs) const {
  while (Swarm::NowNs() < deadlineNs) {
    bool all = true;
    for (const auto& person : people_) {
      if (person->index != skip && person->arrivals[size_t(id)] == 0) {
        all = false;
        break;
      }
    }
    if (all) return true;
    ::usleep(200);
  }
  return false;
}

// Counts pages that got a close frame as well as those whose connection ended or failed.
int WebSwarm::Closed() const {
  int closed = 0;
  for (const auto& person : people_) closed += person->closed ? 1 : 0;
  return closed;
}
