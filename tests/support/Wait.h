#pragma once

#include <chrono>
#include <functional>

// Spins the event loop until condition holds or the deadline passes; returns whether
// it holds. Never a bare sleep.
bool WaitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds deadline = std::chrono::seconds(5));

// Spins the event loop for the given time (for checking that something does NOT happen).
void SpinFor(std::chrono::milliseconds duration);
