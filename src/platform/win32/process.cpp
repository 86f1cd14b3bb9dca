/*
 * Runs a program to its end without a window and captures both output streams through
 * run_captured. One function reduces the run to success or an error text, the other hands back
 * status and output.
 */
#include "platform/process.h"

#include "platform/command_output.h"
#include "platform/filesystem.h"
#include "platform/win32/process_runner.h"

namespace kelmora::platform {

Result<void> run_hidden_command(std::string_view program, std::span<const std::string> args) {
  auto run = win32::run_captured(program, args, win32::ErrorStream::Capture);
  if (!run) return fail("Failed to execute command", run.error());
  // Any unsuccessful exit becomes a failure whose text draws on both streams and the status.
  const auto status = ExitStatus::exited(run->exit_code);
  if (status.success()) return {};
  return fail(command_failure_text(run->err, run->out, status));
}

Result<CommandRun> run_hidden_command_output(std::string_view program, std::span<const std::string> args,
                                             const CommandBounds& bounds) {
  auto run = win32::run_captured(program, args, win32::ErrorStream::Capture, bounds);
  if (!run) return fail("Failed to execute command", run.error());
  // Checked before the exit code is used, which for a stopped program is not its own. An
  // unsuccessful exit without a stop is still returned as a CommandRun.
  if (run->stopped) return fail(std::move(*run->stopped));
  return CommandRun{ExitStatus::exited(run->exit_code), std::move(run->out), std::move(run->err)};
}

// Arguments travel as UTF-8 and are widened with the whole command line.
std::string path_argument(const std::filesystem::path& path) { return display_text(path); }

}  // namespace kelmora::platform
