#include "transfer/http_fixture.h"
#include "support/test_paths.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

extern char** environ;

namespace kelmora::test {
namespace {

std::string script_path() { return std::string(support_dir()) + "/../transfer/http_fixture.py"; }

// The first line the server prints, waiting at most `timeout_ms` in all.
std::string read_line(int fd, int timeout_ms) {
  std::string line;
  pollfd p{fd, POLLIN, 0};
  while (line.find('\n') == std::string::npos && ::poll(&p, 1, timeout_ms) > 0) {
    char buf[64];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<std::size_t>(n));
  }
  return line;
}

}  // namespace

HttpFixture::HttpFixture() {
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return;
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  // The system interpreter starts fastest; any python3 on PATH will do.
  char python[] = "/usr/bin/python3";
  if (::access(python, X_OK) != 0) std::snprintf(python, sizeof python, "python3");
  std::string script = script_path();
  char* argv[] = {python, script.data(), nullptr};
  if (::posix_spawnp(&pid_, python, &actions, nullptr, argv, environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  stdin_fd_ = in[1];
  if (pid_ > 0) port_ = std::atoi(read_line(out[0], 20000).c_str());
  ::close(out[0]);
}

HttpFixture::~HttpFixture() {
  if (stdin_fd_ >= 0) ::close(stdin_fd_);  // the server ends when its stdin closes
  if (pid_ > 0) {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

std::string HttpFixture::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

}  // namespace kelmora::test
