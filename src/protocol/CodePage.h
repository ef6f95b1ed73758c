#pragma once

#include <QByteArray>
#include <QString>
#include <memory>

// The encodings in which the program can read and write 8-bit text.
enum class TEncoding {
  System,    // the character set of the user's locale; UTF-8 where that is C/POSIX/ASCII
  ShiftJis,  // Shift_JIS as Japanese Windows writes it (code page 932)
  EucJp,
  Utf8,
};

// Converts between bytes in one encoding and text. Decoding never fails: a byte that
// cannot be shown becomes U+FFFD and decoding goes on with the next byte. Encoding
// writes "?" for a character the encoding cannot hold. Copies share one converter
// state: use a converter from one thread only.
class TCodePage {
 public:
  explicit TCodePage(TEncoding encoding = TEncoding::System);

  TEncoding Encoding() const { return encoding_; }
  // The menu caption of an encoding: "System", "Shift_JIS", "EUC-JP", "UTF-8".
  static QString Caption(TEncoding encoding);
  // The character set of the user's locale (from the environment, as setlocale(LC_CTYPE,
  // "") reads it), "UTF-8" for the C/POSIX/ASCII locales and when the locale is unusable.
  static QByteArray SystemCharsetName();

  QString Decode(const QByteArray& bytes) const;
  QByteArray Encode(const QString& text) const;

 private:
  struct Converters;
  TEncoding encoding_;
  QByteArray charset_;
  bool utf8_ = false;
  std::shared_ptr<Converters> converters_;
};
