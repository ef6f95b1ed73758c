#include "HostArguments.h"

#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>
#include <algorithm>

namespace {

constexpr char kProgram[] = "kelvane-host";
constexpr int kLongestNick = 30;             // what IRC servers commonly allow, at most
constexpr int kLongestChannel = 50;          // with its "#", as RFC 2812 has it
constexpr qsizetype kLongestPassword = 400;  // it travels in one IRC line of 512

QString Failure(const QString& text) {
  return QLatin1String(kProgram) + QLatin1String(": ") + text;
}

std::optional<quint16> TcpPort(const QString& text) {
  bool ok = false;
  const uint value = text.toUInt(&ok, 10);
  if (!ok || value < 1 || value > 65535 || text.startsWith(QLatin1Char('+'))) return std::nullopt;
  return quint16(value);
}

std::optional<TEncoding> EncodingNamed(const QString& name) {
  const QString lower = name.toLower();
  if (lower == QLatin1String("system")) return TEncoding::System;
  if (lower == QLatin1String("shift_jis")) return TEncoding::ShiftJis;
  if (lower == QLatin1String("euc-jp")) return TEncoding::EucJp;
  if (lower == QLatin1String("utf-8")) return TEncoding::Utf8;
  return std::nullopt;
}

bool IsNickSpecial(char c) {
  return QByteArrayView("[]\\`_^{|}").contains(c);
}

bool IsLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// RFC 2812: a letter or special first, then letters, digits, specials and "-".
bool IsNick(const QByteArray& nick) {
  if (nick.isEmpty() || nick.size() > kLongestNick) return false;
  if (!IsLetter(nick[0]) && !IsNickSpecial(nick[0])) return false;
  return std::all_of(nick.begin() + 1, nick.end(), [](char c) {
    return IsLetter(c) || IsDigit(c) || IsNickSpecial(c) || c == '-';
  });
}

bool IsHostName(const QByteArray& host) {
  return !host.isEmpty() && std::all_of(host.begin(), host.end(), [](char c) {
    return IsLetter(c) || IsDigit(c) || c == '.' || c == '-' || c == '_';
  });
}

bool IsIpv6(const QByteArray& address) {
  return address.contains(':') && std::all_of(address.begin(), address.end(), [](char c) {
           return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' ||
                  c == '.';
         });
}

// The channel's bytes as RFC 2812 allows them: no NUL, BEL, CR, LF, space, comma or colon.
bool IsChannel(const QByteArray& channel) {
  if (channel.size() < 2 || channel.size() > kLongestChannel) return false;
  return std::none_of(channel.begin(), channel.end(), [](char c) {
    return c == '\0' || c == '\a' || c == '\r' || c == '\n' || c == ' ' || c == ',' || c == ':';
  });
}

// irc://HOST[:PORT]/CHANNEL or ircs://...; the error text, or nothing when it is one.
std::optional<QString> ParseIrcUrl(const QString& url, TIrcLinkSettings* irc) {
  const QString shape =
      QStringLiteral("--irc: '%1' is not irc://HOST[:PORT]/CHANNEL or ircs://HOST[:PORT]/CHANNEL");
  const QByteArray bytes = url.toUtf8();
  const qsizetype schemeEnd = bytes.indexOf("://");
  if (schemeEnd < 0) return shape.arg(url);
  const QByteArray scheme = bytes.left(schemeEnd).toLower();
  if (scheme != "irc" && scheme != "ircs") return shape.arg(url);
  irc->tls = scheme == "ircs";
  const QByteArray rest = bytes.mid(schemeEnd + 3);
  const qsizetype slash = rest.indexOf('/');
  const QByteArray authority = slash < 0 ? rest : rest.left(slash);
  // Nothing on the command line is secret: a URL with a user or password is refused, and
  // not repeated.
  if (authority.contains('@')) {
    return QStringLiteral(
        "--irc: a user or password does not belong in the URL; the password goes in "
        "--irc-password-file");
  }
  if (slash < 0) return shape.arg(url);
  QByteArray host = authority;
  QByteArray port;
  bool portGiven = false;
  if (authority.startsWith('[')) {  // [IPv6]:PORT
    const qsizetype close = authority.indexOf(']');
    if (close < 0) return shape.arg(url);
    host = authority.mid(1, close - 1);
    const QByteArray after = authority.mid(close + 1);
    if (!after.isEmpty() && !after.startsWith(':')) return shape.arg(url);
    portGiven = !after.isEmpty();
    port = after.mid(1);
    if (!IsIpv6(host)) return shape.arg(url);
  } else {
    const qsizetype colon = authority.indexOf(':');
    if (colon >= 0) {
      portGiven = true;
      host = authority.left(colon);
      port = authority.mid(colon + 1);
    }
    if (!IsHostName(host)) return shape.arg(url);
  }
  irc->server = host;
  irc->port = irc->tls ? TIrcLinkSettings::kTlsPort : TIrcLinkSettings::kPlainPort;
  if (portGiven) {
    const std::optional<quint16> number = TcpPort(QString::fromUtf8(port));
    if (!number) {
      return QStringLiteral("--irc: '%1' is not a TCP port (1 to 65535)")
          .arg(QString::fromUtf8(port));
    }
    irc->port = *number;
  }
  QByteArray channel = QByteArray::fromPercentEncoding(rest.mid(slash + 1));
  if (!channel.startsWith('#')) channel.prepend('#');
  if (!IsChannel(channel)) {
    return QStringLiteral(
               "--irc: '%1' is not a channel name (1 to %2 characters, without spaces, commas "
               "or colons)")
        .arg(QString::fromUtf8(channel))
        .arg(kLongestChannel - 1);
  }
  irc->channel = channel;
  return std::nullopt;
}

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
std::optional<QString> ReadPassword(const QString& path, TIrcLinkSettings* irc) {
  if (const std::optional<QString> error = CheckReadable(path, "password file")) return error;
  QFile file(path);
  file.open(QIODevice::ReadOnly);
  QByteArray password = file.read(kLongestPassword + 3);
  if (file.error() != QFileDevice::NoError) {
    return QStringLiteral("cannot read the password file %1: %2").arg(path, file.errorString());
  }
  if (password.endsWith('\n')) password.chop(1);
  if (password.endsWith('\r')) password.chop(1);
  if (password.isEmpty()) return QStringLiteral("the password file %1 is empty").arg(path);
  if (password.contains('\n') || password.contains('\r') || password.contains('\0')) {
    return QStringLiteral("the password file %1 holds more than one line").arg(path);
  }
  if (password.size() > kLongestPassword || !file.atEnd()) {
    return QStringLiteral("the password in %1 is longer than %2 bytes")
        .arg(path)
        .arg(kLongestPassword);
  }
  irc->password = password;
  return std::nullopt;
}

}  // namespace

QString HostVersionText() {
  return QLatin1String(kProgram) + QLatin1Char(' ') + QLatin1String(KELVANE_VERSION);
}

THostArguments ParseHostArguments(const QStringList& arguments) {
  THostArguments result;
  auto fail = [&result](const QString& text) {
    result.outcome = THostArguments::Outcome::Fail;
    result.text = Failure(text);
    return result;
  };

  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral(
      "Hosts a Kelvane chat without a window: members join it on its TCP port as they join\n"
      "a window in host mode; its log goes to standard output (and to --log)."));
  const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                QStringLiteral("Shows these options and ends."));
  const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                   QStringLiteral("Shows the version and ends."));
  const QCommandLineOption port(
      QStringLiteral("port"),
      QStringLiteral("The TCP port to listen on (default %1).").arg(kChatPort),
      QStringLiteral("N"));
  const QCommandLineOption encoding(
      QStringLiteral("encoding"),
      QStringLiteral("The code page of the members' texts: system (the default), shift_jis, "
                     "euc-jp or utf-8."),
      QStringLiteral("NAME"));
  const QCommandLineOption log(
      QStringLiteral("log"),
      QStringLiteral("Appends every log line to FILE as the window saves its log (CR LF); "
                     "reopened on SIGHUP."),
      QStringLiteral("FILE"));
  const QCommandLineOption irc(
      QStringLiteral("irc"),
      QStringLiteral("Joins the room to an IRC channel: irc://HOST[:PORT]/CHANNEL, or "
                     "ircs://... for TLS (CHANNEL without its #)."),
      QStringLiteral("URL"));
  const QCommandLineOption ircNick(QStringLiteral("irc-nick"),
                                   QStringLiteral("The link's nick on IRC (default %1).")
                                       .arg(QLatin1String(TIrcLinkSettings::kDefaultNick)),
                                   QStringLiteral("NICK"));
  const QCommandLineOption ircPasswordFile(
      QStringLiteral("irc-password-file"),
      QStringLiteral("Reads the IRC server's (or SASL) password from FILE's first line."),
      QStringLiteral("FILE"));
  const QCommandLineOption ircCa(
      QStringLiteral("irc-ca"),
      QStringLiteral("Verifies the ircs:// server against the certificates in FILE instead of "
                     "the system's."),
      QStringLiteral("FILE"));
  parser.addOptions({help, version, port, encoding, log, irc, ircNick, ircPasswordFile, ircCa});

  QStringList given = arguments;
  if (!given.isEmpty()) given[0] = QLatin1String(kProgram);  // "Usage: kelvane-host ..."
  if (!parser.parse(given)) return fail(parser.errorText());
  if (parser.isSet(help)) {
    result.outcome = THostArguments::Outcome::Print;
    // Qt names the program as it was started; the usage line names it as it is installed.
    result.text = parser.helpText();
    const QString usage = QStringLiteral("Usage: ");
    const qsizetype nameEnd = result.text.indexOf(QLatin1Char(' '), usage.size());
    if (result.text.startsWith(usage) && nameEnd > 0) {
      result.text.replace(usage.size(), nameEnd - usage.size(), QLatin1String(kProgram));
    }
    return result;
  }
  if (parser.isSet(version)) {
    result.outcome = THostArguments::Outcome::Print;
    result.text = HostVersionText() + QLatin1Char('\n');
    return result;
  }
  if (!parser.positionalArguments().isEmpty()) {
    return fail(QStringLiteral("unexpected argument '%1' (every setting is an option; see --help)")
                    .arg(parser.positionalArguments().first()));
  }

  THostSettings& settings = result.settings;
  if (parser.isSet(port)) {
    const std::optional<quint16> number = TcpPort(parser.value(port));
    if (!number) {
      return fail(
          QStringLiteral("--port: '%1' is not a TCP port (1 to 65535)").arg(parser.value(port)));
    }
    settings.port = *number;
  }
  if (parser.isSet(encoding)) {
    const std::optional<TEncoding> named = EncodingNamed(parser.value(encoding));
    if (!named) {
      return fail(QStringLiteral("--encoding: '%1' is not one of system, shift_jis, euc-jp, utf-8")
                      .arg(parser.value(encoding)));
    }
    settings.encoding = *named;
  }
  if (parser.isSet(log)) {
    settings.logFile = parser.value(log);
    if (settings.logFile.isEmpty()) return fail(QStringLiteral("--log: no file name"));
  }

  for (const QCommandLineOption* companion : {&ircNick, &ircPasswordFile, &ircCa}) {
    if (parser.isSet(*companion) && !parser.isSet(irc)) {
      return fail(QStringLiteral("--%1 needs --irc").arg(companion->names().first()));
    }
  }
  if (parser.isSet(irc)) {
    TIrcLinkSettings link;
    if (const std::optional<QString> error = ParseIrcUrl(parser.value(irc), &link)) {
      return fail(*error);
    }
    if (parser.isSet(ircNick)) {
      link.nick = parser.value(ircNick).toUtf8();
      if (!IsNick(link.nick)) {
        return fail(
            QStringLiteral("--irc-nick: '%1' is not an IRC nick (a letter or one of []\\`_^{|} "
                           "first, then letters, digits, those or -, at most %2)")
                .arg(parser.value(ircNick))
                .arg(kLongestNick));
      }
    }
    if (parser.isSet(ircPasswordFile)) {
      if (const std::optional<QString> error = ReadPassword(parser.value(ircPasswordFile), &link)) {
        return fail(*error);
      }
    }
    if (parser.isSet(ircCa)) {
      if (!link.tls) return fail(QStringLiteral("--irc-ca needs an ircs:// URL"));
      link.caFile = parser.value(ircCa);
      if (const std::optional<QString> error = CheckReadable(link.caFile, "CA file")) {
        return fail(*error);
      }
    }
    settings.irc = link;
  }
  return result;
}
