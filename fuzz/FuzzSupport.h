#pragma once

// What both fuzz targets share: stopping with a finding, turning the event loop until
// a condition holds, and an independent model of how received bytes are taken apart.

#include <QByteArray>
#include <functional>

class IResolver;

// Reports a broken property and aborts, so that libFuzzer keeps the input.
[[noreturn]] void Violation(const char* what, const QByteArray& detail = {});
inline void Check(bool holds, const char* what, const QByteArray& detail = {}) {
  if (!holds) Violation(what, detail);
}

// Runs the event loop (deferred deletions included) until condition holds; a
// condition that does not hold within a few seconds is a finding (a hang).
void SpinUntil(const std::function<bool()>& condition, const QByteArray& what);

// Brings the loopback interface up when it is down (in a fresh network namespace).
void BringLoopbackUp();

// What a target does once before its first input: headless, loopback up, the
// application object.
void StartFuzzTarget(int* argc, char*** argv);

// A resolver that answers at once that an address has no name, so that no input waits
// on a name server.
IResolver& NoNames();

// Everything that has arrived on fd so far, without waiting.
QByteArray TakeAvailable(int fd);

// No byte 0x00..0x1F other than TAB, and no 0x7F.
bool FreeOfControlBytes(const QByteArray& bytes);

// The model of one received text: kind word ("Enter", "Exit", "Message" or empty for
// none) and payload with every control byte made a space.
struct ModelCommand {
  QByteArray word;
  QByteArray payload;
};
ModelCommand ModelSplit(const QByteArray& text);

// The three forms that may travel on the wire, each with a payload free of control bytes.
bool IsWireMessage(const QByteArray& message);
