#include "platform/process.h"

#include "platform/command_output.h"
#include "platform/filesystem.h"
#include "platform/win32/process_runner.h"

namespace kelmora::platform {

Result<void> run_hidden_command(std::string_view program, std::span<const std::string> args) {
  auto run = win32::run_captured(program, args, win32::ErrorStream::Capture);
  if (!run) return fail("Failed to execute command", run.error());
  const auto status = ExitStatus::exited(run->exit_code);
  if (status.success()) return {};
  return fail(command_failure_text(run->err, run->out, status));
}

// Arguments travel as UTF-8 and are widened with the whole command line.
std::string path_argument(const std::filesystem::path& path) { return display_text(path); }

}  // namespace kelmora::platform
