#include "client_update/client_stop.h"

#include "environment/launcher_log.h"
#include "platform/running_processes.h"

namespace kelmora {

void stop_running_client(const std::filesystem::path& executable) {
  if (auto stopped = platform::stop_processes_running(executable); !stopped)
    log_failure("failed to close running client before update", stopped.error());
}

}  // namespace kelmora
