#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "HostSettings.h"

class IWebHistory;
class TAppendedLog;
class TConsolePort;
class THistoryRecorder;
class THistoryStore;
class TStoredHistory;
class TIrcBridge;
class THostSide;
class TNameList;
class TWebBridge;

// kelvane-host's room: the chat's host side (the same one the window hosts with) behind
// the console's port, with the --log file, the IRC link and the browser page when they are
// asked for.
class THeadlessHost {
 public:
  // history (may be null, outlives the host): what the browser page reads of older lines,
  // in place of the --history store's.
  explicit THeadlessHost(const THostSettings& settings, IWebHistory* history = nullptr);
  // Stops, if it has not.
  ~THeadlessHost();
  THeadlessHost(const THeadlessHost&) = delete;
  THeadlessHost& operator=(const THeadlessHost&) = delete;

  // Opens the log file and the history (the room's numbering goes on after its largest
  // seq), listens, serves the page, then starts the IRC link. The line for standard error
  // when the log, the history, the listening or the page's port fails (the program then
  // ends with status 2).
  std::optional<QString> Start();
  // The log file opened anew at its path (after a rotation moved it); the line for
  // standard error when it cannot be (the old file then stays in use).
  std::optional<QString> ReopenLog();
  // Ends as the window's exit does: every member's connection closes, unannounced, after
  // what is still queued for it has left (for at most the drain limit); the IRC link says
  // QUIT (waiting for it at most as long); every browser page is closed, unannounced; the
  // history writes what still waits. Later calls do nothing.
  void Stop();

  THostSide& Room() { return *room_; }
  // The browser page's side, while it serves the page.
  const TWebBridge* Web() const { return web_.get(); }
  const THostSettings& Settings() const { return settings_; }
  // The room's history once started with --history; null otherwise.
  THistoryStore* History() { return history_.get(); }

  // Runs from the event loop (never inside the room's handlers) when the host cannot go
  // on (its log cannot be written), with the line for standard error.
  std::function<void(const QString& line)> onFailure;

 private:
  THostSettings settings_;
  TCodePage peers_;
  std::unique_ptr<TAppendedLog> log_;
  std::unique_ptr<TConsolePort> console_;
  std::unique_ptr<TNameList> names_;
  std::unique_ptr<THostSide> room_;
  std::unique_ptr<TIrcBridge> link_;
  std::unique_ptr<THistoryStore> history_;
  std::unique_ptr<THistoryRecorder> recorder_;
  std::unique_ptr<TStoredHistory> storedHistory_;  // the store as the page reads it
  IWebHistory* pageHistory_;                       // what the page reads: given, or the store
  std::unique_ptr<TWebBridge> web_;
};
