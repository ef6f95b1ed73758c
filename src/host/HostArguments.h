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
//   --history FILE             the room's history, an SQLite file
//   --history-days N           1 to 36500: lines older than N days are deleted
//   --web [ADDR:]PORT          the browser page's port (every address, or one IPv4
//                              address, "localhost" or a [bracketed] IPv6 one)
//   --web-cert FILE            TLS for the page: its certificate (and chain), PEM
//   --web-key FILE             and its private key, unencrypted PEM
//   --web-passphrase-file FILE what the page asks of everybody who joins
//   --help, --version
// The --irc-... options need --irc, and --irc-ca an ircs:// URL; the --web-... options
// need --web, and --web-cert and --web-key each other; --history-days needs --history. The
// password, CA, certificate, key and passphrase files are read here; the log file and the
// history are opened when the host starts.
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
