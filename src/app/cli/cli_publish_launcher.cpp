// kelmora-cli publish-launcher: lays out a launcher release for a static web
// server, as update_launcher fetches it from under the site address.
#include <cstdio>
#include <optional>
#include <string>

#include "app/cli/cli_commands.h"
#include "app/cli/cli_signing.h"
#include "app/command_json.h"
#include "core/text.h"
#include "platform/filesystem.h"
#include "selfupdate/installer_file_name.h"
#include "transfer/file_digest.h"
#include "platform/path_text.h"

namespace kelmora::cli {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPublishLauncherUsage =
    "usage: kelmora-cli publish-launcher INSTALLER OUT_DIR --version V [--required]\n"
    "                                    [--sign KEY_FILE [--serial N] [--expires-in DAYS | --expires-at TIME]]\n";

int usage_error(const std::string& what) {
  std::fprintf(stderr, "kelmora-cli publish-launcher: %s\n%s", what.c_str(), kPublishLauncherUsage);
  return 2;
}

int failure(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  return 1;
}

}  // namespace

int publish_launcher(std::span<const std::string_view> args) {
  std::vector<std::string_view> positional;
  std::optional<std::string> version;
  bool required = false;
  SigningFlags signing_flags;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (auto taken = take_signing_flag(args, i, signing_flags)) {
      if (!*taken) return usage_error(taken->error());
    } else if (args[i] == "--version") {
      if (i + 1 >= args.size()) return usage_error("--version needs a value");
      version = std::string(args[++i]);
    } else if (args[i] == "--required") {
      required = true;
    } else if (args[i].starts_with("--")) {
      return usage_error("unknown option '" + std::string(args[i]) + "'");
    } else if (positional.size() == 2) {
      return usage_error("unexpected argument '" + std::string(args[i]) + "'");
    } else {
      positional.push_back(args[i]);
    }
  }
  if (positional.size() != 2) return usage_error("INSTALLER and OUT_DIR are required");
  if (!version) return usage_error("--version is required");
  if (version->empty()) return failure("Invalid launcher version: empty");
  auto signing = manifest_signing(signing_flags);
  if (!signing) return failure(signing.error());

  // A .run is the Linux setup, published beside the Windows one under its
  // own manifest; anything else is the Windows setup.
  const fs::path installer = platform::path_from_utf8(positional[0]);
  const std::string suffix = positional[0].ends_with(".run") ? ".run" : ".exe";
  // The launcher stores the installer under this name; a version it would
  // refuse is refused here too.
  auto file_name = installer_file_name(*version, suffix);
  if (!file_name) return failure(file_name.error());

  const fs::path launcher_dir = platform::path_from_utf8(positional[1]) / "launcher";
  const fs::path published = launcher_dir / platform::path_from_utf8(*file_name);
  if (!platform::is_regular_file(installer)) return failure("Installer not found: " + platform::display_text(installer));
  if (auto made = platform::create_directories(launcher_dir); !made)
    return failure("Failed to create output directory: " + made.error());
  if (auto copied = platform::copy_file(installer, published); !copied)
    return failure("Failed to copy installer: " + copied.error());

  // Digest and size of the copy: what the server hands out.
  auto digest = sha256_file(published);
  if (!digest) return failure(digest.error());
  auto status = platform::file_status(published);
  if (!status) return failure("Failed to read installer size: " + status.error());

  Json manifest = Json::object();
  manifest["launcherVersion"] = *version;
  manifest["installerUrl"] = "launcher/" + percent_encode_path(*file_name);
  manifest["installerSha256"] = *digest;
  manifest["installerSize"] = status->size;
  manifest["required"] = required;
  if (*signing) add_release_seal(manifest, **signing);

  // The manifest goes last and whole, so the server never names an
  // installer that is not there yet.
  const std::string manifest_name(launcher_manifest_name(suffix));
  const fs::path manifest_path = launcher_dir / platform::path_from_utf8(manifest_name);
  const fs::path partial = launcher_dir / platform::path_from_utf8("." + manifest_name + ".partial");
  if (auto written = platform::write_file(partial, manifest.dump(2) + "\n"); !written)
    return failure("Failed to write launcher manifest: " + written.error());
  // The signature is ready before the manifest it covers is in place.
  if (auto signed_ = write_manifest_signature(partial, manifest_path, *signing); !signed_)
    return failure(signed_.error());
  if (auto renamed = platform::rename_path(partial, manifest_path); !renamed)
    return failure("Failed to write launcher manifest: " + renamed.error());

  std::printf("%s\n", platform::display_text(manifest_path).c_str());
  return 0;
}

}  // namespace kelmora::cli
