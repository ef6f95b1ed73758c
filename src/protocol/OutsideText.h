#pragma once

#include <QByteArray>
#include <QString>

// The one rule for text that enters the room from outside (a member's bytes, an IRC
// channel, a browser): wherever it is shown, logged or relayed it stays one line, and
// nothing in it hides or reorders the text around it. Each of these characters becomes
// one space:
//   - the C0 controls but TAB (CR and LF among them), and DEL;
//   - the C1 controls (U+0080 to U+009F, NEL and CSI among them);
//   - the line and paragraph separators U+2028 and U+2029;
//   - the bidirectional marks, embeddings, overrides and isolates (U+061C, U+200E,
//     U+200F, U+202A to U+202E, U+2066 to U+2069), which can turn a name around;
//   - the invisible characters that can make two names look alike (U+200B, U+2060 to
//     U+2064, U+206A to U+206F, U+FEFF, U+FFF9 to U+FFFB).
// Joiners (U+200C, U+200D) stay: scripts and emoji need them.
namespace OutsideText {

// Whether the rule turns code point c into a space.
bool IsHidden(char32_t c);
// Unicode text with each such character one space.
QString Clean(QString text);
// Whether text holds any such character (a name that must be refused rather than mended).
bool HasHidden(const QString& text);
// Bytes in the room's code page (ASCII-compatible: Shift_JIS, EUC-JP, UTF-8): the rule for
// each byte below 0x80, which is a character of its own in every one of them; the other
// bytes are parts of characters of the code page and stay as they are.
QByteArray CleanBytes(QByteArray bytes);

}  // namespace OutsideText
