#pragma once

#include <span>
#include <string_view>

namespace kelmora::cli {

// Each takes the arguments after its subcommand name and returns the exit status.
int run_command(std::span<const std::string_view> args);
// Hashes every file of the installed release and fetches what is damaged or missing.
int repair_command(std::span<const std::string_view> args);
int publish_command(std::span<const std::string_view> args);
int sha256_command(std::span<const std::string_view> args);
// Unpacks a release package into a folder exactly as the launcher does
// (whatever the folder held before is removed first).
int extract_package(std::span<const std::string_view> args);
int publish_launcher(std::span<const std::string_view> args);
// A release signing key pair: KEY_DIR/release-key.pem and release-key.pub.
int keygen_command(std::span<const std::string_view> args);

}  // namespace kelmora::cli
