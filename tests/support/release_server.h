#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kelmora::test {

// Runs release_server.py over `root` on 127.0.0.1 for the object's lifetime.
class ReleaseServer {
 public:
  explicit ReleaseServer(const std::filesystem::path& root);
  ~ReleaseServer();
  ReleaseServer(const ReleaseServer&) = delete;
  ReleaseServer& operator=(const ReleaseServer&) = delete;

  bool running() const { return port_ != 0; }
  int port() const { return port_; }
  // "http://127.0.0.1:PORT" + path
  std::string url(std::string_view path = "") const;

  // Arms a fault for requests of `path` (see release_server.py); times < 0: every request.
  void arm_fault(std::string_view path, std::string_view kind, int times = -1) const;
  // Request targets received so far (path and query), in order.
  std::vector<std::string> requests() const;
  void clear() const;

 private:
  std::string control(std::string_view target) const;
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int port_ = 0;
};

// Result of running a program to its end.
struct ProcessOutcome {
  int exit_code = -1;  // -1 when killed by a signal
  std::string out;
  std::string err;
};

// Runs `argv` with stdin on /dev/null and both outputs captured.
ProcessOutcome run_process(const std::vector<std::string>& argv);

}  // namespace kelmora::test
