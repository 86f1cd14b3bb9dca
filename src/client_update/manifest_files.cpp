/*
 * Reads the release manifest and the install folder's record from JSON, and writes the record
 * back. Each reader wraps its input, a string or a file fed through FileText, in a
 * json::TextSource and hands it to a streaming function that builds the struct. The release
 * readers pass on what went wrong, while read_installed_manifest turns a failure into an empty
 * result. Writing goes through installed_manifest_text, which makes the whole text before
 * write_installed_manifest replaces the file.
 */
#include "client_update/manifest_files.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "client_update/manifest_stream.h"
#include "core/json_stream.h"
#include "environment/install_location.h"
#include "platform/filesystem.h"

namespace kelmora {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The file pulled through the source's buffer, never read whole, from
// where the source's reading has got to (the start again after a rewind).
class FileText {
 public:
  explicit FileText(platform::File& file) : file_(file) {}

  // Both callbacks hold this, so the FileText and its file must outlive the source; the readers
  // below declare them in that order.
  json::TextSource source() {
    return json::TextSource(
        [this](char* buffer, std::size_t size) -> Result<std::size_t> {
          auto got = file_.read_at(offset_, buffer, size);
          if (got) offset_ += *got;
          return got;
        },
        true, [this]() -> Result<void> {
          offset_ = 0;
          return {};
        });
  }

 private:
  platform::File& file_;
  std::uint64_t offset_ = 0;
};

}  // namespace

Result<RemoteUpdateManifest> parse_release_manifest(std::string_view text) {
  json::TextSource source(text, false);
  auto manifest = stream_release_manifest(source, text.size());
  if (!manifest) return fail("Failed to parse update manifest", manifest.error());
  return manifest;
}

Result<RemoteUpdateManifest> read_release_manifest(const std::filesystem::path& path) {
  auto file = platform::File::open_own_read(path);
  if (!file) return fail("Failed to read downloaded update manifest", file.error());
  FileText text(*file);
  json::TextSource source = text.source();
  source.skip_leading(kByteOrderMark);
  // The size only decides how many entries are reserved ahead, at one per 100 bytes: a 50,000-byte
  // file reserves 500, and 0 for an unknown size reserves none.
  auto manifest = stream_release_manifest(source, file->size().value_or(0));
  // Asked before the parse result, so that a disk error is reported as a read failure and not as a
  // malformed manifest.
  if (source.failed()) return fail("Failed to read downloaded update manifest", source.error());
  if (!manifest) return fail("Failed to parse update manifest", manifest.error());
  return manifest;
}

Result<InstalledManifest> parse_installed_manifest(std::string_view text) {
  json::TextSource source(text, true);
  return stream_installed_manifest(source, text.size());
}

std::optional<InstalledManifest> read_installed_manifest() {
  auto dir = client_install_dir();
  if (!dir) return std::nullopt;
  auto file = platform::File::open_own_read(*dir / kInstalledManifestName);
  if (!file) return std::nullopt;
  FileText text(*file);
  json::TextSource source = text.source();
  auto manifest = stream_installed_manifest(source, file->size().value_or(0));
  if (!manifest || source.failed()) return std::nullopt;
  return std::move(*manifest);
}

bool same_installed_record(const InstalledManifest& a, const InstalledManifest& b) {
  const auto same_entry = [](const ManifestFileEntry& x, const ManifestFileEntry& y) {
    // The patch lists and the executable flag are left out because installed_manifest_text does
    // not write them. Entries are compared in order, so the same files listed in another order
    // count as a different record.
    return x.path == y.path && x.size == y.size && x.sha256 == y.sha256;
  };
  return a.client_version == b.client_version && a.package_sha256 == b.package_sha256 && a.serial == b.serial &&
         std::ranges::equal(a.files_manifest, b.files_manifest, same_entry);
}

Result<std::string> installed_manifest_text(const InstalledManifest& manifest) {
  // Written line by line in the layout of a two-space-indented dump; only
  // the strings go through the JSON library, for its escaping and its
  // refusal of invalid UTF-8. No tree of the record is built.
  std::string out;
  // Starts as a string because get_ref throws when the value holds another type; this one value
  // serves each call of quoted that needs escaping.
  nlohmann::json text = "";
  const auto quoted = [&out, &text](std::string_view value) {
    // Paths and digests are nearly always plain ASCII, which JSON takes as it is.
    if (std::ranges::all_of(value, [](char c) { return c >= 0x20 && c < 0x7f && c != '"' && c != '\\'; })) {
      out += '"';
      out += value;
      out += '"';
      return;
    }
    text.get_ref<std::string&>().assign(value);
    // The strict handler throws on invalid UTF-8, which the catch below turns into a failed
    // result.
    out += text.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  };
  try {
    // An estimate that spares regrowth: 1,000 entries reserve 160,096 bytes, and longer paths only
    // make the string grow.
    out.reserve(96 + manifest.files_manifest.size() * 160);
    out += "{\n  \"clientVersion\": ";
    quoted(manifest.client_version);
    out += ",\n  \"packageSha256\": ";
    quoted(manifest.package_sha256);
    out += ",\n  \"filesManifest\": [";
    const char* separator = "\n";
    for (const auto& entry : manifest.files_manifest) {
      out += separator;
      out += "    {\n      \"path\": ";
      quoted(entry.path);
      out += ",\n      \"size\": ";
      out += std::to_string(entry.size);
      out += ",\n      \"sha256\": ";
      quoted(entry.sha256);
      out += "\n    }";
      separator = ",\n";
    }
    // An empty list stays "[]" on one line, as a dump would write it.
    if (!manifest.files_manifest.empty()) out += "\n  ";
    out += "]";
    // Only signed releases have one; other records keep their old bytes.
    if (manifest.serial) out += ",\n  \"serial\": " + std::to_string(*manifest.serial);
    out += "\n}";
  } catch (const std::exception& error) {
    return fail("Failed to serialize installed manifest", error.what());
  }
  return out;
}

Result<void> write_installed_manifest(const InstalledManifest& manifest) {
  auto dir = client_install_dir();
  if (!dir) return Failure(std::move(dir.error()));
  if (auto made = platform::create_directories(*dir); !made)
    return fail("Failed to create manifest directory", made.error());
  // A record that cannot be serialized returns here, with the old file still in place.
  auto text = installed_manifest_text(manifest);
  if (!text) return Failure(std::move(text.error()));
  if (auto written = platform::replace_file_contents(*dir / kInstalledManifestName, *text); !written)
    return fail("Failed to write installed manifest", written.error());
  return {};
}

}  // namespace kelmora
