#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "app/cli/cli_commands.h"
#include "app/cli/cli_signing.h"
#include "app/release_patch_writer.h"
#include "app/release_publish.h"
#include "platform/path_text.h"

namespace kelmora::cli {
namespace {

constexpr const char* kPublishUsage =
    "usage: kelmora-cli publish CLIENT_DIR OUT_DIR --version V [--package-url URL] [--file-base-url URL]\n"
    "                           [--previous PREV_OUT_DIR]... [--sign KEY_FILE [--serial N]\n"
    "                           [--expires-in DAYS | --expires-at YYYY-MM-DDTHH:MM:SSZ]]\n";

int usage_error(const std::string& what) {
  std::fprintf(stderr, "kelmora-cli publish: %s\n%s", what.c_str(), kPublishUsage);
  return 2;
}

bool is_value_option(std::string_view arg) {
  return arg == "--version" || arg == "--package-url" || arg == "--file-base-url" || arg == "--previous";
}

int failure(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  return 1;
}

// A signed release's serial: --serial, else one above the highest of the
// earlier releases'; it never goes back.
Result<void> choose_serial(ManifestSigning& signing, const std::vector<std::filesystem::path>& previous_dirs) {
  std::optional<std::uint64_t> previous;
  for (const auto& dir : previous_dirs) {
    auto serial = published_release_serial(dir / "client-release-manifest.json");
    if (!serial) return Failure(std::move(serial.error()));
    if (*serial) previous = std::max(previous.value_or(0), **serial);
  }
  if (!signing.serial) {
    if (previous_dirs.empty()) return fail("--sign needs --serial N or --previous PREV_OUT_DIR");
    signing.serial = previous ? *previous + 1 : 1;
  }
  if (previous && *signing.serial <= *previous)
    return fail("Release serial must be above the previous release's", std::to_string(*previous));
  return {};
}

}  // namespace

int publish_command(std::span<const std::string_view> args) {
  PublishOptions options;
  SigningFlags signing_flags;
  std::vector<std::filesystem::path> previous_dirs;
  std::vector<std::string_view> positional;
  bool have_version = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    const bool has_value = i + 1 < args.size();
    if (auto taken = take_signing_flag(args, i, signing_flags)) {
      if (!*taken) {
        return usage_error(taken->error());
      }
    } else if (is_value_option(arg) && !has_value) {
      return usage_error(std::string(arg) + " needs a value");
    } else if (arg == "--version") {
      options.version = std::string(args[++i]);
      have_version = true;
    } else if (arg == "--package-url") {
      options.package_url = std::string(args[++i]);
    } else if (arg == "--file-base-url") {
      options.file_base_url = std::string(args[++i]);
    } else if (arg == "--previous") {
      // Each one is a base for patches.
      previous_dirs.push_back(platform::path_from_utf8(args[++i]));
    } else if (arg.starts_with("--")) {
      return usage_error("unknown option '" + std::string(arg) + "'");
    } else if (positional.size() == 2) {
      return usage_error("unexpected argument '" + std::string(arg) + "'");
    } else {
      positional.push_back(arg);
    }
  }
  if (positional.size() != 2) return usage_error("CLIENT_DIR and OUT_DIR are required");
  if (!have_version) return usage_error("--version is required");
  options.client_dir = platform::path_from_utf8(positional[0]);
  options.out_dir = platform::path_from_utf8(positional[1]);
  auto signing = manifest_signing(signing_flags);
  if (!signing) return failure(signing.error());
  if (*signing) {
    if (auto chosen = choose_serial(**signing, previous_dirs); !chosen) return failure(chosen.error());
  }
  options.signing = std::move(*signing);
  if (!previous_dirs.empty() && !kCanMakePatches)
    std::fputs("kelmora-cli publish: this build has no Zstandard encoder; no patches written\n", stderr);
  options.previous_dirs = std::move(previous_dirs);
  if (auto published = publish_release(options); !published) return failure(published.error());
  return 0;
}

}  // namespace kelmora::cli
