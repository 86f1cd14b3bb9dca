/*
 * Sends waits through one replaceable function, shared by the process and guarded by a mutex.
 */
#include "client_update/retry_pause.h"

#include <mutex>
#include <thread>

namespace kelmora {
namespace {

std::mutex& pause_mutex() {
  static std::mutex mutex;
  return mutex;
}

PauseFunction& current_pause() {
  static PauseFunction pause = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  return pause;
}

}  // namespace

void pause_between_attempts(std::chrono::milliseconds duration) {
  PauseFunction pause;
  {
    std::lock_guard lock(pause_mutex());
    // Copied so that the wait runs unlocked; a sleeping thread would otherwise block other pauses
    // and any replacement.
    pause = current_pause();
  }
  pause(duration);
}

PauseFunction replace_pause_function(PauseFunction pause) {
  std::lock_guard lock(pause_mutex());
  std::swap(pause, current_pause());
  return pause;
}

}  // namespace kelmora
