#pragma once

#include <span>
#include <string_view>

namespace kelmora::cli {

// Each takes the arguments after its subcommand name and returns the exit status.
int run_command(std::span<const std::string_view> args);
int sha256_command(std::span<const std::string_view> args);

}  // namespace kelmora::cli
