#pragma once

#include <QString>
#include <QStringList>

#include "HostSettings.h"

// kelvane-host's command line, through QCommandLineParser:
//   --port N                   1 to 65535 (default kChatPort)
//   --encoding NAME            system, shift_jis, euc-jp or utf-8, letter case ignored
//   --log FILE                 the saved log, appended to
//   --irc URL                  irc://HOST[:PORT]/CHANNEL or ircs://...; CHANNEL without its
//                              "#" or as "%23..."; ports 6667 and 6697 by default
//   --irc-nick NICK            default "kelvane"
//   --irc-password-file FILE   the password's only source (a URL with one is refused)
//   --irc-ca FILE              certificates for ircs://
//   --irc-listed N             the most of the channel's people in the room's list
//   --help, --version
// The --irc-... options need --irc, and --irc-ca an ircs:// URL. The password and CA
// files are read here; the log file is opened when the host starts.
struct THostArguments {
  enum class Outcome {
    Run,    // settings hold what to run with
    Print,  // print `text` on standard output and end with status 0 (--help, --version)
    Fail,   // print `text` (one line, "kelvane-host: ...") on standard error, status 2
  };
  Outcome outcome = Outcome::Run;
  THostSettings settings;
  QString text;
};

// arguments as QCoreApplication::arguments() gives them (the program first). Reads files,
// never throws.
THostArguments ParseHostArguments(const QStringList& arguments);

// What --version prints: "kelvane-host " and the version.
QString HostVersionText();
