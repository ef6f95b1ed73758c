/*
 * Reads an IRC address into host, port, TLS flag and channel, and writes host and port back as
 * text. QUrl does the splitting; the channel is then brought to a form with its leading '#' or '&'
 * before ChannelProblem tests it. The parts gather in a local target that is copied to the
 * caller's only after the last check, so a failure changes nothing there.
 */
#include "IrcUrl.h"

#include <QUrl>

namespace {

// RFC 2812's channel names: no NUL, BEL, CR, LF, space, comma or colon; at most 50.
QString ChannelProblem(const QString& channel) {
  // The size includes the leading '#' or '&': "#a" is the shortest name that passes.
  if (channel.size() < 2) return QStringLiteral("has no channel");
  if (channel.size() > 50) return QStringLiteral("has a channel name longer than 50 characters");
  for (QChar c : channel) {
    if (c.unicode() < 0x20 || c == u' ' || c == u',' || c == u':' || c.unicode() == 0x7F) {
      return QStringLiteral("has a channel name with a space, comma, colon or control character");
    }
  }
  return {};
}

}  // namespace

QString TIrcTarget::HostAndPort() const {
  // QUrl::host() gives an IPv6 address without its brackets. They are put back here, or the port
  // would read as one more group of the address.
  const QString shown = host.contains(u':') ? u'[' + host + u']' : host;
  return shown + u':' + QString::number(port);
}

std::optional<QString> ParseIrcUrl(const QString& text, TIrcTarget& target) {
  const QString quoted = u'"' + text + u'"';
  const QUrl url(text, QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  if (!url.isValid() || (scheme != u"irc" && scheme != u"ircs")) {
    return QStringLiteral(
               "the IRC address %1 is not irc://HOST[:PORT]/CHANNEL or ircs://HOST[:PORT]/CHANNEL")
        .arg(quoted);
  }
  TIrcTarget read;
  read.tls = scheme == u"ircs";
  read.host = url.host();
  if (read.host.isEmpty()) return QStringLiteral("the IRC address %1 has no host").arg(quoted);
  if (!url.userInfo().isEmpty()) {
    // Not repeated: what it holds may be a secret.
    return QStringLiteral(
        "the IRC address holds a user or password; give the password in a file instead");
  }
  if (url.hasQuery())
    return QStringLiteral("the IRC address %1 has a query, which the link does not take")
        .arg(quoted);
  // The default applies only when the address names no port; an explicit ":0" comes back as 0 and
  // is refused below.
  const int port = url.port(read.tls ? 6697 : 6667);
  if (port <= 0 || port > 65535)
    return QStringLiteral("the IRC address %1 has no valid port").arg(quoted);
  read.port = quint16(port);
  // Decoding comes before the tests, so "%23room" is seen as "#room" and an escaped space is still
  // caught by ChannelProblem.
  QString path = url.path(QUrl::FullyDecoded);
  if (path.startsWith(u'/')) path.remove(0, 1);
  if (path.isEmpty() && url.hasFragment()) path = u'#' + url.fragment(QUrl::FullyDecoded);
  if (path.contains(u'/'))
    return QStringLiteral("the IRC address %1 has more than one channel or a path").arg(quoted);
  if (!path.isEmpty() && path[0] != u'#' && path[0] != u'&') path.prepend(u'#');
  const QString problem = ChannelProblem(path);
  // ChannelProblem returns the end of this sentence. Both arguments go in with one call, so a "%2"
  // inside the address is not taken for a place to fill.
  if (!problem.isEmpty()) return QStringLiteral("the IRC address %1 %2").arg(quoted, problem);
  read.channel = path;
  target = read;
  return std::nullopt;
}
