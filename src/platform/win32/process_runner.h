#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/process.h"

namespace kelmora::platform::win32 {

struct CapturedRun {
  std::uint32_t exit_code = 0;
  std::string out;
  std::string err;
  // Why a bound ended the program, if one did.
  std::optional<std::string> stopped;
};

enum class ErrorStream { Capture, Discard };

// Finds `program` by the launcher's search order (launcher folder, system
// folder, Windows folder, PATH) unless it names a folder itself. Fails with
// the OS error text of a missing file.
Result<std::wstring> find_program(std::string_view program);

// Starts the program without a console window, stdin on the null device,
// stdout (and stderr unless discarded) through pipes drained together, and
// waits for it, within `bounds` when they are set (a program past them is
// terminated). Keeps the first MiB of each stream; output that a program it
// started holds open is read for two seconds after it ends, no longer. Fails
// only when it cannot be started, with the OS error text.
Result<CapturedRun> run_captured(std::string_view program, std::span<const std::string> args, ErrorStream err,
                                 const CommandBounds& bounds = {});

// Starts `program` (found as above) with `command_line` passed verbatim, its
// standard streams on the null device, in its own process group, and lets it
// run on its own: nothing is waited for or kept. Answers its process id.
Result<std::uint64_t> spawn_detached_command_line(std::string_view program, const std::string& command_line,
                                                  const std::optional<std::filesystem::path>& working_dir,
                                                  bool hide_console);

}  // namespace kelmora::platform::win32
