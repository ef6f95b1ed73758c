#pragma once

#include <QByteArray>
#include <ostream>

// Failures show byte strings as quoted text with escapes.
inline void PrintTo(const QByteArray& bytes, std::ostream* out) {
  *out << '"';
  for (char c : bytes) {
    const auto value = static_cast<unsigned char>(c);
    if (value >= 0x20 && value < 0x7F && c != '"' && c != '\\') {
      *out << c;
    } else {
      static const char digits[] = "0123456789abcdef";
      *out << "\\x" << digits[value >> 4] << digits[value & 15];
    }
  }
  *out << '"';
}

#include "WireMessage.h"

// A received command prints as its kind and its payload.
inline void PrintTo(const TCommand& command, std::ostream* out) {
  static const char* const kinds[] = {"ckNone", "ckEnter", "ckExit", "ckMessage"};
  *out << "{" << kinds[int(command.kind) & 3] << ", ";
  PrintTo(command.payload, out);
  *out << "}";
}
