// What the conversation log costs: resident memory and heap in use per line after
// 100,000 lines of about 55 characters (store and view, painted), the time per
// AddLogLine, and the time to paint a line of 8 MiB. Run by hand:
//   ./bench/log_memory [lines]
#include <malloc.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "ConversationLog.h"

namespace {

long RssKiB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

size_t HeapInUse() {
  return ::mallinfo2().uordblks;
}

// Lines as the chat writes them, "<name> text", 45 to 65 bytes, from a few names and
// texts: the pieces are shared, so building a line costs only its piece list.
class Lines {
 public:
  Lines() {
    for (const char* name : {"alice", "bob", "carol", "太郎", "dave", "erin"}) {
      names_.append(name);
    }
    const QByteArray words = "the quick brown fox jumps over a lazy dog while we chat ";
    for (int i = 0; i < 64; ++i) {
      const int length = 38 + i % 21;
      texts_.append((words.mid(i % 17) + words).left(length));
    }
  }
  TLogLine Line(int i) const {
    return TLogLine()
        .Own("<")
        .Peer(names_[i % names_.size()])
        .Own("> ")
        .Peer(texts_[(i * 7) % texts_.size()]);
  }

 private:
  QList<QByteArray> names_;
  QList<QByteArray> texts_;
};

void Settle(TConversationLog& log) {
  log.repaint();
  QCoreApplication::processEvents();
}

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication application(argc, argv);
  const int count = argc > 1 ? std::atoi(argv[1]) : 100'000;
  const Lines lines;

  TConversationLog log;
  log.resize(520, 300);
  log.show();
  log.AddLogLine(lines.Line(0));
  Settle(log);
  const long rssBefore = RssKiB();
  const size_t heapBefore = HeapInUse();

  qint64 bytes = 0;
  QElapsedTimer timer;
  timer.start();
  for (int i = 1; i <= count; ++i) {
    const TLogLine line = lines.Line(i);
    bytes += line.Bytes().size();
    log.AddLogLine(line);
  }
  const qint64 appendNs = timer.nsecsElapsed();
  timer.restart();
  Settle(log);
  const qint64 paintNs = timer.nsecsElapsed();
  const long rssAfter = RssKiB();
  const size_t heapAfter = HeapInUse();

  std::printf("lines                  %d (%.1f bytes each on average)\n", count,
              double(bytes) / count);
  std::printf("RSS                    %ld KiB -> %ld KiB\n", rssBefore, rssAfter);
  std::printf("RSS per line           %.3f KB (%.0f bytes)\n",
              double(rssAfter - rssBefore) * 1024 / count / 1000,
              double(rssAfter - rssBefore) * 1024 / count);
  std::printf("heap in use per line   %.3f KB (%.0f bytes)\n",
              double(heapAfter - heapBefore) / count / 1000,
              double(heapAfter - heapBefore) / count);
  std::printf("AddLogLine             %.3f us per line (building the line included)\n",
              double(appendNs) / count / 1000);
  std::printf("first paint after it   %.2f ms, %d layouts kept\n", double(paintNs) / 1e6,
              log.CachedLayouts());

  log.AddLogLine(TLogLine().Own("<mallory> ").Peer(QByteArray(8 << 20, 'x')));
  timer.restart();
  log.repaint();
  std::printf("paint of an 8 MiB line %.2f ms\n", double(timer.nsecsElapsed()) / 1e6);
  return 0;
}
