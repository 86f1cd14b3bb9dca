#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// What the test support needs from the OS, one implementation per platform.
namespace kelmora::test {

// Creates a fresh, uniquely named folder under the system temp folder.
std::filesystem::path make_unique_temp_dir();

std::optional<std::string> get_env(const std::string& name);
// Sets the variable, or removes it with nullopt.
void set_env(const std::string& name, const std::optional<std::string>& value);

// What the platform's canonical_path gives for an existing path whose folders
// hold no links: the path itself on POSIX, its extended-length form on Windows.
std::filesystem::path canonical_form(const std::filesystem::path& path);

// The running test binary.
std::filesystem::path this_executable();

struct ProgramResult {
  int status = -1;  // exit status; -1 when it did not exit normally
  std::string out;
  std::string err;
};

// Runs a program to its end in `cwd` with extra environment variables,
// capturing both output streams.
ProgramResult run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                          const std::filesystem::path& cwd,
                          const std::vector<std::pair<std::string, std::string>>& env = {});

// A python3 test server (under support/) run by the host for the object's
// lifetime: by Linux's own python even when the tests run under wine.
class HostServer {
 public:
  virtual ~HostServer() = default;
  // The loopback port it listens on; 0 when it did not come up.
  virtual int port() const = 0;
};

// Starts `script` (a host path) with `args`; null when it cannot start. The
// script prints its port as its first line or writes it to --port-file.
std::unique_ptr<HostServer> start_host_server(const std::string& script, const std::vector<std::string>& args);

// The host's name for a path of this process (the Linux path under wine).
std::string host_path(const std::filesystem::path& path);

// A symbolic link to a file (a reparse point on Windows); false when none is
// there afterwards (wine 8 answers CreateSymbolicLinkW with success and makes
// nothing).
bool make_file_link(const std::filesystem::path& target, const std::filesystem::path& link);
// Whether `path` itself is a link (any reparse point on Windows).
bool is_link(const std::filesystem::path& path);

// Keeps a file open until the object goes, as a running program holds its
// image: others may read it, but where the OS knows share modes (Windows) not
// write, rename or delete it.
class HeldFile {
 public:
  explicit HeldFile(const std::filesystem::path& path);
  ~HeldFile();
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  bool held() const { return handle_ != -1; }

 private:
  std::intptr_t handle_ = -1;
};

// Switches the process's C locale to one that writes decimals with a comma,
// as a Portuguese desktop does once the window toolkit has read it from the
// environment; the C locale again when the object goes. Linux compiles
// pt_BR once into the build tree when the system has no such locale.
class CommaDecimalLocale {
 public:
  CommaDecimalLocale();
  ~CommaDecimalLocale();
  CommaDecimalLocale(const CommaDecimalLocale&) = delete;
  CommaDecimalLocale& operator=(const CommaDecimalLocale&) = delete;
  // Why no such locale could be set; empty once it is in force.
  const std::string& error() const { return error_; }

 private:
  std::string error_;
};

}  // namespace kelmora::test
