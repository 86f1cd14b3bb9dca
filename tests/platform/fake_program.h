#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_dir.h"

namespace kelmora::test {

// Writes an executable /bin/sh script `folder/name` with `body` after the #! line.
void write_fake_program(const std::filesystem::path& folder, std::string_view name, std::string_view body);

// A shell line that records the script's arguments, each ended by NUL, in `file`.
std::string record_arguments_line(const std::filesystem::path& file);
// The arguments recorded by record_arguments_line.
std::vector<std::string> recorded_arguments(const std::filesystem::path& file);

// `folder` first on PATH (or PATH set to `folder` alone) for one scope.
class PathWith {
 public:
  enum class Mode { Prepend, Only };
  explicit PathWith(const std::filesystem::path& folder, Mode mode = Mode::Prepend);

 private:
  ScopedEnv env_;
};

}  // namespace kelmora::test
