#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cctype>

#include "platform/os_error.h"
#include "platform/running_processes.h"

namespace kelmora::platform {
namespace {

bool is_process_id(const char* name) {
  if (*name == '\0') return false;
  for (const char* c = name; *c != '\0'; ++c)
    if (std::isdigit(static_cast<unsigned char>(*c)) == 0) return false;
  return true;
}

// The executable a /proc entry runs; empty when it cannot be read.
std::string process_executable(const std::string& id) {
  const std::string link = "/proc/" + id + "/exe";
  char target[4096];
  const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target) return {};
  return std::string(target, static_cast<std::size_t>(n));
}

}  // namespace

Result<std::size_t> stop_processes_running(const std::filesystem::path& executable) {
  // /proc names a program by its resolved path. Only the folder is resolved:
  // a client file that is itself a link would resolve to whatever it points
  // at, which is not ours to stop, and so matches nothing.
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(executable, ec);
  if (ec) return fail("Failed to list processes", os_error_text(ec));
  std::filesystem::path resolved = std::filesystem::weakly_canonical(absolute.parent_path(), ec);
  if (ec) resolved = absolute.parent_path();
  resolved /= absolute.filename();
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return fail("Failed to list processes", last_os_error_text());
  const pid_t self = ::getpid();
  std::size_t stopped = 0;
  while (const dirent* entry = ::readdir(proc)) {
    if (!is_process_id(entry->d_name)) continue;
    const std::string running = process_executable(entry->d_name);
    if (running.empty() || running != resolved.native()) continue;
    const pid_t id = static_cast<pid_t>(std::stol(entry->d_name));
    if (id != self && ::kill(id, SIGKILL) == 0) ++stopped;
  }
  ::closedir(proc);
  return stopped;
}

}  // namespace kelmora::platform
