#include "platform/detached_process.h"

#include "platform/filesystem.h"
#include "platform/windows_command_line.h"
#include "platform/win32/process_runner.h"

namespace kelmora::platform {

Result<std::uint64_t> spawn_detached(const DetachedLaunch& launch) {
  const std::string program = display_text(launch.program);
  return win32::spawn_detached_command_line(program, windows_command_line(program, launch.args), launch.working_dir,
                                            launch.hide_console);
}

}  // namespace kelmora::platform
