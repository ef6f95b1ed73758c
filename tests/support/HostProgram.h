#pragma once

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <chrono>

#include "RawPeer.h"
#include "Wait.h"

// kelvane-host as a process of a test's own, on a free port, spoken to through its output.
// One run of kelvane-host, ended (SIGKILL) if the test leaves it running.
class HostProgram {
 public:
  // program: the kelvane-host to run (a test has it as KELVANE_HOST_EXE).
  explicit HostProgram(QString program = KELVANE_HOST_EXE) : program_(std::move(program)) {}
  ~HostProgram() {
    if (process_.state() != QProcess::NotRunning) {
      process_.kill();
      process_.waitForFinished(5000);
    }
  }

  // Starts it with arguments and, unless they name one, a free --port; waits until it
  // listens. False when it ended instead (see Stderr()).
  bool Start(QStringList arguments,
             const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
    const bool ownPort = !arguments.contains("--port");
    for (int attempt = 0; attempt < 5; ++attempt) {
      QStringList given = arguments;
      if (ownPort) {
        port = FreePort();
        given << "--port" << QString::number(port);
      }
      stdout_.clear();
      stderr_.clear();
      process_.setProcessEnvironment(environment);
      process_.start(program_, given);
      if (!process_.waitForStarted(5000)) return false;
      if (WaitUntil([&] { return Stderr().contains("listening on TCP port") || Ended(); },
                    std::chrono::seconds(10)) &&
          !Ended()) {
        return true;
      }
      // A port found free may have been taken again before the host listened on it.
      if (!ownPort || !Stderr().contains("cannot listen")) return false;
    }
    return false;
  }

  // Runs it to its end with arguments (for those that do not start).
  int RunToEnd(const QStringList& arguments) {
    process_.start(program_, arguments);
    process_.waitForFinished(10000);
    Collect();
    return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
  }

  void Signal(int signal) { ::kill(pid_t(process_.processId()), signal); }
  qint64 Pid() const { return process_.processId(); }
  bool Ended() { return process_.state() == QProcess::NotRunning; }
  // The exit status once it has ended by itself within the deadline; -1 otherwise.
  int WaitEnd(std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
    if (!WaitUntil([&] { return Ended(); }, deadline)) return -1;
    Collect();
    return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
  }

  const QByteArray& Stdout() {
    Collect();
    return stdout_;
  }
  const QByteArray& Stderr() {
    Collect();
    return stderr_;
  }
  // The log lines printed so far.
  QList<QByteArray> LogLines() {
    QList<QByteArray> lines = Stdout().split('\n');
    lines.removeLast();  // after the last line end
    return lines;
  }
  bool Printed(const QByteArray& line) { return LogLines().contains(line); }

  quint16 port = 0;

 private:
  void Collect() {
    stdout_ += process_.readAllStandardOutput();
    stderr_ += process_.readAllStandardError();
  }
  QString program_;
  QProcess process_;
  QByteArray stdout_;
  QByteArray stderr_;
};
