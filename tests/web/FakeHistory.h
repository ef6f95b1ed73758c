#pragma once

#include <QCoreApplication>
#include <QList>
#include <QTimer>
#include <algorithm>

#include "WebHistory.h"

// A history of the test's own: lines kept in a list, every answer given later from the event
// loop, as a store's would be; it counts what it was asked.
class TFakeHistory : public IWebHistory {
 public:
  // A line said by name at utcMs (by default a second per seq from a day in 2023).
  void Add(quint64 seq, const QString& name, const QString& text, qint64 utcMs = 0) {
    TWebLine line;
    line.seq = seq;
    line.utcMs = utcMs ? utcMs : 1700000000000 + qint64(seq) * 1000;
    line.name = name;
    line.text = text;
    lines.append(line);
  }
  void Before(quint64 beforeSeq, int limit, Lines done) override {
    ++asked;
    QList<TWebLine> found;
    for (const TWebLine& line : lines) {
      if (line.seq < beforeSeq) found.append(line);
    }
    Later([=] { done(found.mid(std::max<qsizetype>(0, found.size() - limit)), {}); });
  }
  void Range(quint64 afterSeq, quint64 untilSeq, int limit, Lines done) override {
    ++asked;
    QList<TWebLine> found;
    for (const TWebLine& line : lines) {
      if (line.seq > afterSeq && line.seq < untilSeq && found.size() < limit) found.append(line);
    }
    Later([=] { done(found, {}); });
  }
  void Search(const TWebQuery& query, Found done) override {
    ++asked;
    QList<TWebFound> found;
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
      const qsizetype at = line->text.indexOf(query.text);
      if (at < 0 || (!query.name.isEmpty() && line->name != query.name)) continue;
      if (query.beforeSeq && line->seq >= query.beforeSeq) continue;
      found.append({*line, {{int(at), int(query.text.size())}}});
    }
    Later([=] { done(found.mid(0, query.limit), {}); });
  }
  QList<TWebLine> lines;
  int asked = 0;

 private:
  template <typename Body>
  static void Later(Body body) {
    QTimer::singleShot(5, QCoreApplication::instance(), body);
  }
};
