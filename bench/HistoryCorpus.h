#pragma once

#include <QString>
#include <QStringList>
#include <random>
#include <vector>

#include "HistoryLine.h"

// A year of a room's conversation for the history benchmark, the same every run: lines in
// English (words drawn with Zipf's law from a list ordered by frequency), in Japanese
// (words and particles without spaces) and in Chinese, from 30 names, with arrivals,
// departures and actions between them.
class THistoryCorpus {
 public:
  // `lines` lines from seq 1, spread over a year that ends now.
  explicit THistoryCorpus(quint64 lines);

  // Line `seq` (from 1); the same line for the same seq.
  THistoryLine Line(quint64 seq);
  quint64 Size() const { return lines_; }
  qint64 FirstUtcMs() const { return firstUtcMs_; }
  qint64 UtcMsOf(quint64 seq) const;

  // Words of each kind for the searches, by how often they are said.
  static const QStringList& EnglishWords();  // most frequent first
  static const QStringList& JapaneseWords();
  // Words said a few times in a million lines.
  static const QStringList& RareEnglishWords();
  static const QStringList& RareJapaneseWords();
  static const QStringList& ChineseWords();
  static const QStringList& Names();

 private:
  QString English(std::mt19937_64& random) const;
  QString Japanese(std::mt19937_64& random) const;
  QString Chinese(std::mt19937_64& random) const;
  // An index below `count`, small ones far more often (Zipf, s = 1).
  size_t Zipf(std::mt19937_64& random, size_t count) const;

  quint64 lines_;
  qint64 firstUtcMs_;
  qint64 spacingMs_;
  std::vector<double> zipf_;  // the cumulative weights of ranks 1..n for the largest list
};
