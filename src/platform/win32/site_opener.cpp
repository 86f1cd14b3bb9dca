#include "platform/site_opener.h"

#include "platform/site_command_line.h"
#include "platform/win32/process_runner.h"

namespace kelmora::platform {

Result<void> open_with_default_handler(std::string_view url) {
  // The command line is cmd's own text, escaped as a whole; it is passed on
  // verbatim rather than re-quoted argument by argument.
  auto pid = win32::spawn_detached_command_line("cmd.exe", open_site_command_line(url), std::nullopt, true);
  if (!pid) return Failure(std::move(pid.error()));
  return {};
}

}  // namespace kelmora::platform
