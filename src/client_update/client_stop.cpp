#include "client_update/client_stop.h"

#include <chrono>

#include "client_update/retry_pause.h"
#include "environment/launcher_log.h"
#include "platform/running_processes.h"

namespace kelmora {

void stop_running_client(const std::filesystem::path& executable) {
  auto stopped = platform::stop_processes_running(executable);
  if (!stopped) {
    log_failure("failed to close running client before update", stopped.error());
    return;
  }
  // The pause lets a stopped client's files go; with nothing stopped there
  // is nothing to wait for.
  if (*stopped > 0) pause_between_attempts(std::chrono::milliseconds(900));
}

}  // namespace kelmora
