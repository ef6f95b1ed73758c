/*
 * Runs the relay under test as a child process for the benchmark and asks it for figures. Start
 * picks one of three ways: StartProgram for kelvane-host, an NgircdHost for ngircd, or this same
 * executable run again with --serve. The state lives in Host: the last way gets a socket in
 * `control`, over which Ask sends a command and reads one line, while kelvane-host gets a folder
 * whose files ProgramLog and ProgramErrors read. Stop undoes them all and leaves an empty Host.
 */
#include "Hosts.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "RawPeer.h"

#ifndef KELVANE_HOST_EXE
#define KELVANE_HOST_EXE ""
#endif

namespace BenchHosts {

namespace {

std::string FileText(const std::string& path) {
  std::ifstream file(path);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Empty lines are skipped, so "a\nb\n\n" gives "b".
std::string LastLine(const std::string& text) {
  std::istringstream lines(text);
  std::string line, last;
  while (std::getline(lines, line)) {
    if (!line.empty()) last = line;
  }
  return last.empty() ? "(nothing)" : last;
}

// Bytes after the newline stay in host.buffered for the next call: "ready\nheap 1 2\n" returns
// "ready" and keeps "heap 1 2\n". Nothing is returned on timeout, end of file or a read error.
std::optional<std::string> ReadLine(Host& host, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (true) {
    const size_t end = host.buffered.find('\n');
    if (end != std::string::npos) {
      std::string line = host.buffered.substr(0, end);
      host.buffered.erase(0, end + 1);
      return line;
    }
    // The deadline is fixed before the loop, so an answer that comes in pieces gets no extra time.
    // The cast cuts to whole milliseconds, and stopping at 0 keeps a negative timeout, which means
    // no limit, from reaching poll.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{host.control, POLLIN, 0};
    // A timeout and an interrupted poll both go back to the top, where the deadline decides.
    if (::poll(&p, 1, int(left.count())) <= 0) continue;
    char buffer[256];
    ssize_t n = ::read(host.control, buffer, sizeof buffer);
    if (n <= 0) return std::nullopt;
    host.buffered.append(buffer, size_t(n));
  }
}

void Send(Host& host, const std::string& command) {
  if (host.control < 0) return;
  const std::string line = command + "\n";
  (void)!::write(host.control, line.data(), line.size());
}

}  // namespace

bool StartProgram(Host& host, const std::vector<std::string>& arguments, std::string& problem) {
  Stop(host);
  host.kind = "kelvane-host";
  host.port = FreePort();
  if (std::strlen(KELVANE_HOST_EXE) == 0) {
    problem = "kelvane-host is not built";
    return false;
  }
  const char* tmp = std::getenv("TMPDIR");
  std::string folder =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/kelvane-bench-XXXXXX";
  // mkdtemp writes the final name over the X's in place, so it needs the string's own buffer.
  // host.folder is set only after it succeeds, so that Stop never tries to remove a folder that
  // was not created.
  if (::mkdtemp(folder.data()) == nullptr) {
    problem = std::string("no temporary folder: ") + std::strerror(errno);
    return false;
  }
  host.folder = folder;
  const std::string port = std::to_string(host.port);
  // These pointers lead into `port` and `arguments`, which must stay alive and unchanged until the
  // fork.
  std::vector<const char*> argv = {KELVANE_HOST_EXE, "--port", port.c_str()};
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  argv.push_back(nullptr);
  // Files, not pipes: nobody needs to read them while it runs, and it never waits on them.
  const int out =
      ::open((folder + "/stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int err =
      ::open((folder + "/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  host.pid = ::fork();
  if (host.pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives the benchmark
    const int quiet = ::open("/dev/null", O_RDONLY);
    ::dup2(quiet, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::execv(KELVANE_HOST_EXE, const_cast<char* const*>(argv.data()));
    ::_exit(127);
  }
  // The child has its own copies as descriptors 1 and 2, so the parent needs neither.
  if (out >= 0) ::close(out);
  if (err >= 0) ::close(err);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (ProgramErrors(host).find("listening on TCP port") == std::string::npos) {
    int status = 0;
    // Without the check for a failed fork, waitpid would get -1 and could reap an unrelated child.
    // With WNOHANG it returns 0 while the host still runs.
    if (host.pid < 0 || ::waitpid(host.pid, &status, WNOHANG) == host.pid) {
      // The process is already reaped, so Stop must not signal or wait for this pid. The message
      // is built before Stop, which deletes the file it quotes.
      host.pid = -1;
      problem = "kelvane-host ended at start: " + LastLine(ProgramErrors(host));
      Stop(host);
      return false;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      problem = "kelvane-host did not listen within 20 s: " + LastLine(ProgramErrors(host));
      Stop(host);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Reads the whole file again at each call. After Stop the folder name is empty, and so is the
// answer.
std::string ProgramLog(const Host& host) {
  return host.folder.empty() ? std::string() : FileText(host.folder + "/stdout");
}

std::string ProgramErrors(const Host& host) {
  return host.folder.empty() ? std::string() : FileText(host.folder + "/stderr");
}

bool Start(const std::string& kind, Host& host, std::string& problem) {
  if (kind == "kelvane-host") return StartProgram(host, {}, problem);
  Stop(host);
  host.kind = kind;
  host.port = FreePort();
  if (kind == "ngircd") {
    host.ngircd = std::make_unique<NgircdHost>();
    if (!host.ngircd->Start(NgircdConfig::Relay(host.port), problem)) {
      // Dropping the NgircdHost runs its destructor, which calls its Stop.
      host = Host{};
      return false;
    }
    // A copy for RssKiB and the messages; the NgircdHost still owns the process.
    host.pid = host.ngircd->Pid();
    return true;
  }
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) < 0) {
    problem = "socketpair failed";
    return false;
  }
  const std::string port = std::to_string(host.port);
  // The child's end has no close-on-exec flag, so it stays open under the same number in the new
  // program, which learns that number from its arguments.
  const std::string fd = std::to_string(pair[1]);
  const char* argv[] = {"relay_bench", "--serve", kind.c_str(), port.c_str(), fd.c_str(), nullptr};
  host.pid = ::fork();
  if (host.pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives the benchmark
    ::close(pair[0]);
    ::execv("/proc/self/exe", const_cast<char* const*>(argv));
    ::_exit(127);
  }
  ::close(pair[1]);
  ::fcntl(pair[0], F_SETFD, FD_CLOEXEC);
  // The parent has closed its copy of the child's end, so a child that dies early gives end of
  // file, and ReadLine returns at once instead of after 20 s. A failed fork ends the same way.
  host.control = pair[0];
  // The window and the log load the widget toolkit and fonts first.
  auto ready = ReadLine(host, 20000);
  if (!ready || *ready != "ready") {
    problem = "the " + kind + " host did not start";
    Stop(host);
    return false;
  }
  return true;
}

bool StartFor(const std::string& kind, Host& host, std::string& problem) {
  if (!Start(kind, host, problem)) {
    std::fprintf(stderr, "  %s: %s\n", Display(kind).c_str(), problem.c_str());
    return false;
  }
  if (kind == "log") {
    std::fprintf(stderr, "  log: pid %d\n", int(host.pid));
  } else {
    // The two real programs go by their own names; "ours" becomes "headless host".
    const std::string who =
        kind == "kelvane-host" || kind == "ngircd" ? kind : Display(kind) + " host";
    std::fprintf(stderr, "  %s: pid %d, port %u\n", who.c_str(), int(host.pid),
                 unsigned(host.port));
  }
  return true;
}

std::string Display(const std::string& kind) {
  if (kind == "ours") return "headless";
  if (kind == "ours-uring") return "headless io_uring";
  if (kind == "ours-epoll") return "headless epoll";
  return kind;
}

// Each step checks its own field and the last line resets them all, so a call on an empty or
// already stopped Host does nothing.
void Stop(Host& host) {
  if (host.ngircd) {
    host.ngircd->Stop();
  } else if (host.pid > 0) {
    int status = 0;
    // Asking before killing tells a host that died during the run from one that is ended here.
    // Either way it is reaped, so no zombie remains.
    if (::waitpid(host.pid, &status, WNOHANG) == host.pid) {
      std::fprintf(stderr, "the %s host had ended by itself (status %d)\n", host.kind.c_str(),
                   status);
    } else {
      ::kill(host.pid, SIGKILL);
      ::waitpid(host.pid, nullptr, 0);
    }
  }
  if (host.control >= 0) ::close(host.control);
  // rmdir removes only an empty folder, so the two files go first.
  if (!host.folder.empty()) {
    ::unlink((host.folder + "/stdout").c_str());
    ::unlink((host.folder + "/stderr").c_str());
    ::rmdir(host.folder.c_str());
  }
  host = Host{};
}

long RssKiB(const Host& host) {
  std::ifstream status("/proc/" + std::to_string(host.pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // The line looks like "VmRSS:   5120 kB": atol starts after the 6 characters of the label,
    // skips the blanks and stops at the unit, giving 5120.
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

std::optional<std::string> Ask(Host& host, const std::string& command, int timeoutMs) {
  if (host.control < 0) return std::nullopt;
  Send(host, command);
  return ReadLine(host, timeoutMs);
}

// The answer "heap 5000 8192" gives 5000; the second number is read but not returned.
long long HeapInUse(Host& host) {
  long long used = 0, kept = 0;
  if (auto line = Ask(host, "heap", 5000))
    std::sscanf(line->c_str(), "heap %lld %lld", &used, &kept);
  return used;
}

void StillOn(Host& host) {
  Send(host, "still on");
}

Stillness StillOff(Host& host) {
  Stillness s;
  if (auto line = Ask(host, "still off", 10000)) {
    long p99 = 0, max = 0;
    // The host sends both times in thousandths of a millisecond: "still 1200 850 4300" means 1200
    // samples, 0.85 ms and 4.3 ms. Without an answer all three stay 0.
    std::sscanf(line->c_str(), "still %ld %ld %ld", &s.samples, &p99, &max);
    s.p99Ms = double(p99) / 1000.0;
    s.maxMs = double(max) / 1000.0;
  }
  return s;
}

int BoxCount(Host& host) {
  if (host.kind != "window") return -1;
  // Stays -1 when the window host does not answer in time, too.
  int count = -1;
  if (auto line = Ask(host, "boxes", 5000)) std::sscanf(line->c_str(), "boxes %d", &count);
  return count;
}

}  // namespace BenchHosts
