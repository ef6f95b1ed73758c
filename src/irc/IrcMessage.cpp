/*
 * Turns one raw IRC line into prefix, command and parameters, and builds lines to send. Reading
 * moves a single position through the bytes: SkipSpaces and Word push it past tags, prefix,
 * command and then the parameters, so these steps must keep their order. Building checks the parts
 * and gives an empty result rather than altering them.
 */
#include "IrcMessage.h"

#include <algorithm>

namespace {

constexpr qsizetype kMostParams = 15;

bool IsLetters(const QByteArray& word) {
  for (char c : word) {
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
  }
  return !word.isEmpty();
}

bool IsThreeDigits(const QByteArray& word) {
  return word.size() == 3 &&
         std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Skips spaces from pos; returns the new position.
qsizetype SkipSpaces(const QByteArray& line, qsizetype pos) {
  while (pos < line.size() && line[pos] == ' ') ++pos;
  return pos;
}

// The word from pos up to the next space (or the end); pos moves past it.
QByteArray Word(const QByteArray& line, qsizetype& pos) {
  // At the end of the line indexOf finds nothing, so the word comes out empty; ParseIrcLine relies
  // on this to reject a line without a command.
  const qsizetype end = line.indexOf(' ', pos);
  const qsizetype stop = end < 0 ? line.size() : end;
  QByteArray word = line.mid(pos, stop - pos);
  pos = stop;
  return word;
}

bool Sendable(const QByteArray& part) {
  return !part.contains('\r') && !part.contains('\n') && !part.contains('\0');
}

}  // namespace

QByteArray TIrcMessage::Nick() const {
  const qsizetype bang = prefix.indexOf('!');
  const qsizetype at = prefix.indexOf('@');
  qsizetype end = prefix.size();
  if (bang >= 0)
    end = bang;
  else if (at >= 0)
    end = at;
  return prefix.left(end);
}

bool TIrcMessage::IsNumeric() const {
  return IsThreeDigits(command);
}

std::optional<TIrcMessage> ParseIrcLine(const QByteArray& raw) {
  QByteArray line = raw;
  while (line.endsWith('\n') || line.endsWith('\r')) line.chop(1);
  TIrcMessage message;
  qsizetype pos = SkipSpaces(line, 0);
  if (pos < line.size() && line[pos] == '@') {
    Word(line, pos);  // the tags: nothing here uses them
    pos = SkipSpaces(line, pos);
  }
  if (pos < line.size() && line[pos] == ':') {
    ++pos;
    message.prefix = Word(line, pos);
    pos = SkipSpaces(line, pos);
  }
  message.command = Word(line, pos).toUpper();
  if (!IsLetters(message.command) && !IsThreeDigits(message.command)) return std::nullopt;
  while (true) {
    pos = SkipSpaces(line, pos);
    if (pos >= line.size()) break;
    // After fourteen words the fifteenth parameter takes the rest of the line, spaces included,
    // even without a ':'. "PRIVMSG #a :hi all" gives "#a" and "hi all"; a bare ':' at the end
    // gives an empty parameter.
    if (line[pos] == ':' || message.params.size() == kMostParams - 1) {
      if (line[pos] == ':') ++pos;
      message.params.append(line.mid(pos));
      break;
    }
    message.params.append(Word(line, pos));
  }
  return message;
}

QByteArray FormIrcLine(const QByteArray& command, const QList<QByteArray>& middle,
                       const std::optional<QByteArray>& trailing) {
  if (command.isEmpty() || !Sendable(command) || command.contains(' ')) return {};
  QByteArray line = command;
  for (const QByteArray& param : middle) {
    // An empty parameter would vanish between the spaces, and a leading ':' would make the
    // receiver read the rest of the line as the trailing one.
    if (param.isEmpty() || !Sendable(param) || param.contains(' ') || param.startsWith(':')) {
      return {};
    }
    line += ' ' + param;
  }
  if (trailing) {
    if (!Sendable(*trailing)) return {};
    line += " :" + *trailing;
  }
  line += "\r\n";
  // Measured with CR LF already added, so 510 bytes remain for the rest; a longer line is refused,
  // not cut.
  if (line.size() > kIrcLineLimit) return {};
  return line;
}
