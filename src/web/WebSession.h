#pragma once

#include <QHash>
#include <QString>
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>

#include "RateLimit.h"

class TWebConnection;

// A browser person in the room: listed under `participant` from its arrival until it
// leaves, whether or not a page is connected for it at the moment (a dropped page may come
// back within the grace period). Its lines wait here for their turn in its allowance.
struct TWebSession {
  using Clock = std::chrono::steady_clock;

  struct TWaitingLine {
    QString id;
    QString text;
    bool action = false;
  };

  TWebSession(int lineBurst, double linesPerSecond) : lines(lineBurst, linesPerSecond) {}

  QString token;  // what a returning page shows to be this person again
  QString name;
  quint64 participant = 0;
  std::uint32_t source = 0;  // the address it arrived from (AddressKey)
  Clock::time_point admitted;
  TWebConnection* connection = nullptr;      // the page connected for it, if any
  std::optional<Clock::time_point> dropped;  // since when no page is connected for it
  bool leaving = false;                      // leaves once its waiting lines are out

  TRateLimit lines;
  std::deque<TWaitingLine> waiting;
  // The ids of its lines already taken, with their seq (the latest few hundred), so that a
  // line resent after an unclear drop is taken once.
  QHash<QString, quint64> taken;
  std::deque<QString> takenOrder;

  void Took(const QString& id, quint64 seq) {
    taken.insert(id, seq);
    takenOrder.push_back(id);
    if (takenOrder.size() > 256) {
      taken.remove(takenOrder.front());
      takenOrder.pop_front();
    }
  }
  bool Waits(const QString& id) const {
    for (const TWaitingLine& line : waiting) {
      if (line.id == id) return true;
    }
    return false;
  }
};
