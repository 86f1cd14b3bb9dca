#pragma once

#include <filesystem>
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

}  // namespace kelmora::test
