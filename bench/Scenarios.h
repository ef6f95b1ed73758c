#pragma once

#include <string>
#include <vector>

#include "Measures.h"

// The benchmark's scenarios besides the fan-out (FanOutScenario.h) and the IRC link
// (LinkScenario.h); see the README's "Performance" for what each measures.
namespace BenchScenarios {

// 100 members, `senders` of them sending a line every `periodMs` in turn, for `rounds`.
struct Sustained {
  long lost = 0;
  long long merged = 0;
  BenchMeasures::Summary latency;
  bool ok = false;
};
Sustained RunSustained(const std::string& kind, int members, int senders, int periodMs, int rounds);

// Every member connects and announces itself at once, until every member knows all names.
struct Storm {
  int members = 0;
  double seconds = 0;
  double leastSeconds = 0;  // every name once per member, one message per spacing
  long long merged = 0;
  long long messages = 0;
  bool ok = false;
};
Storm RunStorm(const std::string& kind, int members);

// The host's memory with `members` announced, the members arriving one after another,
// each waiting for its answer; measured once every roster is complete.
struct Memory {
  int members = 0;
  long rssIdleKiB = 0, rssFullKiB = 0;
  long long heapIdle = 0, heapFull = 0;
  int boxes = -1;
  bool started = false, ok = false;
  std::string problem;

  double GrowthKiBPerMember() const {
    return double(rssFullKiB - rssIdleKiB) / double(members > 0 ? members : 1);
  }
};
Memory RunMemory(const std::string& kind, int members);

// The log control alone: what `lines` appended lines cost in resident memory, heap and
// time.
struct LogCost {
  long lines = 0;
  long rssBeforeKiB = 0, rssAfterKiB = 0;
  long long heapBefore = 0, heapAfter = 0;
  double seconds = 0;
  bool ok = false;
};
LogCost RunLog(long lines);

// From starting the program to the end of the first paint of its main window, as the
// preloaded probe reports it, `runs` times.
struct Startup {
  std::vector<double> ms;
  std::string problem;
};
Startup RunStartup(int runs);

}  // namespace BenchScenarios
