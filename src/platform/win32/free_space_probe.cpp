#include "platform/free_space_probe.h"

#include "platform/powershell_scripts.h"
#include "platform/win32/process_runner.h"

namespace kelmora::platform {

Result<std::uint64_t> available_disk_space(const std::filesystem::path& existing) {
  // PowerShell's error output carries nothing the messages use: it is discarded.
  auto run = win32::run_captured(kPowerShellProgram, powershell_command_arguments(free_space_script(existing)),
                                 win32::ErrorStream::Discard);
  if (!run) return fail("Falha ao verificar espaco livre em disco", run.error());
  return free_space_from_query(ExitStatus::exited(run->exit_code), run->out);
}

}  // namespace kelmora::platform
