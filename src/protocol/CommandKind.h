#pragma once

#include <cstdint>

// The kind of a received message, held in one byte.
enum class TCommandKind : std::uint8_t { ckNone = 0, ckEnter = 1, ckExit = 2, ckMessage = 3 };
static_assert(sizeof(TCommandKind) == 1);
