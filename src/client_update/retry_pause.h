#pragma once

#include <chrono>
#include <functional>

namespace kelmora {

// Every pause between attempts (downloads, file swaps) and the wait after
// stopping a client go through here, so that tests can run those paths
// without real waiting.
using PauseFunction = std::function<void(std::chrono::milliseconds)>;

void pause_between_attempts(std::chrono::milliseconds duration);

// Replaces the pause for the whole process; returns the previous one.
PauseFunction replace_pause_function(PauseFunction pause);

}  // namespace kelmora
