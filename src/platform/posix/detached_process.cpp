#include "platform/detached_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "platform/os_error.h"

extern char** environ;

namespace kelmora::platform {
namespace {

// One record sent back by the two children through the status pipe.
struct Report {
  enum Kind : int { ProcessId = 0, StartError = 1 };
  int kind;
  long value;
};

void send(int fd, Report report) {
  // Records are far below PIPE_BUF, so each write is whole.
  while (write(fd, &report, sizeof report) < 0 && errno == EINTR) {
  }
}

bool is_executable_file(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// execvp's search, done before forking so the children only make
// async-signal-safe calls.
Result<std::string> find_program(const std::filesystem::path& program) {
  const std::string name = program.string();
  if (name.empty()) return fail(os_error_text(ENOENT));
  if (name.find('/') != std::string::npos) return name;
  const char* env_path = std::getenv("PATH");
  const std::string_view search = env_path != nullptr ? env_path : "/bin:/usr/bin";
  std::size_t start = 0;
  while (start <= search.size()) {
    std::size_t end = search.find(':', start);
    if (end == std::string_view::npos) end = search.size();
    std::string candidate(search.substr(start, end - start));
    if (candidate.empty()) candidate.push_back('.');
    candidate.push_back('/');
    candidate.append(name);
    if (is_executable_file(candidate)) return candidate;
    start = end + 1;
  }
  return fail(os_error_text(ENOENT));
}

// The grandchild: becomes the program or reports why it could not.
[[noreturn]] void become_program(int report_fd, const char* path, char* const* argv, const char* working_dir,
                                 int max_fd) {
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) (void)sigaction(sig, &default_action, nullptr);
  sigset_t none;
  sigemptyset(&none);
  (void)sigprocmask(SIG_SETMASK, &none, nullptr);

  if (working_dir != nullptr && chdir(working_dir) != 0) {
    send(report_fd, {Report::StartError, errno});
    _exit(127);
  }
  const int null_fd = open("/dev/null", O_RDWR);
  if (null_fd < 0 || dup2(null_fd, STDIN_FILENO) < 0 || dup2(null_fd, STDOUT_FILENO) < 0 ||
      dup2(null_fd, STDERR_FILENO) < 0) {
    send(report_fd, {Report::StartError, errno});
    _exit(127);
  }
  if (null_fd > STDERR_FILENO) close(null_fd);
  // Nothing of the launcher's (sockets, files, the report pipe) stays open in the program.
  if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    for (int fd = 3; fd < max_fd; ++fd) {
      const int flags = fcntl(fd, F_GETFD);
      if (flags >= 0) (void)fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
  }
  execve(path, argv, environ);
  send(report_fd, {Report::StartError, errno});
  _exit(127);
}

}  // namespace

Result<std::uint64_t> spawn_detached(const DetachedLaunch& launch) {
  auto path = find_program(launch.program);
  if (!path) return Failure(std::move(path.error()));

  // Everything the children need is built here: after fork they may only
  // make async-signal-safe calls.
  std::vector<std::string> words;
  words.reserve(launch.args.size() + 1);
  words.push_back(launch.program.string());
  words.insert(words.end(), launch.args.begin(), launch.args.end());
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const std::string working_dir = launch.working_dir ? launch.working_dir->string() : std::string();
  const char* working_dir_c = launch.working_dir ? working_dir.c_str() : nullptr;
  struct rlimit limit {};
  int max_fd = 1024;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < 65536)
    max_fd = static_cast<int>(limit.rlim_cur);

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return fail(last_os_error_text());

  // Double fork: the middle child ends at once and is reaped here, so the
  // program is re-parented and never lingers as our zombie.
  const pid_t middle = fork();
  if (middle < 0) {
    const int error = errno;
    close(fds[0]);
    close(fds[1]);
    return fail(os_error_text(error));
  }
  if (middle == 0) {
    close(fds[0]);
    (void)setsid();
    const pid_t program = fork();
    if (program == 0) become_program(fds[1], path->c_str(), argv.data(), working_dir_c, max_fd);
    if (program < 0) send(fds[1], {Report::StartError, errno});
    else send(fds[1], {Report::ProcessId, program});
    _exit(0);
  }

  close(fds[1]);
  int status = 0;
  while (waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  // The pipe reaches its end when the program has been executed (close on
  // exec) or has given up.
  std::optional<long> pid;
  std::optional<int> error;
  Report report{};
  std::size_t filled = 0;
  for (;;) {
    const ssize_t n = read(fds[0], reinterpret_cast<char*>(&report) + filled, sizeof report - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    filled += static_cast<std::size_t>(n);
    if (filled < sizeof report) continue;
    filled = 0;
    if (report.kind == Report::ProcessId) pid = report.value;
    else error = static_cast<int>(report.value);
  }
  close(fds[0]);
  if (error) return fail(os_error_text(*error));
  if (!pid) return fail(os_error_text(ECHILD));
  return static_cast<std::uint64_t>(*pid);
}

}  // namespace kelmora::platform
