#include "client_update/manifest_files.h"

#include <array>
#include <nlohmann/json.hpp>

#include "core/json_document.h"
#include "core/json_record.h"
#include "core/utf8.h"
#include "environment/install_location.h"
#include "platform/filesystem.h"

namespace kelmora {
namespace {

using json::Document;
using json::RecordReader;
using json::Value;
using Null = RecordReader::Null;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// The wording a UTF-8 check failure has in the reading texts.
constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";

Result<ManifestFileEntry> read_entry(const Document& doc, const Value& value) {
  static constexpr std::array<std::string_view, 3> kNames{"path", "size", "sha256"};
  auto reader = RecordReader::open(doc, value, kNames, true, "struct ManifestFileEntry");
  if (!reader) return Failure(std::move(reader.error()));
  auto path = reader->required_string("path");
  if (!path) return Failure(std::move(path.error()));
  auto size = reader->required_u64("size");
  if (!size) return Failure(std::move(size.error()));
  auto sha256 = reader->required_string("sha256");
  if (!sha256) return Failure(std::move(sha256.error()));
  return ManifestFileEntry{std::move(*path), std::move(*sha256), *size};
}

Result<RemoteUpdateManifest> read_remote(const Document& doc) {
  static constexpr std::array<std::string_view, 6> kNames{"clientVersion", "packageUrl",  "fileBaseUrl",
                                                          "packageSha256", "packageSize", "filesManifest"};
  auto reader = RecordReader::open(doc, doc.root(), kNames, true, "struct RemoteUpdateManifest");
  if (!reader) return Failure(std::move(reader.error()));
  RemoteUpdateManifest out;
  std::array<std::optional<std::string>*, 4> texts{&out.client_version, &out.package_url, &out.file_base_url,
                                                   &out.package_sha256};
  for (std::size_t i = 0; i < texts.size(); ++i) {
    auto text = reader->optional_string(kNames[i], Null::IsAbsent);
    if (!text) return Failure(std::move(text.error()));
    *texts[i] = std::move(*text);
  }
  auto size = reader->optional_u64("packageSize", Null::IsAbsent);
  if (!size) return Failure(std::move(size.error()));
  out.package_size = *size;
  // null is not an empty list here: a server that sends it is broken.
  auto files = reader->optional_array<ManifestFileEntry>("filesManifest", Null::IsValue, read_entry);
  if (!files) return Failure(std::move(files.error()));
  if (*files) out.files_manifest = std::move(**files);
  return out;
}

Result<InstalledManifest> read_installed(const Document& doc) {
  static constexpr std::array<std::string_view, 4> kNames{"clientVersion", "packageSha256", "filesManifest",
                                                          "serial"};
  auto reader = RecordReader::open(doc, doc.root(), kNames, true, "struct InstalledManifest");
  if (!reader) return Failure(std::move(reader.error()));
  InstalledManifest out;
  auto version = reader->required_string("clientVersion");
  if (!version) return Failure(std::move(version.error()));
  auto digest = reader->required_string("packageSha256");
  if (!digest) return Failure(std::move(digest.error()));
  auto files = reader->optional_array<ManifestFileEntry>("filesManifest", Null::IsValue, read_entry);
  if (!files) return Failure(std::move(files.error()));
  auto serial = reader->optional_u64("serial", Null::IsAbsent);
  if (!serial) return Failure(std::move(serial.error()));
  out.client_version = std::move(*version);
  out.package_sha256 = std::move(*digest);
  if (*files) out.files_manifest = std::move(**files);
  out.serial = *serial;
  return out;
}

}  // namespace

Result<RemoteUpdateManifest> parse_release_manifest(std::string_view text) {
  auto doc = Document::parse(text);
  if (!doc) return fail("Failed to parse update manifest", doc.error());
  auto manifest = read_remote(*doc);
  if (!manifest) return fail("Failed to parse update manifest", manifest.error());
  return manifest;
}

Result<RemoteUpdateManifest> read_release_manifest(const std::filesystem::path& path) {
  auto bytes = platform::read_file(path);
  if (!bytes) return fail("Failed to read downloaded update manifest", bytes.error());
  if (!is_valid_utf8(*bytes)) return fail("Failed to read downloaded update manifest", kNotUtf8);
  std::string_view text = *bytes;
  while (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  return parse_release_manifest(text);
}

Result<InstalledManifest> parse_installed_manifest(std::string_view text) {
  if (!is_valid_utf8(text)) return fail(std::string(kNotUtf8));
  auto doc = Document::parse(text);
  if (!doc) return Failure(std::move(doc.error()));
  return read_installed(*doc);
}

std::optional<InstalledManifest> read_installed_manifest() {
  auto dir = client_install_dir();
  if (!dir) return std::nullopt;
  auto bytes = platform::read_file(*dir / kInstalledManifestName);
  if (!bytes) return std::nullopt;
  auto manifest = parse_installed_manifest(*bytes);
  if (!manifest) return std::nullopt;
  return std::move(*manifest);
}

Result<std::string> installed_manifest_text(const InstalledManifest& manifest) {
  try {
    nlohmann::ordered_json files = nlohmann::ordered_json::array();
    for (const auto& entry : manifest.files_manifest) {
      nlohmann::ordered_json item = nlohmann::ordered_json::object();
      item["path"] = entry.path;
      item["size"] = entry.size;
      item["sha256"] = entry.sha256;
      files.push_back(std::move(item));
    }
    nlohmann::ordered_json record = nlohmann::ordered_json::object();
    record["clientVersion"] = manifest.client_version;
    record["packageSha256"] = manifest.package_sha256;
    record["filesManifest"] = std::move(files);
    // Only signed releases have one; other records keep their old bytes.
    if (manifest.serial) record["serial"] = *manifest.serial;
    return record.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
  } catch (const std::exception& error) {
    return fail("Failed to serialize installed manifest", error.what());
  }
}

Result<void> write_installed_manifest(const InstalledManifest& manifest) {
  auto dir = client_install_dir();
  if (!dir) return Failure(std::move(dir.error()));
  if (auto made = platform::create_directories(*dir); !made)
    return fail("Failed to create manifest directory", made.error());
  auto text = installed_manifest_text(manifest);
  if (!text) return Failure(std::move(text.error()));
  if (auto written = platform::replace_file_contents(*dir / kInstalledManifestName, *text); !written)
    return fail("Failed to write installed manifest", written.error());
  return {};
}

}  // namespace kelmora
