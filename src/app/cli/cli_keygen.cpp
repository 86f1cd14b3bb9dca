// kelmora-cli keygen: a release signing key pair for an operator.
#include <cstdio>
#include <string>

#include "app/cli/cli_commands.h"
#include "platform/filesystem.h"
#include "platform/path_text.h"
#include "platform/private_file.h"
#include "platform/release_signing.h"
#include "trust/release_keys.h"

namespace kelmora::cli {
namespace {

namespace fs = std::filesystem;

int failure(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  return 1;
}

}  // namespace

int keygen_command(std::span<const std::string_view> args) {
  if (args.size() != 1 || args[0].starts_with("--")) {
    std::fputs("usage: kelmora-cli keygen KEY_DIR\n", stderr);
    return 2;
  }
  const fs::path dir = platform::path_from_utf8(args[0]);
  const fs::path private_file = dir / "release-key.pem";
  const fs::path public_file = dir / kReleaseKeyFileName;
  // A key that signed releases must never be lost to a second run.
  if (platform::path_exists(private_file))
    return failure("Release key already exists: " + platform::display_text(private_file));
  if (auto made = platform::create_directories(dir); !made) return failure("Failed to create key folder: " + made.error());

  auto pair = platform::generate_p256_key();
  if (!pair) return failure("Failed to generate release key: " + pair.error());
  if (auto written = platform::create_private_file(private_file, pair->private_pem); !written)
    return failure("Failed to write " + platform::display_text(private_file) + ": " + written.error());

  // Added to the keys already listed, so a new key can ship beside the old.
  const std::string line = release_key_line(pair->public_key) + "\n";
  std::string existing;
  if (platform::path_exists(public_file)) {
    auto text = platform::read_file(public_file);
    if (!text) return failure("Failed to read " + platform::display_text(public_file) + ": " + text.error());
    existing = std::move(*text);
    if (!existing.empty() && !existing.ends_with('\n')) existing.push_back('\n');
  }
  if (auto written = platform::replace_file_contents(public_file, existing + line); !written)
    return failure("Failed to write " + platform::display_text(public_file) + ": " + written.error());

  std::printf("%s\n%s\n", platform::display_text(private_file).c_str(), platform::display_text(public_file).c_str());
  return 0;
}

}  // namespace kelmora::cli
