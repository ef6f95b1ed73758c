/*
 * Translates between the browser page's history interface and the history store. Each request goes
 * to the store with a callback, which turns the stored lines or hits into the page's types and
 * passes them on with an error text that is empty on success. All requests share one receiver
 * object, which ties pending answers to the adapter's lifetime.
 */
#include "StoredHistory.h"

#include "HistoryStore.h"

namespace {

const QString kFailed = QStringLiteral("the history cannot be read now");

TWebLine PageLine(const THistoryLine& line) {
  TWebLine page;
  page.seq = line.seq;
  page.utcMs = line.utcMs;
  // The casts below go by number, so a change that shifts one of these four values on one side
  // only stops the build instead of mislabelling lines.
  static_assert(quint8(THistoryKind::Departure) == quint8(TWebLineKind::Departure) &&
                quint8(THistoryKind::Action) == quint8(TWebLineKind::Action) &&
                quint8(THistorySource::Browser) == quint8(TWebSource::Browser) &&
                quint8(THistorySource::Irc) == quint8(TWebSource::Irc));
  // The kinds and sources are the same lists in the same order on both sides.
  page.kind = TWebLineKind(quint8(line.kind));
  page.source = TWebSource(quint8(line.source));
  page.name = line.name;
  page.text = line.text;
  return page;
}

void Answer(const IWebHistory::Lines& done, const THistoryLines& read) {
  QList<TWebLine> lines;
  lines.reserve(read.lines.size());
  for (const THistoryLine& line : read.lines) lines.append(PageLine(line));
  // A failed read still calls done, with whatever lines it brought, so the caller is not left
  // waiting.
  done(lines, read.failed ? kFailed : QString());
}

}  // namespace

TStoredHistory::TStoredHistory(THistoryStore& store) : store_(store) {}

void TStoredHistory::Before(quint64 beforeSeq, int limit, Lines done) {
  // The lambda holds its own copy of done and not the adapter, since the answer comes after this
  // call has returned.
  store_.Before(beforeSeq, limit, &receiver_,
                [done](const THistoryLines& read) { Answer(done, read); });
}

void TStoredHistory::Range(quint64 afterSeq, quint64 untilSeq, int limit, Lines done) {
  store_.Range(afterSeq, untilSeq, limit, &receiver_,
               [done](const THistoryLines& read) { Answer(done, read); });
}

void TStoredHistory::Search(const TWebQuery& query, Found done) {
  THistoryQuery asked;
  asked.words = query.text;
  asked.name = query.name;
  asked.fromUtcMs = query.fromUtcMs;
  asked.untilUtcMs = query.untilUtcMs;
  asked.beforeSeq = query.beforeSeq;
  asked.limit = query.limit;
  store_.Search(asked, &receiver_, [done](const THistoryHits& hits) {
    QList<TWebFound> found;
    found.reserve(hits.hits.size());
    for (const THistoryHit& hit : hits.hits) {
      TWebFound one{PageLine(hit.line), {}};
      // Spans are copied unchanged as start and length, in the order the store gives them.
      for (const THistorySpan& span : hit.spans) one.spans.append({span.start, span.length});
      found.append(one);
    }
    done(found, hits.failed ? kFailed : QString());
  });
}
