#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/command_output.h"

namespace kelmora::platform {

// Runs a program found by the platform's search order, without a console
// window, stdin on the null device, stdout and stderr captured and drained
// together; waits for it with no time limit. Exit code 0 is success; any other
// outcome is one line built from what the program printed.
Result<void> run_hidden_command(std::string_view program, std::span<const std::string> args);

// How a program ended and what it printed (the start of each stream).
struct CommandRun {
  ExitStatus status;
  std::string out;
  std::string err;
};

// What ends a program that would otherwise run on: the program is killed and
// the run fails with the bound's text.
struct CommandBounds {
  // Zero: none. Otherwise "Command timed out after N s".
  std::chrono::seconds time_limit{0};
  // Asked several times a second while the program runs; a text stops it.
  std::function<std::optional<std::string>()> check;
};

// Runs like run_hidden_command but hands back the outcome, whatever the exit
// code. Fails when the program cannot be started ("Failed to execute command:
// " + system error) or when a bound stopped it.
Result<CommandRun> run_hidden_command_output(std::string_view program, std::span<const std::string> args,
                                             const CommandBounds& bounds);

// The text of a run that hit its time limit.
std::string command_timeout_text(std::chrono::seconds limit);

// A path as one program argument: its bytes on POSIX, UTF-8 on Windows.
std::string path_argument(const std::filesystem::path& path);

}  // namespace kelmora::platform
