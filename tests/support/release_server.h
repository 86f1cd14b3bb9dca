#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/test_os.h"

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
  // Body bytes of the file at `path` (of every file when empty) sent since
  // the start or the last clear().
  std::uint64_t bytes_served(std::string_view path = {}) const;
  void clear() const;

 private:
  std::string control(std::string_view target) const;
  std::unique_ptr<HostServer> process_;
  int port_ = 0;
};

}  // namespace kelmora::test
