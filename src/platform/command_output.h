#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// How a finished program's outcome becomes one line of text. Shared by every
// platform's run_hidden_command, so the wording is the same everywhere.
namespace kelmora::platform {

struct ExitStatus {
  enum class Kind { Exited, Signaled };
  Kind kind = Kind::Exited;
  // The exit code (a 32-bit value on Windows), or the signal number.
  std::uint32_t code = 0;

  static ExitStatus exited(std::uint32_t code) { return {Kind::Exited, code}; }
  static ExitStatus signaled(std::uint32_t signal) { return {Kind::Signaled, signal}; }
  bool success() const { return kind == Kind::Exited && code == 0; }
};

// "exit code: 5", "exit code: 0xc0000005" (high bit set), "signal: 9".
std::string exit_status_text(ExitStatus status);

// The error of a failed program: its trimmed stderr and stdout (in that order,
// empty ones left out) joined by " | ", or "Command failed with status ..."
// when both are empty.
std::string command_failure_text(std::string_view stderr_bytes, std::string_view stdout_bytes, ExitStatus status);

// Appends what a program printed to `sink`, keeping the first MiB only: error
// texts need the start, and a runaway program must not fill memory.
void keep_output(std::string& sink, std::string_view bytes);

// `text` (valid UTF-8) without Unicode white space at either end.
std::string_view trim_unicode_whitespace(std::string_view text);

}  // namespace kelmora::platform
