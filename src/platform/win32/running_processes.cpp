#include "platform/running_processes.h"

#include "platform/powershell_scripts.h"
#include "platform/process.h"

namespace kelmora::platform {

Result<void> stop_processes_running(const std::filesystem::path& executable) {
  // The script stops the matches and then waits 900 ms itself.
  return run_hidden_command(kPowerShellProgram, powershell_command_arguments(stop_processes_script(executable)));
}

}  // namespace kelmora::platform
