#pragma once

#include <QString>
#include <optional>

#include "ChatPort.h"
#include "CodePage.h"
#include "HistorySettings.h"
#include "IrcSettings.h"
#include "WebSettings.h"

// What kelvane-host runs with.
struct THostSettings {
  quint16 port = kChatPort;                 // --port
  TEncoding encoding = TEncoding::System;   // --encoding: the members' code page
  QString logFile;                          // --log; empty: no file
  std::optional<TIrcSettings> irc;          // --irc and its companions
  std::optional<THistorySettings> history;  // --history and --history-days
  std::optional<TWebSettings> web;          // --web and its companions
};
