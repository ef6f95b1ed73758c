#pragma once

#include <QByteArray>
#include <QList>
#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

#include "HostSide.h"
#include "RawPeer.h"
#include "RecordingWindow.h"

// A listening host on a free port with a recording window, and plain-socket members
// that join it; or the members' side of a host that exists (the real window's). What
// reaches the application's error box is in window.failures (of an owned host). For
// tests, fuzz targets and the benchmark alike: what does not go as expected throws
// std::runtime_error (a test then fails with its text).
class Hub {
 public:
  explicit Hub(const TSocketOptions& options = {});
  // Members for host, which listens on port and keeps names.
  Hub(THostSide& host, TNameList& names, quint16 port);

  // Connects a plain socket (from `fromAddress` when given, to `toAddress` instead of
  // 127.0.0.1 when given, after `prepare` has set it up) and waits until the host has
  // accepted it.
  RawPeer Join(const std::function<void(int fd)>& prepare = {}, const char* fromAddress = nullptr,
               const char* toAddress = nullptr);
  // Joins, reads the roster, announces `name` and reads its echo; each of `others`
  // reads the announcement too.
  RawPeer Announce(const QByteArray& name, std::initializer_list<RawPeer*> others = {},
                   const std::function<void(int fd)>& prepare = {},
                   const char* fromAddress = nullptr);

  // Announces the members in turn; every earlier member reads each newcomer's echo.
  std::vector<RawPeer> Gather(std::initializer_list<QByteArray> members);

  // How many lines of the recording window's log equal line (an owned host only).
  int LogCount(const QByteArray& line) const;
  // How many of them begin with prefix (an owned host only).
  int LogCountStartingWith(const QByteArray& prefix) const;
  // The captions of the host's name list, in order.
  QList<QByteArray> Names() const;

  RecordingWindow window;
  quint16 port = 0;

 private:
  std::unique_ptr<TNameList> ownNames_;
  std::unique_ptr<THostSide> ownHost_;

 public:
  TNameList& names;
  THostSide& host;
};

// "Information: <name>さんが退室しました。", as the log holds it.
QByteArray LeftLine(const QByteArray& name);
// Counts the occurrences of needle in haystack (not overlapping).
int CountOf(const QByteArray& haystack, const QByteArray& needle);
