#pragma once

#include <string>
#include <sys/types.h>

namespace kelmora::test {

// The python HTTP fixture (http_fixture.py) running for one scope.
class HttpFixture {
 public:
  HttpFixture();
  ~HttpFixture();
  HttpFixture(const HttpFixture&) = delete;
  HttpFixture& operator=(const HttpFixture&) = delete;

  // "http://127.0.0.1:PORT" + path; empty port when the server did not start.
  std::string url(const std::string& path) const;
  bool started() const { return port_ > 0; }

  static constexpr const char* kManifestBody = "{\"version\":\"1.0.0\"}\n";

 private:
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int port_ = 0;
};

}  // namespace kelmora::test
