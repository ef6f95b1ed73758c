/*
 * Runs a private ngircd as a child process of the benchmark and clears up after it. A start finds
 * the program, writes a configuration into a fresh temporary folder, forks, and then makes trial
 * connections until the port answers, the child has ended or 10 seconds have passed. The members
 * tie the steps together: the trial connections use the stored port, the failure messages read the
 * log in the stored folder, and stopping uses the process id and the folder to undo as much of a
 * start as has happened.
 */
#include "NgircdHost.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace {

// What makes ngircd a plain relay for the benchmark; ngircd.conf(5) describes each.
std::string Configuration(std::uint16_t port, const std::string& folder) {
  std::ostringstream conf;
  // IncludeDir names the conf.d folder that Start makes and leaves empty, so no other settings are
  // mixed into these.
  conf << "[Global]\n"
       << "Name = relay.bench\n"
       << "Info = relay benchmark\n"
       << "AdminInfo1 = relay benchmark\n"
       << "AdminInfo2 = 127.0.0.1\n"
       << "AdminEMail = nobody@relay.bench\n"
       << "Listen = 127.0.0.1\n"
       << "Ports = " << port << "\n"
       << "MotdPhrase = relay benchmark\n"
       // Stays the user it was started as: a change of user would also drop the
       // parent-death signal that ends it with the benchmark.
       << "ServerUID = " << ::getuid() << "\n"
       << "ServerGID = " << ::getgid() << "\n"
       << "[Limits]\n"
       << "MaxConnections = 0\n"
       << "MaxConnectionsIP = 0\n"
       << "MaxJoins = 0\n"
       << "MaxNickLength = 16\n"
       << "MaxPenaltyTime = 0\n"
       // No PING while a run lasts: the members do not answer them.
       << "PingTimeout = 3600\n"
       << "PongTimeout = 3600\n"
       << "[Options]\n"
       << "DNS = no\n"
       << "Ident = no\n"
       << "PAM = no\n"
       << "IncludeDir = " << folder << "/conf.d\n";
  return conf.str();
}

}  // namespace

std::string NgircdHost::Executable() {
  // The fixed places come before PATH, since an ordinary user's PATH often lacks the sbin folders;
  // the first match wins.
  std::vector<std::string> places = {"/usr/sbin", "/usr/bin", "/usr/local/sbin"};
  if (const char* path = std::getenv("PATH")) {
    std::istringstream parts(path);
    std::string part;
    while (std::getline(parts, part, ':')) places.push_back(part);
  }
  for (const std::string& place : places) {
    const std::string candidate = place + "/ngircd";
    // PATH may hold empty entries, as in "/bin::/usr/bin"; without the check one of them would
    // stand for "/ngircd".
    if (!place.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

bool NgircdHost::Start(std::uint16_t port, std::string& problem) {
  // A second start first ends the earlier child and removes its folder, because pid_ and folder_
  // are about to be overwritten.
  Stop();
  const std::string program = Executable();
  if (program.empty()) {
    problem = "ngircd is not installed (bash scripts/install-deps.sh bench)";
    return false;
  }
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/relay_bench-ngircd-XXXXXX";
  // mkdtemp puts the real name over the X's in place, so the string is the folder's path only
  // after this call.
  if (::mkdtemp(pattern.data()) == nullptr) {
    problem = std::string("no temporary folder: ") + std::strerror(errno);
    return false;
  }
  folder_ = pattern;
  ::mkdir((folder_ + "/conf.d").c_str(), 0700);
  const std::string confPath = folder_ + "/ngircd.conf";
  {
    // Leaving this block closes the stream, which puts the buffered text into the file before the
    // child reads it.
    std::ofstream conf(confPath);
    conf << Configuration(port, folder_);
    if (!conf) {
      problem = "cannot write " + confPath;
      return false;
    }
  }
  // The folder must be readable by the user ngircd runs as (the same one).
  const std::string outputPath = folder_ + "/output.log";
  // The child's outputs are dup2 copies, which do not inherit close-on-exec; this descriptor
  // itself goes away at exec.
  const int output = ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const char* argv[] = {program.c_str(), "--nodaemon", "--config", confPath.c_str(), nullptr};
  // Set before the wait below, since Accepts connects to port_.
  port_ = port;
  pid_ = ::fork();
  if (pid_ == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    const int quiet = ::open("/dev/null", O_RDONLY);
    ::dup2(quiet, 0);
    ::dup2(output, 1);
    ::dup2(output, 2);
    ::execv(program.c_str(), const_cast<char* const*>(argv));
    ::_exit(127);
  }
  if (output >= 0) ::close(output);
  if (pid_ < 0) {
    problem = std::string("fork: ") + std::strerror(errno);
    pid_ = -1;
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!Accepts()) {
    int status = 0;
    // A child that has ended is reaped here, so pid_ is cleared at once: Stop must not signal a
    // number the system may have given to another process. The log's last line is taken before
    // Stop deletes the log.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      problem = "ngircd ended at start: " + LastOutputLine();
      Stop();
      return false;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      problem = "ngircd took no connection within 10 s: " + LastOutputLine();
      Stop();
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

bool NgircdHost::Accepts() const {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port_);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

std::string NgircdHost::LastOutputLine() const {
  std::ifstream output(folder_ + "/output.log");
  std::string line, last;
  while (std::getline(output, line)) {
    // Blank lines are passed over, so empty lines at the end do not hide the last message.
    if (!line.empty()) last = line;
  }
  return last.empty() ? "(no output)" : last;
}

// The two parts are guarded separately, so this works after a start that got only halfway and does
// nothing the second time. Waiting for the killed child leaves no zombie, and rmdir takes only
// empty folders, so the files go first.
void NgircdHost::Stop() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  if (!folder_.empty()) {
    ::unlink((folder_ + "/ngircd.conf").c_str());
    ::unlink((folder_ + "/output.log").c_str());
    ::rmdir((folder_ + "/conf.d").c_str());
    ::rmdir(folder_.c_str());
    folder_.clear();
  }
}
