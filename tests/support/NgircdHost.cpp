/*
 * Runs a real ngircd as a child process in a temporary folder of its own. Start writes the
 * configuration, forks, and polls the ports until they take connections; Stop kills the child and
 * removes the folder. pid_ and folder_ record what exists at the moment, so Stop undoes just that
 * much and can be called at any stage, also twice.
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

namespace {

// The password of every server link of the tests: they are all on 127.0.0.1.
constexpr char kLinkPassword[] = "kelvane-link";

// ngircd.conf(5) describes each setting.
std::string Configuration(const NgircdConfig& config, const std::string& folder) {
  std::ostringstream conf;
  conf << "[Global]\n"
       << "Name = " << config.name << "\n"
       << "Info = Kelvane test server\n"
       << "AdminInfo1 = Kelvane tests\n"
       << "AdminInfo2 = 127.0.0.1\n"
       << "AdminEMail = nobody@" << config.name << "\n"
       << "Listen = 127.0.0.1\n"
       << "Ports = " << config.port << "\n"
       << "MotdPhrase = Kelvane test server\n"
       // Stays the user it was started as; as root it takes "nobody" instead (ngircd
       // never runs as root), so its folder is readable by everybody.
       << "ServerUID = " << ::getuid() << "\n"
       << "ServerGID = " << ::getgid() << "\n"
       << "[Limits]\n"
       << "MaxConnectionsIP = 0\n";
  // A setting belongs to the last section header written, so these lines must stay between
  // [Limits] and [Options]. The numeric ones are written only when above 0; otherwise ngircd keeps
  // its default.
  if (!config.penalties) conf << "MaxPenaltyTime = 0\n";
  if (config.pingTimeout > 0) conf << "PingTimeout = " << config.pingTimeout << "\n";
  if (config.pongTimeout > 0) conf << "PongTimeout = " << config.pongTimeout << "\n";
  if (config.maxNickLength > 0) conf << "MaxNickLength = " << config.maxNickLength << "\n";
  if (config.connectRetry > 0) conf << "ConnectRetry = " << config.connectRetry << "\n";
  if (config.unlimitedJoins) conf << "MaxConnections = 0\nMaxJoins = 0\n";
  conf << "[Options]\n"
       << "DNS = no\n"
       << "Ident = no\n"
       << "PAM = no\n"
       << "IncludeDir = " << folder << "/conf.d\n";
  if (config.tlsPort != 0) {
    conf << "[SSL]\n"
         << "CertFile = " << config.certFile << "\n"
         << "KeyFile = " << config.keyFile << "\n"
         << "Ports = " << config.tlsPort << "\n";
  }
  // Both directions use the same password, so two servers that list each other agree without
  // further setup. A passive entry waits for the other server to connect.
  for (const NgircdConfig::Peer& peer : config.peers) {
    conf << "[Server]\n"
         << "Name = " << peer.name << "\n"
         << "Host = 127.0.0.1\n"
         << "Port = " << peer.port << "\n"
         << "MyPassword = " << kLinkPassword << "\n"
         << "PeerPassword = " << kLinkPassword << "\n"
         << "Passive = " << (peer.passive ? "yes" : "no") << "\n";
  }
  return conf.str();
}

}  // namespace

NgircdConfig NgircdConfig::Relay(std::uint16_t port) {
  NgircdConfig config;
  config.name = "relay.bench";
  config.port = port;
  config.penalties = false;
  // An hour is longer than a short run lasts, so idle clients are neither pinged nor dropped
  // during it.
  config.pingTimeout = 3600;
  config.pongTimeout = 3600;
  config.maxNickLength = 16;
  config.unlimitedJoins = true;
  return config;
}

std::string NgircdHost::Executable() {
  std::vector<std::string> places = {"/usr/sbin", "/usr/bin", "/usr/local/sbin"};
  if (const char* path = std::getenv("PATH")) {
    std::istringstream parts(path);
    std::string part;
    while (std::getline(parts, part, ':')) places.push_back(part);
  }
  // The fixed folders come before those of PATH, as system programs are often not on an ordinary
  // user's PATH. An empty PATH entry is skipped; it would otherwise name "/ngircd" in the root
  // folder.
  for (const std::string& place : places) {
    const std::string candidate = place + "/ngircd";
    if (!place.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

bool NgircdHost::Start(const NgircdConfig& config, std::string& problem) {
  // Ends an earlier server first, since its pid and folder would be lost when the members are
  // overwritten below.
  Stop();
  const std::string program = Executable();
  if (program.empty()) {
    problem = "ngircd is not installed (bash scripts/install-deps.sh test)";
    return false;
  }
  config_ = config;
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/kelvane-ngircd-XXXXXX";
  // mkdtemp replaces the six X in place, which is why pattern is a writable string; afterwards it
  // holds the real folder name.
  if (::mkdtemp(pattern.data()) == nullptr) {
    problem = std::string("no temporary folder: ") + std::strerror(errno);
    return false;
  }
  // Recorded as soon as the folder exists, so that Stop can remove it whichever later step fails.
  // mkdtemp creates it for its owner alone, hence the wider mode set next.
  folder_ = pattern;
  ::chmod(folder_.c_str(), 0755);
  ::mkdir((folder_ + "/conf.d").c_str(), 0755);
  const std::string confPath = folder_ + "/ngircd.conf";
  {
    // The inner block closes the file, and so flushes it, before the server is started to read it.
    std::ofstream conf(confPath);
    conf << Configuration(config, folder_);
    if (!conf) {
      problem = "cannot write " + confPath;
      return false;
    }
  }
  const std::string outputPath = folder_ + "/output.log";
  // O_CLOEXEC closes this descriptor in the server, but the copies that dup2 makes at 1 and 2 do
  // not inherit the flag and stay open.
  const int output = ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // With --nodaemon the server remains the forked process, so pid_ is the one to wait for and to
  // kill.
  const char* argv[] = {program.c_str(), "--nodaemon", "--config", confPath.c_str(), nullptr};
  pid_ = ::fork();
  // The child asks to be killed when its parent goes away, so a test that crashes leaves no server
  // behind. If execv fails, the child exits with 127 and the wait loop below reports it as ended.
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
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // A successful connection is the sign of readiness; with TLS configured both ports must pass.
  while (!Accepts(config.port) || (config.tlsPort != 0 && !Accepts(config.tlsPort))) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      // waitpid has already reaped the child, and its number may be given to another process. With
      // pid_ at -1, Stop does not signal it.
      pid_ = -1;
      // The output must be read before Stop, which deletes the log.
      problem = "ngircd ended at start: " + LastOutputLine();
      Stop();
      return false;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      problem = "ngircd took no connection within 20 s: " + LastOutputLine();
      Stop();
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

bool NgircdHost::Accepts(std::uint16_t port) const {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // On loopback a port without a listener refuses at once, so a failed try costs little time. The
  // connection is closed without a word being sent.
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

std::string NgircdHost::Output() const {
  std::ifstream output(folder_ + "/output.log");
  std::ostringstream text;
  text << output.rdbuf();
  return text.str();
}

std::string NgircdHost::LastOutputLine() const {
  std::ifstream output(folder_ + "/output.log");
  std::string line, last;
  while (std::getline(output, line)) {
    if (!line.empty()) last = line;
  }
  return last.empty() ? "(no output)" : last;
}

// The child is waited for before its files go, so it cannot write any more. rmdir removes only
// empty folders, hence the order: files, conf.d, then the folder itself.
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
