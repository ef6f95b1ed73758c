#pragma once

#include <QByteArray>
#include <QList>
#include <functional>
#include <initializer_list>

#include "HostSide.h"
#include "RawPeer.h"
#include "RecordingWindow.h"
#include "UnhandledException.h"

// A listening host on a free port with a recording window, and plain-socket members
// that join it. Records what reaches the application's error box while it lives.
class Hub {
 public:
  explicit Hub(const TSocketOptions& options);
  ~Hub();

  // Connects a plain socket (from `fromAddress` when given, after `prepare` has set it
  // up) and waits until the host has accepted it.
  RawPeer Join(const std::function<void(int fd)>& prepare = {}, const char* fromAddress = nullptr);
  // Joins, reads the roster, announces `name` and reads its echo; each of `others`
  // reads the announcement too.
  RawPeer Announce(const QByteArray& name, std::initializer_list<RawPeer*> others = {},
                   const std::function<void(int fd)>& prepare = {},
                   const char* fromAddress = nullptr);

  // How many log lines equal line.
  int LogCount(const QByteArray& line) const;
  // How many log lines begin with prefix.
  int LogCountStartingWith(const QByteArray& prefix) const;
  // The captions of the host's name list, in order.
  QList<QByteArray> Names() const;

  RecordingWindow window;
  TNameList names;
  quint16 port;
  THostSide host;
  // Messages shown by the application's error box.
  QList<QByteArray> asyncErrors;

 private:
  UnhandledExceptionHandler previous_;
};

// "Information: <name>さんが退室しました。", as the log holds it.
QByteArray LeftLine(const QByteArray& name);
// Counts the occurrences of needle in haystack (not overlapping).
int CountOf(const QByteArray& haystack, const QByteArray& needle);
