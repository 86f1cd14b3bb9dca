#include "platform/process.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "platform/command_output.h"
#include "platform/command_watch.h"
#include "platform/os_error.h"

extern char** environ;

namespace kelmora::platform {
namespace {


class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read;
  Fd write;
};

Result<void> make_pipe(Pipe& pipe) {
  int fds[2];
  // Close-on-exec, so programs started by other threads never inherit them.
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail("Failed to execute command", last_os_error_text());
  pipe.read.reset(fds[0]);
  pipe.write.reset(fds[1]);
  return {};
}

class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attributes_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attributes_);
  }
  posix_spawn_file_actions_t* actions() { return &actions_; }
  posix_spawnattr_t* attributes() { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

// Reads both pipes until each reports its end, keeping the first bytes. A
// bounded run stops early with the watch's reason.
std::optional<std::string> drain(int out_fd, int err_fd, std::string& out, std::string& err,
                                 const CommandWatch& watch) {
  std::array<pollfd, 2> fds = {pollfd{out_fd, POLLIN, 0}, pollfd{err_fd, POLLIN, 0}};
  std::array<std::string*, 2> sinks = {&out, &err};
  std::array<char, 65536> buffer;
  // Bounds are asked once an interval, not on every read: curl writes its
  // progress meter a few bytes at a time.
  using Clock = std::chrono::steady_clock;
  auto next_check = Clock::now();
  int open_count = 2;
  while (open_count > 0) {
    int timeout = -1;
    if (watch.bounded()) {
      auto now = Clock::now();
      if (now >= next_check) {
        if (auto reason = watch.stop_reason()) return reason;
        now = Clock::now();
        next_check = now + CommandWatch::kInterval;
      }
      timeout = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(next_check - now).count());
    }
    const int ready = ::poll(fds.data(), fds.size(), timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer.data(), buffer.size());
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) {
        fds[i].fd = -1;  // poll ignores negative descriptors
        --open_count;
        continue;
      }
      keep_output(*sinks[i], std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    }
  }
  return std::nullopt;
}

ExitStatus exit_status_of(int status) {
  if (WIFSIGNALED(status)) return ExitStatus::signaled(static_cast<std::uint32_t>(WTERMSIG(status)));
  return ExitStatus::exited(static_cast<std::uint32_t>(WEXITSTATUS(status)));
}

Result<ExitStatus> wait_blocking(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail("Failed to execute command", last_os_error_text());
  }
  return exit_status_of(status);
}

// Ends a program that overran its bounds and reaps it.
Failure stop(pid_t pid, std::string reason) {
  ::kill(pid, SIGKILL);
  (void)wait_blocking(pid);
  return fail(std::move(reason));
}

// A program may close its output and still run: the wait is bounded too.
Result<ExitStatus> wait_for(pid_t pid, const CommandWatch& watch) {
  if (!watch.bounded()) return wait_blocking(pid);
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return exit_status_of(status);
    if (done < 0 && errno != EINTR) return fail("Failed to execute command", last_os_error_text());
    if (auto reason = watch.stop_reason()) return stop(pid, std::move(*reason));
    std::this_thread::sleep_for(CommandWatch::kInterval);
  }
}

Result<CommandRun> run(std::string_view program, std::span<const std::string> args, const CommandBounds& bounds) {
  Pipe out, err;
  KELMORA_TRY_STATUS(make_pipe(out));
  KELMORA_TRY_STATUS(make_pipe(err));

  SpawnSetup setup;
  posix_spawn_file_actions_addopen(setup.actions(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(setup.actions(), out.write.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(setup.actions(), err.write.get(), STDERR_FILENO);
  // The child starts with default signal handling and nothing blocked, even
  // when this process ignores SIGPIPE or blocks signals on this thread.
  sigset_t empty, defaults;
  sigemptyset(&empty);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(setup.attributes(), &empty);
  posix_spawnattr_setsigdefault(setup.attributes(), &defaults);
  posix_spawnattr_setflags(setup.attributes(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  const std::string name(program);
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(name.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  const CommandWatch watch(bounds);
  pid_t pid = 0;
  const int spawn_error = ::posix_spawnp(&pid, name.c_str(), setup.actions(), setup.attributes(), argv.data(), environ);
  if (spawn_error != 0) return fail("Failed to execute command", os_error_text(spawn_error));

  // Only the child may hold the write ends, so the reads see the end of output.
  out.write.reset();
  err.write.reset();
  CommandRun outcome;
  auto stopped = drain(out.read.get(), err.read.get(), outcome.out, outcome.err, watch);
  out.read.reset();
  err.read.reset();
  if (stopped) return stop(pid, std::move(*stopped));

  auto status = wait_for(pid, watch);
  if (!status) return Failure(std::move(status.error()));
  outcome.status = *status;
  return outcome;
}

}  // namespace

Result<void> run_hidden_command(std::string_view program, std::span<const std::string> args) {
  auto outcome = run(program, args, {});
  if (!outcome) return Failure(std::move(outcome.error()));
  if (outcome->status.success()) return {};
  return fail(command_failure_text(outcome->err, outcome->out, outcome->status));
}

Result<CommandRun> run_hidden_command_output(std::string_view program, std::span<const std::string> args,
                                             const CommandBounds& bounds) {
  return run(program, args, bounds);
}

std::string path_argument(const std::filesystem::path& path) { return path.native(); }

}  // namespace kelmora::platform
