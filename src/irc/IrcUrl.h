#pragma once

#include <QString>
#include <optional>

// Where the link goes: irc://HOST[:PORT]/CHANNEL (plain, 6667 by default) or
// ircs://HOST[:PORT]/CHANNEL (TLS, 6697 by default). CHANNEL is written without its "#"
// as IRC addresses have it ("room"), or with it escaped ("%23room"); "#room" after the
// host (a fragment to a URL parser) is taken too.
struct TIrcTarget {
  QString host;
  quint16 port = 0;
  bool tls = false;
  QString channel;  // with its '#' (or the '&' of a local channel)

  // "irc.example.net:6697" ("[::1]:6667" for an IPv6 address).
  QString HostAndPort() const;
};

// Reads url into target; or, when it is not one, the line that says what is wrong ("the
// IRC address ... has no channel", for example), target left as it was.
std::optional<QString> ParseIrcUrl(const QString& url, TIrcTarget& target);
