#pragma once

#include <QtGlobal>

// The TCP port of the chat: where a host listens and its members connect. Every program
// of the project uses it; only tests and the headless host's --port choose another.
inline constexpr quint16 kChatPort = 5100;
