/*
 * Gives action tests a temporary folder as current folder, with the client folder variable
 * pointing inside it, and helpers to write programs and wait for their output. The current folder
 * and the environment belong to the whole process, so two fixtures must not be in use at the same
 * time.
 */
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "support/temp_dir.h"

namespace kelmora::test {

// A folder of its own as the current folder, so the config search finds
// only what the test writes there.
class ActionFixture {
 public:
  ActionFixture()
      : client_dir_("KELMORA_CLIENT_DIR", (dir_ / "data" / "client").string()),
        client_exe_("KELMORA_CLIENT_EXE", std::nullopt) {
    std::filesystem::current_path(dir_.path());
  }

  const TempDir& dir() const { return dir_; }
  std::filesystem::path log_path() const { return dir_ / "data" / "launcher.log"; }

  // Writes a single environment, "test", and makes it the active one. A test that needs a broken
  // configuration writes the file itself instead.
  void write_config(const std::string& site_url, const std::string& client_executable = "otclient") const {
    nlohmann::json env = {{"siteUrl", site_url}, {"loginEndpoint", "http://127.0.0.1/login.php"},
                          {"serverHost", "127.0.0.1"}, {"loginPort", 7171}, {"gamePort", 7172},
                          {"protocol", 1098}, {"clientExecutable", client_executable}};
    nlohmann::json file = {{"active", "test"}, {"environments", {{"test", env}}}};
    write_text(dir_ / "config" / "environments.json", file.dump());
  }

 private:
  // Must stay first: members are initialised in this order, and client_dir_ is built from this
  // path.
  TempDir dir_;
  ScopedEnv client_dir_;
  ScopedEnv client_exe_;
};

inline void write_program(const std::filesystem::path& path, std::string_view script) {
  write_text(path, script);
  ::chmod(path.c_str(), 0755);
}

// Detached programs report through files; wait for one, within a generous limit.
inline bool wait_for_file(const std::filesystem::path& path, std::chrono::seconds limit = std::chrono::seconds(20)) {
  // A steady clock keeps the limit right when the system time is changed.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (std::filesystem::exists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // One last look catches a file that appeared during the final sleep.
  return std::filesystem::exists(path);
}

}  // namespace kelmora::test
