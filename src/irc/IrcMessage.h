#pragma once

#include <QByteArray>
#include <QList>
#include <optional>

// One IRC message (RFC 1459 / 2812), as bytes. On the wire it is one of
//   COMMAND params...
//   :prefix COMMAND params...
//   @tags :prefix COMMAND params...      (IRCv3 message tags, skipped here)
// where the last parameter may be a "trailing" one, after " :", holding spaces. A line
// ends with CR LF (a bare LF is taken too) and is at most 512 bytes with it.
struct TIrcMessage {
  QByteArray prefix;   // without its ':'; empty when the server sent none
  QByteArray command;  // upper case; a numeric reply keeps its three digits
  QList<QByteArray> params;

  // The parameter at index, or empty when there are fewer.
  QByteArray Param(qsizetype index) const {
    return index < params.size() ? params[index] : QByteArray();
  }
  // The nick of the prefix ("nick!user@host" -> "nick"); the whole prefix for a server.
  QByteArray Nick() const;
  bool IsNumeric() const;
};

// Reads one received line (without its CR LF, or with it: both are accepted). Returns
// nothing for a line with no command (empty, only tags or a prefix) or a command that is
// neither letters nor three digits. Never reads beyond the bytes given, whatever they
// hold: NUL bytes and other garbage make a message without harm or no message at all.
// At most 15 parameters are kept, as RFC 2812 allows; the rest join the last one.
std::optional<TIrcMessage> ParseIrcLine(const QByteArray& line);

// Forms one line to send, CR LF included: the command, the middle parameters, then the
// trailing one (written after " :" when given). Returns empty when the line could not be
// sent as given: a CR, LF or NUL in any part, a space or a leading ':' in a middle
// parameter, an empty command, or more than 512 bytes with CR LF.
QByteArray FormIrcLine(const QByteArray& command, const QList<QByteArray>& middle = {},
                       const std::optional<QByteArray>& trailing = std::nullopt);

// The longest IRC line, CR LF included.
constexpr qsizetype kIrcLineLimit = 512;
