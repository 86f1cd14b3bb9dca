#include "selfupdate/launcher_manifest.h"

#include <array>

#include "core/json_record.h"

namespace kelmora {

namespace {
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
}  // namespace

Result<LauncherUpdateManifest> parse_launcher_manifest(std::string_view text) {
  while (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  auto doc = json::Document::parse(text);
  if (!doc) return Failure(std::move(doc.error()));

  static constexpr std::array<std::string_view, 5> kNames = {"launcherVersion", "installerUrl", "installerSha256",
                                                             "installerSize", "required"};
  auto reader = json::RecordReader::open(*doc, doc->root(), kNames, false, "struct LauncherUpdateManifest");
  if (!reader) return Failure(std::move(reader.error()));
  using Null = json::RecordReader::Null;

  LauncherUpdateManifest manifest;
  auto version = reader->required_string("launcherVersion");
  if (!version) return Failure(std::move(version.error()));
  manifest.launcher_version = std::move(*version);
  auto url = reader->required_string("installerUrl");
  if (!url) return Failure(std::move(url.error()));
  manifest.installer_url = std::move(*url);
  auto sha256 = reader->optional_string("installerSha256", Null::IsAbsent);
  if (!sha256) return Failure(std::move(sha256.error()));
  manifest.installer_sha256 = std::move(*sha256);
  auto size = reader->optional_u64("installerSize", Null::IsAbsent);
  if (!size) return Failure(std::move(size.error()));
  manifest.installer_size = *size;
  auto required = reader->optional_bool("required", Null::IsValue);
  if (!required) return Failure(std::move(required.error()));
  manifest.required = required->value_or(false);
  return manifest;
}

}  // namespace kelmora
