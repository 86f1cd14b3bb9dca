#include "platform/process.h"

#include "platform/win32/command_line.h"
#include "platform/win32/process_runner.h"

namespace kelmora::platform {

Result<void> run_hidden_command(std::string_view program, std::span<const std::string> args) {
  auto run = win32::run_captured(program, args, win32::ErrorStream::Capture);
  if (!run) return fail("Failed to execute command", run.error());
  if (run->exit_code == 0) return {};
  return fail(win32::command_failure_text(run->err, run->out, run->exit_code));
}

}  // namespace kelmora::platform
