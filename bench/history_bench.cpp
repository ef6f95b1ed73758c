// The history benchmark (see docs/history.md): a store of 1,000,000 lines of a year's
// conversation, and kelvane-host writing it while its room relays.
//   - the store alone: lines written per second onto the full file; opening it (every page
//     checked); bytes per line on disk; the page's reads (the last 100 lines, an older
//     100); searches of each kind, median and p99 (target: p99 under 50 ms);
//   - kelvane-host: a member's line to the others with and without the store (median and
//     p99), the lines stored per second while the room relays all it admits, and what a
//     SIGKILL in a conversation loses.
// --smoke runs every scenario once at tiny sizes and checks what must always hold;
// --lines N sets the store's size; --cache FILE keeps the made file between runs.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include "HistoryCorpus.h"
#include "HistoryRoom.h"
#include "HistoryStore.h"
#include "Report.h"
#include "Wait.h"
#include "WebSwarm.h"

using namespace std::chrono_literals;

namespace {

struct TRun {
  bool smoke = false;
  quint64 lines = 1000000;
  QString cache;
  std::string json;
};

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t at = std::min(values.size() - 1, size_t(std::ceil(p * double(values.size())) - 1));
  return values[at];
}

double Ms(qint64 ns) {
  return double(ns) / 1e6;
}

// A row of the table: a figure of the history's, with its target when it has one.
Row Figure(const std::string& scenario, const std::string& figure, const std::string& unit,
           double value, const std::string& target = {}, std::optional<bool> met = {}) {
  Row row;
  row.scenario = scenario;
  row.figure = figure;
  row.unit = unit;
  row.host = "history";
  row.value = value;
  row.target = target;
  row.met = met;
  return row;
}

bool failed = false;

void Check(bool condition, const std::string& what) {
  if (condition) return;
  std::fprintf(stderr, "history_bench: FAILED: %s\n", what.c_str());
  failed = true;
}

// ---- The store alone ----------------------------------------------------------------

THistorySettings SettingsFor(const QString& path) {
  THistorySettings settings;
  settings.path = path;
  settings.limits.waitingLines = 200000;
  settings.limits.waitingBytes = qsizetype(512) << 20;
  return settings;
}

// Hands lines [from, to] over as fast as the store takes them (at most 50,000 waiting);
// the lines written per second, or 0 on a failure.
double Append(const QString& path, THistoryCorpus& corpus, quint64 from, quint64 to) {
  QString failure;
  std::unique_ptr<THistoryStore> store = THistoryStore::Open(SettingsFor(path), &failure);
  if (!store) {
    Check(false, failure.toStdString());
    return 0;
  }
  QElapsedTimer timer;
  timer.start();
  for (quint64 seq = from; seq <= to; ++seq) {
    while (store->Counts().waiting >= 50000) std::this_thread::sleep_for(1ms);
    store->Add(corpus.Line(seq));
  }
  const quint64 count = to - from + 1;
  WaitUntil([&] { return store->Counts().written >= count; }, 600s);
  const double seconds = double(timer.nsecsElapsed()) / 1e9;
  Check(store->Counts().written == count && store->Counts().dropped == 0,
        "every appended line written");
  store.reset();
  return double(count) / seconds;
}

// Every read of the store is waited for on this thread's event loop.
template <typename Result, typename Ask>
std::pair<Result, double> Timed(Ask ask) {
  std::optional<Result> result;
  QElapsedTimer timer;
  timer.start();
  ask([&](const Result& got) { result = got; });
  WaitUntil([&] { return result.has_value(); }, 30s);
  const double ms = Ms(timer.nsecsElapsed());
  return {result.value_or(Result{}), ms};
}

struct TQueryKind {
  std::string label;
  std::function<THistoryQuery(int i, quint64 size, const THistoryCorpus& corpus)> make;
};

std::vector<TQueryKind> QueryKinds() {
  const QStringList& english = THistoryCorpus::EnglishWords();
  const QStringList& japanese = THistoryCorpus::JapaneseWords();
  const QStringList& chinese = THistoryCorpus::ChineseWords();
  const QStringList& names = THistoryCorpus::Names();
  auto words = [](const QString& text) {
    THistoryQuery query;
    query.words = text;
    return query;
  };
  return {
      {"English, a frequent word", [=](int i, quint64, auto&) { return words(english[i % 10]); }},
      {"English, a rare word",
       [=](int i, quint64, auto&) { return words(THistoryCorpus::RareEnglishWords()[i % 20]); }},
      {"English, two words",
       [=](int i, quint64, auto&) {
         return words(english[10 + i % 20] + u' ' + english[60 + i % 40]);
       }},
      {"Japanese, a frequent word", [=](int i, quint64, auto&) { return words(japanese[i % 8]); }},
      {"Japanese, a rare word",
       [=](int i, quint64, auto&) { return words(THistoryCorpus::RareJapaneseWords()[i % 20]); }},
      {"two words never together",
       [=](int i, quint64, auto&) { return words(english[i % 5] + u' ' + japanese[i % 5]); }},
      {"Japanese, one character",
       [=](int i, quint64, auto&) { return words(japanese[i % 30].left(1)); }},
      {"Japanese, a phrase",
       [=](int i, quint64, auto&) { return words(japanese[i % 12] + QStringLiteral("は")); }},
      {"Chinese, two characters", [=](int i, quint64, auto&) { return words(chinese[i % 15]); }},
      {"a name alone",
       [=](int i, quint64, auto&) {
         THistoryQuery query;
         query.name = names[i % names.size()];
         return query;
       }},
      {"a word and a name",
       [=](int i, quint64, auto&) {
         THistoryQuery query = words(english[30 + i % 30]);
         query.name = names[names.size() - 1 - i % 10];
         return query;
       }},
      {"a word in one week",
       [=](int i, quint64 size, const THistoryCorpus& corpus) {
         THistoryQuery query = words(english[i % 40]);
         const quint64 at = 1 + QRandomGenerator::global()->bounded(quint64(size));
         query.fromUtcMs = corpus.UtcMsOf(at);
         query.untilUtcMs = *query.fromUtcMs + 7LL * 24 * 3600 * 1000;
         return query;
       }},
      {"older results (a page on)",
       [=](int i, quint64 size, auto&) {
         THistoryQuery query = words(english[5 + i % 20]);
         query.beforeSeq = 1 + QRandomGenerator::global()->bounded(quint64(size));
         return query;
       }},
      {"nothing found",
       [=](int i, quint64, auto&) { return words(QStringLiteral("xylophonequartz%1").arg(i)); }},
  };
}

// Opens the file a few times (opening checks every page); the last opening stays.
std::unique_ptr<THistoryStore> OpenRows(const TRun& run, const QString& path,
                                        std::vector<Row>& rows) {
  std::vector<double> opens;
  std::unique_ptr<THistoryStore> opened;
  for (int i = 0; i < (run.smoke ? 1 : 3); ++i) {
    opened.reset();
    QString failure;
    QElapsedTimer timer;
    timer.start();
    opened = THistoryStore::Open(SettingsFor(path), &failure);
    opens.push_back(Ms(timer.nsecsElapsed()));
    Check(opened != nullptr, failure.toStdString());
    if (!opened) return nullptr;
  }
  rows.push_back(
      Figure("store", "opening the file (quick_check), median", "ms", Percentile(opens, 0.5)));
  return opened;
}

// The page's reads: the last 100 lines, and 100 older ones from anywhere.
void PageRows(const TRun& run, THistoryStore& opened, THistoryCorpus& corpus,
              std::vector<Row>& rows) {
  const int reads = run.smoke ? 3 : 100;
  std::vector<double> last, older;
  for (int i = 0; i < reads; ++i) {
    const auto [lines, ms] = Timed<THistoryLines>(
        [&](auto done) { opened.Before(corpus.Size() + 1, 100, nullptr, done); });
    Check(lines.lines.size() == qsizetype(std::min<quint64>(100, corpus.Size())), "100 lines");
    last.push_back(ms);
    const quint64 at = 1 + QRandomGenerator::global()->bounded(corpus.Size());
    older.push_back(
        Timed<THistoryLines>([&](auto done) { opened.Before(at, 100, nullptr, done); }).second);
  }
  rows.push_back(Figure("page", "the last 100 lines, median", "ms", Percentile(last, 0.5)));
  rows.push_back(Figure("page", "the last 100 lines, p99", "ms", Percentile(last, 0.99)));
  rows.push_back(Figure("page", "100 older lines, p99", "ms", Percentile(older, 0.99)));
}

void SearchRows(const TRun& run, THistoryStore& opened, THistoryCorpus& corpus,
                std::vector<Row>& rows, std::vector<std::string>& notes) {
  std::vector<double> all;
  for (const TQueryKind& kind : QueryKinds()) {
    std::vector<double> times;
    qsizetype found = 0;
    for (int i = 0; i < (run.smoke ? 2 : 60); ++i) {
      const THistoryQuery query = kind.make(i, corpus.Size(), corpus);
      const auto [hits, ms] =
          Timed<THistoryHits>([&](auto done) { opened.Search(query, nullptr, done); });
      Check(!hits.failed, "search " + kind.label);
      found += hits.hits.size();
      times.push_back(ms);
      all.push_back(ms);
    }
    rows.push_back(Figure("search", kind.label + ", median", "ms", Percentile(times, 0.5)));
    rows.push_back(Figure("search", kind.label + ", p99", "ms", Percentile(times, 0.99), "< 50 ms",
                          Percentile(times, 0.99) < 50));
    notes.push_back("search " + kind.label + ": " + std::to_string(found) + " hits in " +
                    std::to_string(times.size()) + " searches");
  }
  rows.push_back(Figure("search", "every search, median", "ms", Percentile(all, 0.5)));
  rows.push_back(Figure("search", "every search, p99", "ms", Percentile(all, 0.99), "< 50 ms",
                        Percentile(all, 0.99) < 50));
}

// On disk, once the WAL is checkpointed into the file (the last connection closed).
void DiskRows(const QString& path, THistoryCorpus& corpus, std::vector<Row>& rows) {
  const std::string store = std::to_string(corpus.Size()) + " lines";
  const double bytes = double(QFile(path).size());
  rows.push_back(
      Figure("disk", "bytes per line (" + store + ")", "B", bytes / double(corpus.Size())));
  QSqlDatabase database = QSqlDatabase::addDatabase("QSQLITE", "dbstat");
  {
    database.setDatabaseName(path);
    database.open();
    QSqlQuery query(database);
    query.exec("SELECT name LIKE 'line_words%', sum(pgsize) FROM dbstat GROUP BY 1");
    while (query.next()) {
      rows.push_back(Figure(
          "disk",
          query.value(0).toBool() ? "of which the search index" : "of which the lines and the rest",
          "B", query.value(1).toDouble() / double(corpus.Size())));
    }
  }
  database = QSqlDatabase();
  QSqlDatabase::removeDatabase("dbstat");
}

void StoreRows(const TRun& run, const QString& path, THistoryCorpus& corpus, double rate,
               std::vector<Row>& rows, std::vector<std::string>& notes) {
  rows.push_back(Figure("store", "lines written per second (onto the full file)", "lines/s", rate));
  std::unique_ptr<THistoryStore> opened = OpenRows(run, path, rows);
  if (!opened) return;
  Check(opened->LargestSeq() == corpus.Size(), "the store holds every line");
  PageRows(run, *opened, corpus, rows);
  SearchRows(run, *opened, corpus, rows, notes);
  opened.reset();
  DiskRows(path, corpus, rows);
}

// ---- kelvane-host ---------------------------------------------------------------------

// Member k's lines go out one after another, `perSecond` in all, for `seconds`; the latency
// of every line to every other member, in ms.
std::vector<double> RelayLatencies(const QStringList& arguments, int members, double perSecond,
                                   double seconds, std::string& error) {
  const int lines = int(perSecond * seconds);
  THistoryRoom room(members, lines + 1);
  if (!room.Start(arguments, error)) return {};
  std::vector<std::int64_t> sent(size_t(lines) + 1, 0);
  std::this_thread::sleep_for(1s);  // the rosters have left
  const std::int64_t start = THistoryRoom::NowNs();
  for (int id = 1; id <= lines; ++id) {
    const std::int64_t due = start + std::int64_t(double(id) / perSecond * 1e9);
    while (THistoryRoom::NowNs() < due) std::this_thread::sleep_for(200us);
    sent[size_t(id)] = room.Send(id % members, id);
  }
  room.WaitLine(lines, lines % members, THistoryRoom::NowNs() + 10'000'000'000LL);
  std::vector<double> latencies;
  for (int id = 1; id <= lines; ++id) {
    for (int k = 0; k < members; ++k) {
      if (k == id % members) continue;
      const std::int64_t at = room.Arrival(k, id);
      if (at == 0) {
        error = "a line did not arrive";
        continue;
      }
      latencies.push_back(Ms(at - sent[size_t(id)]));
    }
  }
  if (!room.StopHost()) error = "kelvane-host did not end with status 0";
  return latencies;
}

qint64 LargestSeq(const QString& path) {
  qint64 seq = 0;
  {
    QSqlDatabase database = QSqlDatabase::addDatabase("QSQLITE", "largest");
    database.setDatabaseName(path);
    database.open();
    QSqlQuery query(database);
    if (query.exec("SELECT max(seq) FROM lines") && query.next()) seq = query.value(0).toLongLong();
  }
  QSqlDatabase::removeDatabase("largest");
  return seq;
}

QString LastText(const QString& path) {
  QString text;
  {
    QSqlDatabase database = QSqlDatabase::addDatabase("QSQLITE", "last");
    database.setDatabaseName(path);
    database.open();
    QSqlQuery query(database);
    if (query.exec("SELECT text FROM lines ORDER BY seq DESC LIMIT 1") && query.next()) {
      text = query.value(0).toString();
    }
  }
  QSqlDatabase::removeDatabase("last");
  return text;
}

// The room at the pace it admits from each of `members` (4 lines a second each, a few
// under it here); the store's lines per second meanwhile, read from the file as it goes.
void Fastest(const TRun& run, const QString& path, std::vector<Row>& rows) {
  const int members = run.smoke ? 5 : 40;
  const double seconds = run.smoke ? 2 : 10;
  const double perMember = 3.5;
  const int lines = int(members * perMember * seconds);
  THistoryRoom room(members, lines + 1);
  std::string error;
  const qint64 before = LargestSeq(path);
  if (!room.Start({"--history", path}, error)) return Check(false, error);
  const std::int64_t start = THistoryRoom::NowNs();
  for (int id = 1; id <= lines; ++id) {
    const std::int64_t due = start + std::int64_t(double(id) / (members * perMember) * 1e9);
    while (THistoryRoom::NowNs() < due) std::this_thread::sleep_for(200us);
    room.Send(id % members, id);
  }
  const double sending = Ms(THistoryRoom::NowNs() - start) / 1000;
  // Within a batch interval and its transaction every line is in the file.
  std::this_thread::sleep_for(500ms);
  const qint64 stored = LargestSeq(path) - before - members;  // the arrivals before
  Check(room.StopHost(), "kelvane-host ended with status 0");
  Check(stored >= lines, "every relayed line stored within 0.5 s of the last");
  rows.push_back(Figure(
      "kelvane-host",
      "stored while the room relays " + std::to_string(int(members * perMember)) + " lines/s",
      "lines/s", double(stored) / sending));
}

// SIGKILL while four members talk: the lines the host had printed (relayed) and the file
// lacks after the kill; their number and how long before the kill the first was said.
void Sigkill(const TRun& run, std::vector<Row>& rows) {
  std::vector<double> lost, spans;
  for (int attempt = 0; attempt < (run.smoke ? 1 : 10); ++attempt) {
    QTemporaryDir folder;
    const QString path = folder.filePath("history.sqlite");
    THistoryRoom room(4, 200);
    std::string error;
    if (!room.Start({"--history", path}, error)) return Check(false, error);
    std::map<int, std::int64_t> sentAt;
    const std::int64_t start = THistoryRoom::NowNs();
    const std::int64_t end = start + 2'000'000'000LL + std::int64_t(attempt) * 23'000'000LL;
    for (int id = 1; THistoryRoom::NowNs() < end && id < 200; ++id) {
      sentAt[id] = room.Send(id % 4, id);
      std::this_thread::sleep_for(75ms);
    }
    const std::int64_t killed = THistoryRoom::NowNs();
    room.KillHost();
    std::set<int> relayed;
    for (const QByteArray& line : room.Host().LogLines()) {
      const qsizetype at = line.indexOf("> L");
      if (at > 0) relayed.insert(line.mid(at + 3).toInt());
    }
    std::set<int> kept;
    {
      QSqlDatabase database = QSqlDatabase::addDatabase("QSQLITE", "killed");
      database.setDatabaseName(path);
      database.open();
      QSqlQuery query(database);
      query.exec("SELECT text FROM lines WHERE kind = 0");
      while (query.next()) kept.insert(query.value(0).toString().mid(1).toInt());
    }
    QSqlDatabase::removeDatabase("killed");
    int missing = 0;
    std::int64_t earliest = killed;
    for (int id : relayed) {
      if (kept.count(id)) continue;
      ++missing;
      earliest = std::min(earliest, sentAt[id]);
    }
    lost.push_back(missing);
    spans.push_back(Ms(killed - earliest));
  }
  const double most = *std::max_element(lost.begin(), lost.end());
  const double longest = *std::max_element(spans.begin(), spans.end());
  rows.push_back(Figure("SIGKILL", "lines lost, most of " + std::to_string(lost.size()) + " kills",
                        "lines", most));
  rows.push_back(Figure("SIGKILL", "lines lost, median", "lines", Percentile(lost, 0.5)));
  rows.push_back(Figure("SIGKILL", "lost lines said at most this long before", "ms", longest,
                        "< 400 ms", longest < 400));
}

// ---- The page, with the history -------------------------------------------------------

// The page's files as a browser fetches them on opening it, one after another over a
// connection each (a browser fetches them side by side, so this is the longer way); false
// when one did not come whole.
bool FetchPage(quint16 port, double& ms) {
  const char* const files[] = {
      "/",         "/style.css", "/app.js",    "/alerts.js", "/connection.js", "/conversation.js",
      "/lines.js", "/people.js", "/search.js", "/icon.svg"};
  const std::int64_t start = THistoryRoom::NowNs();
  for (const char* file : files) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in host{};
    host.sin_family = AF_INET;
    host.sin_port = htons(port);
    host.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&host), sizeof host) != 0) {
      ::close(fd);
      return false;
    }
    const std::string ask = std::string("GET ") + file +
                            " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                            "\r\nConnection: close\r\n\r\n";
    ::send(fd, ask.data(), ask.size(), MSG_NOSIGNAL);
    std::string got;
    char buffer[16384];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) got.append(buffer, size_t(n));
    ::close(fd);
    if (got.rfind("HTTP/1.1 200", 0) != 0) return false;
  }
  ms = Ms(THistoryRoom::NowNs() - start);
  return true;
}

// kelvane-host with the history and the page: how long the page's files take, and how long
// a newcomer's page takes from its connect until the latest events are shown (the last 100
// of the history), for `pages` newcomers one after another.
void PageOpen(const TRun& run, const QString& path, std::vector<Row>& rows) {
  const int pages = run.smoke ? 3 : 30;
  HostProgram host(KELVANE_HOST_EXE);
  const quint16 webPort = FreePort();
  if (!host.Start({"--history", path, "--web", QStringLiteral("127.0.0.1:%1").arg(webPort)})) {
    return Check(false,
                 "kelvane-host with --history and --web started: " + host.Stderr().toStdString());
  }
  double fetched = 0;
  Check(FetchPage(webPort, fetched), "the page's files were served");
  rows.push_back(Figure("page", "its 10 files, one after another", "ms", fetched));
  WebSwarm swarm(webPort, pages, 1, 1);
  std::string error;
  Check(swarm.JoinInTurn(error), error);
  std::vector<double> joins;
  int fewest = 100;
  for (int k = 0; k < swarm.Size(); ++k) {
    joins.push_back(Ms(swarm.JoinNs(k)));
    fewest = std::min(fewest, swarm.ShownOnJoining(k));
  }
  Check(fewest == 100, "every newcomer was shown the latest 100 events on joining");
  for (const double p : {0.5, 0.99}) {
    rows.push_back(Figure(
        "page",
        std::string("joining until the last 100 lines show, ") + (p == 0.5 ? "median" : "p99"),
        "ms", Percentile(joins, p)));
  }
}

bool ReadArguments(int argc, char** argv, TRun& run) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--smoke") == 0) {
      run.smoke = true;
    } else if (std::strcmp(argv[i], "--lines") == 0 && i + 1 < argc) {
      run.lines = std::strtoull(argv[++i], nullptr, 10);
    } else if (std::strcmp(argv[i], "--cache") == 0 && i + 1 < argc) {
      run.cache = QString::fromLocal8Bit(argv[++i]);
    } else if (std::strcmp(argv[i], "--json") == 0 && i + 1 < argc) {
      run.json = argv[++i];
    } else {
      std::fprintf(stderr,
                   "usage: history_bench [--smoke] [--lines N] [--cache FILE] [--json FILE]\n");
      return false;
    }
  }
  if (run.smoke) run.lines = 2000;
  if (run.lines < 1000) run.lines = 1000;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  QCoreApplication application(argc, argv);
  TRun run;
  if (!ReadArguments(argc, argv, run)) return 2;
  std::vector<Row> rows;
  std::vector<std::string> notes;
  QTemporaryDir folder;
  THistoryCorpus corpus(run.lines);

  // All but the last 100,000 lines (a tenth in the smoke run) are made once and kept in the
  // cache; each run appends the rest to a copy, which measures the writes on a full file.
  const quint64 appended = run.smoke ? run.lines / 10 : std::min<quint64>(100000, run.lines / 10);
  const QString cache = run.cache.isEmpty() ? folder.filePath("made.sqlite") : run.cache;
  if (!QFile::exists(cache) || LargestSeq(cache) != qint64(run.lines - appended) ||
      LastText(cache) != corpus.Line(run.lines - appended).text) {
    QFile::remove(cache);
    std::fprintf(stderr, "history_bench: making %llu lines in %s\n",
                 (unsigned long long)(run.lines - appended), qPrintable(cache));
    const double made = Append(cache, corpus, 1, run.lines - appended);
    notes.push_back("the cache was made at " + std::to_string(int(made)) + " lines/s");
  }
  const QString path = folder.filePath("history.sqlite");
  QFile::copy(cache, path);
  const double rate = Append(path, corpus, run.lines - appended + 1, run.lines);
  StoreRows(run, path, corpus, rate, rows, notes);

  std::string error;
  const int members = run.smoke ? 3 : 10;
  const double perSecond = 5, seconds = run.smoke ? 2 : 60;
  const std::vector<double> bare = RelayLatencies({}, members, perSecond, seconds, error);
  const std::vector<double> stored =
      RelayLatencies({"--history", path}, members, perSecond, seconds, error);
  Check(error.empty(), error);
  for (const double p : {0.5, 0.99}) {
    const std::string which = p == 0.5 ? "median" : "p99";
    Row row =
        Figure("relay", "a member's line to the others, " + which, "ms", Percentile(stored, p));
    row.host = "with the store";
    row.against = "without";
    row.againstValue = Percentile(bare, p);
    rows.push_back(row);
  }
  Fastest(run, path, rows);
  PageOpen(run, path, rows);
  Sigkill(run, rows);

  PrintTable(rows, notes);
  if (!run.json.empty()) WriteJson(run.json, rows, notes);
  return failed ? 1 : 0;
}
