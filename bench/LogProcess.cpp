#include "LogProcess.h"

#include <QApplication>
#include <QByteArray>
#include <chrono>
#include <cstdlib>
#include <string>

#include "ControlChannel.h"
#include "ConversationLog.h"
#include "LogLine.h"

namespace {

constexpr int kLineLength = 55;
constexpr int kLinesBetweenEvents = 100;

// Line `i` as a relayed line looks in the log, padded to kLineLength characters; each
// line differs from the last, so that no text is shared between lines.
QByteArray LineText(long i) {
  QByteArray text = "<m" + QByteArray::number(i % 500) + "> line " + QByteArray::number(i) +
                    " of the conversation, ";
  while (text.size() < kLineLength) text += char('a' + text.size() % 26);
  text.truncate(kLineLength);
  return text;
}

// Appends `count` lines; returns the nanoseconds it took, event handling included.
long long Fill(TConversationLog& log, long count) {
  const auto start = std::chrono::steady_clock::now();
  for (long i = 0; i < count; ++i) {
    log.AddLogLine(TLogLine().Own(LineText(i)));
    if ((i + 1) % kLinesBetweenEvents == 0) QApplication::processEvents();
  }
  QApplication::processEvents();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() -
                                                              start)
      .count();
}

}  // namespace

namespace BenchLog {

int RunLog(int controlFd) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  int argc = 1;
  char name[] = "relay_bench-log";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);

  TConversationLog log;
  log.resize(632, 340);  // about its place in the main window
  log.show();
  QApplication::processEvents();

  BenchControl::QtChannel control(app, controlFd,
                                  [&log](const std::string& command) -> std::optional<std::string> {
                                    if (command.rfind("fill ", 0) != 0) return std::nullopt;
                                    const long count = std::atol(command.c_str() + 5);
                                    return "filled " + std::to_string(Fill(log, count)) + "\n";
                                  });
  control.Ready();
  return app.exec();
}

}  // namespace BenchLog
