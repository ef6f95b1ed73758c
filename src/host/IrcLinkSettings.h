#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <optional>

// Where and how the room is joined to an IRC channel, as the command line gave it (see
// HostArguments.h), checked and with the password read. Plain data for the link.
struct TIrcLinkSettings {
  static constexpr quint16 kPlainPort = 6667;
  static constexpr quint16 kTlsPort = 6697;
  static constexpr char kDefaultNick[] = "kelvane";

  bool tls = false;   // ircs://: TLS with the server's certificate verified
  QByteArray server;  // host name or address, as in the URL
  quint16 port = kPlainPort;
  QByteArray channel;  // with its "#" (the URL writes it without, or as "%23")
  QByteArray nick = kDefaultNick;
  // The server or SASL password from --irc-password-file, without its line end. Never
  // printed or logged.
  std::optional<QByteArray> password;
  QString caFile;  // --irc-ca: the certificates to verify against; empty: the system's
};
