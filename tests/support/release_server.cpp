#include "support/release_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "platform/http_client.h"

extern char** environ;

namespace kelmora::test {
namespace {

// Debian's interpreter; a version manager's shim on PATH can take seconds to start.
std::string python_program() { return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }

pid_t spawn(const std::vector<std::string>& argv, int in_fd, int out_fd, int err_fd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_fd, 0);
  posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

}  // namespace

ReleaseServer::ReleaseServer(const std::filesystem::path& root) {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
  const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  pid_ = spawn({python_program(), std::string(KELMORA_TEST_SUPPORT_DIR) + "/release_server.py", root.string(),
                "--lifetime", "600"},
               in[0], out[1], null_fd);
  close(in[0]);
  close(out[1]);
  close(null_fd);
  stdin_fd_ = in[1];
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (pid_ > 0 && line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, 1000) <= 0) continue;
    char buffer[64];
    const ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    line.append(buffer, static_cast<std::size_t>(n));
  }
  close(out[0]);
  if (line.find('\n') != std::string::npos) port_ = std::atoi(line.c_str());
}

ReleaseServer::~ReleaseServer() {
  if (stdin_fd_ >= 0) close(stdin_fd_);
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

std::string ReleaseServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::string ReleaseServer::control(std::string_view target) const {
  auto client = platform::HttpClient::create();
  std::string body;
  if (!client) return body;
  platform::HttpBodyReceiver receiver;
  receiver.on_head = [](const platform::HttpResponseHead&) -> Result<void> { return {}; };
  receiver.on_chunk = [&](std::span<const char> chunk) -> Result<void> {
    body.append(chunk.data(), chunk.size());
    return {};
  };
  (void)client->get(url(target), receiver);
  return body;
}

void ReleaseServer::arm_fault(std::string_view path, std::string_view kind, int times) const {
  std::string target = "/__fault?path=" + std::string(path) + "&kind=" + std::string(kind);
  if (times >= 0) target += "&times=" + std::to_string(times);
  control(target);
}

std::vector<std::string> ReleaseServer::requests() const {
  std::vector<std::string> lines;
  const std::string body = control("/__requests");
  std::size_t start = 0;
  for (std::size_t nl; (nl = body.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(body.substr(start, nl - start));
  return lines;
}

void ReleaseServer::clear() const { control("/__clear"); }

ProcessOutcome run_process(const std::vector<std::string>& argv) {
  ProcessOutcome outcome;
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return outcome;
  const int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const pid_t pid = spawn(argv, null_fd, out[1], err[1]);
  close(null_fd);
  close(out[1]);
  close(err[1]);
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&outcome.out, &outcome.err};
  int open_count = 2;
  while (pid > 0 && open_count > 0) {
    if (poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) close(f.fd);
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) outcome.exit_code = WEXITSTATUS(status);
  return outcome;
}

}  // namespace kelmora::test
