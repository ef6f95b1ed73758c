/*
 * Turns the command line into the host's settings, or into a text to print or a failure.
 * ParseHostArguments parses the options, answers help and version, then hands the same parser,
 * options and settings to four readers in turn, one for each group of options, and stops at the
 * first problem. The IRC, history and web readers fill a local struct and copy it into the
 * settings only when their whole group has passed, while the room reader writes each value as it
 * goes. Files named for passwords and certificates are checked here, before the host starts.
 */
#include "HostArguments.h"

#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>
#include <algorithm>

#include "IrcSettings.h"
#include "WebTls.h"

namespace {

constexpr char kProgram[] = "kelvane-host";
constexpr qsizetype kLongestPassword = 400;  // it travels in one IRC line of 512
constexpr int kMostHistoryDays = 36500;
// The most of the channel's people --irc-listed may ask for: as many as the link knows.
constexpr qsizetype kMostListed = TPeopleLimits().mostKnown;

// Puts the program's name before a problem, so the readers return only the bare text and
// ParseHostArguments adds the name in one place.
QString Failure(const QString& text) {
  return QLatin1String(kProgram) + QLatin1String(": ") + text;
}

// The range is checked before the cast, which would otherwise wrap 65537 to port 1. toUInt takes a
// leading plus sign, so "+80" is refused separately; an empty text fails through ok.
std::optional<quint16> TcpPort(const QString& text) {
  bool ok = false;
  const uint value = text.toUInt(&ok, 10);
  if (!ok || value < 1 || value > 65535 || text.startsWith(QLatin1Char('+'))) return std::nullopt;
  return quint16(value);
}

// Unlike a port, 0 is accepted here and lists nobody; the upper bound is inclusive.
std::optional<qsizetype> ListedCount(const QString& text) {
  bool ok = false;
  const uint value = text.toUInt(&ok, 10);
  if (!ok || value > kMostListed || text.startsWith(QLatin1Char('+'))) return std::nullopt;
  return qsizetype(value);
}

// The name is lowered first, so "UTF-8" and "utf-8" are the same; a name outside the four gives
// nullopt, which the caller turns into its message.
std::optional<TEncoding> EncodingNamed(const QString& name) {
  const QString lower = name.toLower();
  if (lower == QLatin1String("system")) return TEncoding::System;
  if (lower == QLatin1String("shift_jis")) return TEncoding::ShiftJis;
  if (lower == QLatin1String("euc-jp")) return TEncoding::EucJp;
  if (lower == QLatin1String("utf-8")) return TEncoding::Utf8;
  return std::nullopt;
}

// Opens the file only to learn whether it can be read, and closes it again on return, so callers
// open it anew. A directory is tested first to get its own plain message. `what` names the file's
// role in that message.
std::optional<QString> CheckReadable(const QString& path, const char* what) {
  QFile file(path);
  if (QFileInfo(path).isDir()) {
    return QStringLiteral("cannot read the %1 %2: Is a directory").arg(QLatin1String(what), path);
  }
  if (!file.open(QIODevice::ReadOnly)) {
    return QStringLiteral("cannot read the %1 %2: %3")
        .arg(QLatin1String(what), path, file.errorString());
  }
  return std::nullopt;
}

// The password: the file's one line without its line end.
std::optional<QString> ReadPassword(const QString& path, TIrcSettings* irc) {
  if (const std::optional<QString> error = CheckReadable(path, "password file")) return error;
  QFile file(path);
  file.open(QIODevice::ReadOnly);
  // Three bytes more than the longest password leave room for CR LF and one byte beyond: 400 bytes
  // with CR LF make 402 and pass, while a single line of 1000 bytes yields 403 and is found too
  // long without reading the rest.
  QByteArray password = file.read(kLongestPassword + 3);
  if (file.error() != QFileDevice::NoError) {
    return QStringLiteral("cannot read the password file %1: %2").arg(path, file.errorString());
  }
  // LF goes before CR, so "secret\r\n" becomes "secret"; the other way round the CR would stay in
  // the password. One line end at most is cut.
  if (password.endsWith('\n')) password.chop(1);
  if (password.endsWith('\r')) password.chop(1);
  if (password.isEmpty()) return QStringLiteral("the password file %1 is empty").arg(path);
  // A line end still here after the cut lies inside the text or is a second one at its end, so
  // "a\n\n" is refused as well.
  if (password.contains('\n') || password.contains('\r') || password.contains('\0')) {
    return QStringLiteral("the password file %1 holds more than one line").arg(path);
  }
  if (password.size() > kLongestPassword || !file.atEnd()) {
    return QStringLiteral("the password in %1 is longer than %2 bytes")
        .arg(path)
        .arg(kLongestPassword);
  }
  // Set only after every check, so a refused file leaves irc->password as it was.
  irc->password = password;
  return std::nullopt;
}

}  // namespace

QString HostVersionText() {
  return QLatin1String(kProgram) + QLatin1Char(' ') + QLatin1String(KELVANE_VERSION);
}

namespace {

// Every option of the command line, in the order --help lists them.
struct TOptions {
  // With no value name, help and version are plain flags; the options below that have one, such as
  // N or FILE, take a value. parse() does not act on either flag, so ParseHostArguments does.
  QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")},
                          QStringLiteral("Shows these options and ends.")};
  QCommandLineOption version{{QStringLiteral("v"), QStringLiteral("version")},
                             QStringLiteral("Shows the version and ends.")};
  QCommandLineOption port{QStringLiteral("port"),
                          QStringLiteral("The TCP port to listen on (default %1).").arg(kChatPort),
                          QStringLiteral("N")};
  QCommandLineOption encoding{
      QStringLiteral("encoding"),
      QStringLiteral("The code page of the members' texts: system (the default), shift_jis, "
                     "euc-jp or utf-8."),
      QStringLiteral("NAME")};
  QCommandLineOption log{
      QStringLiteral("log"),
      QStringLiteral("Appends every log line to FILE as the window saves its log (CR LF); "
                     "reopened on SIGHUP."),
      QStringLiteral("FILE")};
  QCommandLineOption irc{
      QStringLiteral("irc"),
      QStringLiteral("Joins the room to an IRC channel: irc://HOST[:PORT]/CHANNEL, or "
                     "ircs://... for TLS (CHANNEL without its #)."),
      QStringLiteral("URL")};
  // The default shown comes from a default TIrcSettings, the same value the link keeps when the
  // option is absent, so the help text follows a change of that default.
  QCommandLineOption ircNick{
      QStringLiteral("irc-nick"),
      QStringLiteral("The link's nick on IRC (default %1).").arg(TIrcSettings().nick),
      QStringLiteral("NICK")};
  QCommandLineOption ircPasswordFile{
      QStringLiteral("irc-password-file"),
      QStringLiteral("Reads the IRC server's (or SASL) password from FILE's first line."),
      QStringLiteral("FILE")};
  QCommandLineOption ircCa{
      QStringLiteral("irc-ca"),
      QStringLiteral("Verifies the ircs:// server against the certificates in FILE instead of "
                     "the system's."),
      QStringLiteral("FILE")};
  QCommandLineOption ircListed{
      QStringLiteral("irc-listed"),
      QStringLiteral("Lists at most N of the channel's people in the room, those who spoke "
                     "last first (default %1); the others' lines are relayed all the same.")
          .arg(TPeopleLimits().mostListed),
      QStringLiteral("N")};

  QCommandLineOption history{
      QStringLiteral("history"),
      QStringLiteral("Keeps the room's history in the SQLite file FILE (made when missing), "
                     "for the browser page to show and search."),
      QStringLiteral("FILE")};
  QCommandLineOption historyDays{
      QStringLiteral("history-days"),
      QStringLiteral("Deletes the history's lines older than N days, once a day (default: "
                     "keeps everything)."),
      QStringLiteral("N")};

  QCommandLineOption web{
      QStringLiteral("web"),
      QStringLiteral("Serves the room's page for browsers on PORT (on every address, or on "
                     "ADDR: an IPv4 address or a [bracketed] IPv6 one)."),
      QStringLiteral("[ADDR:]PORT")};
  QCommandLineOption webCert{
      QStringLiteral("web-cert"),
      QStringLiteral("Serves the page over TLS with the certificate (and its chain) in FILE."),
      QStringLiteral("FILE")};
  QCommandLineOption webKey{QStringLiteral("web-key"),
                            QStringLiteral("The private key of --web-cert, unencrypted."),
                            QStringLiteral("FILE")};
  QCommandLineOption webPassphraseFile{
      QStringLiteral("web-passphrase-file"),
      QStringLiteral("Asks for the passphrase in FILE's first line of everybody who joins from "
                     "the page."),
      QStringLiteral("FILE")};

  // A new option must be added to this list too, or the parser rejects it as unknown. The readers
  // later ask the parser about the same TOptions members.
  void AddTo(QCommandLineParser& parser) const {
    parser.addOptions({help, version, port, encoding, log, irc, ircNick, ircPasswordFile, ircCa,
                       ircListed, history, historyDays, web, webCert, webKey, webPassphraseFile});
  }
};

// Qt names the program as it was started; the usage line names it as it is installed.
QString HelpText(const QCommandLineParser& parser) {
  QString text = parser.helpText();
  const QString usage = QStringLiteral("Usage: ");
  // The name runs from the end of "Usage: " to the next space: in "Usage: ./host [options]" it is
  // the six characters from 7 up to 13. A text that does not begin this way, such as a translated
  // one, is left as it is.
  const qsizetype nameEnd = text.indexOf(QLatin1Char(' '), usage.size());
  if (text.startsWith(usage) && nameEnd > 0) {
    text.replace(usage.size(), nameEnd - usage.size(), QLatin1String(kProgram));
  }
  return text;
}

// --port, --encoding, --log: what is wrong with them, if anything.
std::optional<QString> ReadRoomOptions(const QCommandLineParser& parser, const TOptions& options,
                                       THostSettings& settings) {
  // Each setting is touched only when its option was given; otherwise the default in THostSettings
  // stands.
  if (parser.isSet(options.port)) {
    const std::optional<quint16> number = TcpPort(parser.value(options.port));
    if (!number) {
      return QStringLiteral("--port: '%1' is not a TCP port (1 to 65535)")
          .arg(parser.value(options.port));
    }
    settings.port = *number;
  }
  if (parser.isSet(options.encoding)) {
    const std::optional<TEncoding> named = EncodingNamed(parser.value(options.encoding));
    if (!named) {
      return QStringLiteral("--encoding: '%1' is not one of system, shift_jis, euc-jp, utf-8")
          .arg(parser.value(options.encoding));
    }
    settings.encoding = *named;
  }
  if (parser.isSet(options.log)) {
    settings.logFile = parser.value(options.log);
    // THeadlessHost takes an empty logFile to mean no log, so "--log=" would quietly log to no
    // file if it were accepted.
    if (settings.logFile.isEmpty()) return QStringLiteral("--log: no file name");
  }
  return std::nullopt;
}

// --irc and its companions, which need it.
std::optional<QString> ReadIrcOptions(const QCommandLineParser& parser, const TOptions& options,
                                      THostSettings& settings) {
  // A companion without --irc is an error rather than ignored, so that nobody believes a link is
  // set up. The message uses the option's own name, as in "--irc-nick needs --irc".
  for (const QCommandLineOption* companion :
       {&options.ircNick, &options.ircPasswordFile, &options.ircCa, &options.ircListed}) {
    if (parser.isSet(*companion) && !parser.isSet(options.irc)) {
      return QStringLiteral("--%1 needs --irc").arg(companion->names().first());
    }
  }
  // settings.irc stays unset, and THeadlessHost then makes no link.
  if (!parser.isSet(options.irc)) return std::nullopt;
  TIrcSettings link;
  // The URL is read before the companions because it fills link.target, whose tls flag decides
  // below whether --irc-ca is allowed.
  if (const std::optional<QString> error = ParseIrcUrl(parser.value(options.irc), link.target))
    return QStringLiteral("--irc: ") + *error;
  // The nick is taken as typed here; CheckIrcSettings judges it at the end, together with the
  // default one.
  if (parser.isSet(options.ircNick)) link.nick = parser.value(options.ircNick);
  if (parser.isSet(options.ircListed)) {
    const std::optional<qsizetype> listed = ListedCount(parser.value(options.ircListed));
    if (!listed) {
      return QStringLiteral("--irc-listed: '%1' is not a number from 0 to %2")
          .arg(parser.value(options.ircListed))
          .arg(kMostListed);
    }
    link.limits.people.mostListed = *listed;
  }
  if (parser.isSet(options.ircPasswordFile)) {
    if (std::optional<QString> problem = ReadPassword(parser.value(options.ircPasswordFile), &link))
      return problem;
  }
  if (parser.isSet(options.ircCa)) {
    if (!link.target.tls) return QStringLiteral("--irc-ca needs an ircs:// URL");
    link.caFile = parser.value(options.ircCa);
    if (std::optional<QString> problem = CheckReadable(link.caFile, "CA file")) return problem;
  }
  // The nick, TLS where ircs:// asks for it, and the CA file's certificates.
  if (std::optional<QString> problem = CheckIrcSettings(link)) return problem;
  settings.irc = link;
  return std::nullopt;
}

// --history and --history-days, which needs it. The file is opened when the host starts.
std::optional<QString> ReadHistoryOptions(const QCommandLineParser& parser, const TOptions& options,
                                          THostSettings& settings) {
  // Checked before the return below, which would otherwise drop a lone --history-days without a
  // word.
  if (parser.isSet(options.historyDays) && !parser.isSet(options.history)) {
    return QStringLiteral("--history-days needs --history");
  }
  if (!parser.isSet(options.history)) return std::nullopt;
  THistorySettings history;
  history.path = parser.value(options.history);
  if (history.path.isEmpty()) return QStringLiteral("--history: no file name");
  if (parser.isSet(options.historyDays)) {
    const QString text = parser.value(options.historyDays);
    bool ok = false;
    // A text that is no number leaves ok false. 0 is refused as well, so keeping everything is
    // asked for by leaving the option out, which leaves keepDays at its default.
    history.keepDays = text.toInt(&ok, 10);
    if (!ok || history.keepDays < 1 || history.keepDays > kMostHistoryDays ||
        text.startsWith(QLatin1Char('+'))) {
      return QStringLiteral("--history-days: '%1' is not a number of days (1 to %2)")
          .arg(text)
          .arg(kMostHistoryDays);
    }
  }
  settings.history = history;
  return std::nullopt;
}

// "[ADDR:]PORT": the port alone (every address), after an IPv4 address or "localhost", or
// after a bracketed IPv6 address.
bool ReadWebAddress(const QString& text, TWebSettings& web) {
  QString address;
  QString port = text;
  if (text.startsWith(QLatin1Char('['))) {
    const qsizetype close = text.indexOf(QLatin1String("]:"));
    if (close < 0) return false;
    address = text.mid(1, close - 1);
    port = text.mid(close + 2);
    if (!address.contains(QLatin1Char(':'))) return false;
  } else if (const qsizetype colon = text.lastIndexOf(QLatin1Char(':')); colon >= 0) {
    address = text.left(colon);
    port = text.mid(colon + 1);
    // Without brackets the end of the address cannot be told: "::1:80" could be an address with a
    // port or an address alone.
    if (address.contains(QLatin1Char(':'))) return false;  // IPv6 goes in brackets
  }
  const std::optional<quint16> number = TcpPort(port);
  if (!number) return false;
  web.port = *number;
  // Both "8080" and ":8080" end here, and web.address keeps its default.
  if (address.isEmpty()) return true;
  // setAddress reads numeric addresses and looks up no names, so this one name is translated to
  // the IPv4 loopback address; any other host name makes the function return false.
  if (address == QLatin1String("localhost")) address = QStringLiteral("127.0.0.1");
  return web.address.setAddress(address);
}

// The passphrase: the file's first line without its line end, in UTF-8.
std::optional<QString> ReadPassphrase(const QString& path, TWebSettings& web) {
  constexpr qsizetype kLongest = 1024;
  if (const std::optional<QString> error = CheckReadable(path, "passphrase file")) return error;
  QFile file(path);
  file.open(QIODevice::ReadOnly);
  // Reads the first line only, so later lines may hold anything, unlike in the password file. The
  // limit leaves room for CR LF after 1024 bytes, and a longer line still shows as more than
  // kLongest once its end is cut.
  QByteArray line = file.readLine(kLongest + 3);
  if (line.endsWith('\n')) line.chop(1);
  if (line.endsWith('\r')) line.chop(1);
  if (line.isEmpty()) return QStringLiteral("the passphrase file %1 is empty").arg(path);
  if (line.size() > kLongest || line.contains('\0')) {
    return QStringLiteral("the passphrase in %1 is longer than %2 bytes").arg(path).arg(kLongest);
  }
  web.passphrase = QString::fromUtf8(line);
  // fromUtf8 replaces invalid bytes instead of failing, so converting back shows them: a byte FF
  // becomes U+FFFD, which returns as EF BF BD and differs from the line.
  if (web.passphrase.toUtf8() != line) {
    return QStringLiteral("the passphrase in %1 is not UTF-8").arg(path);
  }
  return std::nullopt;
}

// --web and its companions, which need it.
std::optional<QString> ReadWebOptions(const QCommandLineParser& parser, const TOptions& options,
                                      THostSettings& settings) {
  // As with --irc, a companion alone is an error, so a certificate or passphrase is never given
  // without a page to use it.
  for (const QCommandLineOption* companion :
       {&options.webCert, &options.webKey, &options.webPassphraseFile}) {
    if (parser.isSet(*companion) && !parser.isSet(options.web)) {
      return QStringLiteral("--%1 needs --web").arg(companion->names().first());
    }
  }
  if (!parser.isSet(options.web)) return std::nullopt;
  TWebSettings web;
  if (!ReadWebAddress(parser.value(options.web), web)) {
    return QStringLiteral(
               "--web: '%1' is not [ADDR:]PORT (a TCP port from 1 to 65535, alone or after an "
               "IPv4 address or a [bracketed] IPv6 one)")
        .arg(parser.value(options.web));
  }
  // The two differ only when exactly one is given, and the message then names the missing one;
  // with both or neither, reading goes on.
  if (parser.isSet(options.webCert) != parser.isSet(options.webKey)) {
    return parser.isSet(options.webCert) ? QStringLiteral("--web-cert needs --web-key")
                                         : QStringLiteral("--web-key needs --web-cert");
  }
  // Without a certificate web.tls keeps its default. ReadWebTls gets both files at once, and its
  // problem is passed on unchanged.
  if (parser.isSet(options.webCert)) {
    TWebTls tls;
    if (std::optional<QString> problem =
            ReadWebTls(parser.value(options.webCert), parser.value(options.webKey), tls))
      return problem;
    web.tls = tls;
  }
  if (parser.isSet(options.webPassphraseFile)) {
    if (std::optional<QString> problem =
            ReadPassphrase(parser.value(options.webPassphraseFile), web))
      return problem;
  }
  // Reached only when address, TLS files and passphrase have all passed; setting it is what makes
  // THeadlessHost serve the page.
  settings.web = web;
  return std::nullopt;
}

}  // namespace

THostArguments ParseHostArguments(const QStringList& arguments) {
  THostArguments result;
  // Marks the shared result as failed and returns a copy, so a caller can write `return
  // fail(...)`. Settings read before the problem stay in it, so the outcome must be looked at
  // before the settings are used.
  auto fail = [&result](const QString& text) {
    result.outcome = THostArguments::Outcome::Fail;
    result.text = Failure(text);
    return result;
  };

  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral(
      "Hosts a Kelvane chat without a window: members join it on its TCP port as they join\n"
      "a window in host mode; its log goes to standard output (and to --log)."));
  const TOptions options;
  options.AddTo(parser);

  // The first element is the program's name and not an argument; an empty list has none to
  // replace.
  QStringList given = arguments;
  if (!given.isEmpty()) given[0] = QLatin1String(kProgram);  // "Usage: kelvane-host ..."
  // parse() only reports an unknown option or a missing value, whereas Qt's process() would print
  // the error and end the program itself.
  if (!parser.parse(given)) return fail(parser.errorText());
  // Answered before any value is checked, so "--help --port 0" prints the help and does not
  // complain about the port. When both flags are given, help wins.
  if (parser.isSet(options.help) || parser.isSet(options.version)) {
    result.outcome = THostArguments::Outcome::Print;
    result.text = parser.isSet(options.help) ? HelpText(parser) : HostVersionText() + u'\n';
    return result;
  }
  if (!parser.positionalArguments().isEmpty()) {
    return fail(QStringLiteral("unexpected argument '%1' (every setting is an option; see --help)")
                    .arg(parser.positionalArguments().first()));
  }
  // The readers share one signature, which lets a single loop call them. Their order decides which
  // problem is reported when there are several: with a bad --port and a bad --web, the port's.
  for (const auto read : {ReadRoomOptions, ReadIrcOptions, ReadHistoryOptions, ReadWebOptions}) {
    if (const std::optional<QString> problem = read(parser, options, result.settings))
      return fail(*problem);
  }
  // No problem was found, so the outcome is still the one THostArguments starts with.
  return result;
}
