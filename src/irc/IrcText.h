#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// What a channel's text is made of, and what of it reaches a room: the bytes decoded as
// IRC clients do, formatting codes removed, CTCP (the \x01-framed requests and ACTION)
// recognised. Pure functions.

// UTF-8 when the whole line is valid UTF-8, otherwise Latin-1 (every byte one character),
// decided per line.
QString DecodeIrcText(const QByteArray& bytes);

// The text without mIRC formatting: bold 0x02, colour 0x03 with up to two digits of
// foreground and an optional comma and up to two digits of background, hex colour 0x04
// with up to six hex digits and an optional ",RRGGBB", monospace 0x11, reset 0x0F, reverse
// 0x16, italic 0x1D, strikethrough 0x1E, underline 0x1F. Then the rule for text from
// outside (OutsideText::Clean): every other control character (TAB aside), the C1 controls,
// the separators and the invisible format characters become spaces, so that one IRC line
// is one line and nothing in it hides or turns around the text.
QString StripIrcFormatting(const QString& text);

// A CTCP message: "\x01COMMAND argument\x01" (the closing \x01 may be missing, as some
// clients send it). The command in upper case.
struct TCtcp {
  QString command;
  QString argument;
};
// The CTCP inside text, or nothing when text is not one.
std::optional<TCtcp> ParseCtcp(const QString& text);
// "\x01COMMAND argument\x01" (without the space when argument is empty).
QString FormCtcp(const QString& command, const QString& argument = {});
