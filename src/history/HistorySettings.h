#pragma once

#include <QString>
#include <QtGlobal>
#include <chrono>

// The figures of the history store. The program uses the defaults; tests shorten them.
struct THistoryLimits {
  // Lines handed to the store wait at most this long for the transaction that writes them
  // (all that waits goes in one transaction): what a SIGKILL can take with it, and one
  // commit per interval at most, whatever the room's pace.
  std::chrono::milliseconds batchInterval{200};
  // Past this many lines one transaction ends and the next follows at once, so that a
  // backlog (after the store could not be written) is written in steps.
  int linesPerTransaction = 2000;
  // What may wait while the store cannot be written: about 80 minutes of a busy room (ten
  // lines a second, about what a member can be sent), or a few hundred of the longest
  // lines a member can send (64 KiB). Past either, the oldest waiting line is dropped, and
  // the drops are counted and told.
  qsizetype waitingLines = 50000;
  qsizetype waitingBytes = qsizetype(32) << 20;
  // A failed write (full disk, read-only file, locked database) is tried again after
  // this; a locked database is waited for `busyTimeout` at each try.
  std::chrono::milliseconds retryInterval{1000};
  std::chrono::milliseconds busyTimeout{1000};
  // How often lines older than the kept days are deleted, and how many per transaction,
  // so that the lines of the room never wait behind a long deletion.
  std::chrono::milliseconds retentionInterval{std::chrono::hours(24)};
  int retentionChunk = 1000;
  // How long stopping may go on writing what still waits.
  std::chrono::milliseconds stopFlushLimit{3000};
  // Reads waiting for the reading thread; a read beyond them fails at once, so that
  // many pages that search at once cannot queue the store without end.
  int waitingReads = 64;
  // The most lines one read returns, and the most hits of one search.
  int mostLines = 1000;
  int mostHits = 200;
  // The longest search: characters and words beyond these are not looked at.
  int longestQuery = 256;
  int mostWords = 16;
};

struct THistorySettings {
  QString path;  // the SQLite file, made when it is missing
  // Lines older than this many days are deleted (at start-up and then once a
  // retentionInterval); 0 keeps everything.
  int keepDays = 0;
  THistoryLimits limits;
};
