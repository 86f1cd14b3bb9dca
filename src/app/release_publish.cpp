#include "app/release_publish.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <vector>

#include "app/release_zip_writer.h"
#include "client_update/manifest_path.h"
#include "platform/filesystem.h"
#include "transfer/file_digest.h"
#include "platform/path_text.h"

namespace kelmora {
namespace {

namespace fs = std::filesystem;

struct ReleaseFile {
  std::string path;  // "/" between folders
  fs::path source;
  std::uint64_t size = 0;
  std::string sha256;
};

Result<std::vector<ReleaseFile>> collect_files(const fs::path& root) {
  std::vector<ReleaseFile> files;
  std::error_code ec;
  fs::recursive_directory_iterator it(root, ec), end;
  if (ec) return fail("Failed to read client folder", platform::display_text(root) + ": " + ec.message());
  for (; it != end; it.increment(ec)) {
    if (ec) return fail("Failed to read client folder", ec.message());
    if (!it->is_regular_file(ec)) continue;
    std::string relative = platform::display_text(fs::relative(it->path(), root, ec).generic_string<fs::path::value_type>());
    if (auto valid = normalize_manifest_path(relative); !valid) return Failure(std::move(valid.error()));
    files.push_back(ReleaseFile{std::move(relative), it->path(), 0, {}});
  }
  if (ec) return fail("Failed to read client folder", ec.message());
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  return files;
}

}  // namespace

Result<void> publish_release(const PublishOptions& options) {
  auto files = collect_files(options.client_dir);
  if (!files) return Failure(std::move(files.error()));
  if (auto made = platform::create_directories(options.out_dir / "client-files"); !made)
    return fail("Failed to create release folder", made.error());

  const fs::path package = options.out_dir / "client-release.zip";
  auto zip = ReleaseZipWriter::create(package);
  if (!zip) return Failure(std::move(zip.error()));
  for (auto& file : *files) {
    auto status = platform::file_status(file.source);
    if (!status) return fail("Failed to inspect " + file.path, status.error());
    file.size = status->size;
    auto digest = sha256_file(file.source);
    if (!digest) return Failure(std::move(digest.error()));
    file.sha256 = std::move(*digest);
    const fs::path copy = options.out_dir / "client-files" / platform::path_from_utf8(file.path);
    if (auto made = platform::create_directories(copy.parent_path()); !made)
      return fail("Failed to create release folder", made.error());
    if (auto copied = platform::copy_file(file.source, copy); !copied)
      return fail("Failed to copy " + file.path, copied.error());
    KELMORA_TRY_STATUS(zip->add_file(file.path, file.source));
  }
  KELMORA_TRY_STATUS(zip->finish());

  auto package_digest = sha256_file(package);
  if (!package_digest) return Failure(std::move(package_digest.error()));
  auto package_status = platform::file_status(package);
  if (!package_status) return fail("Failed to inspect release package", package_status.error());

  nlohmann::ordered_json manifest = nlohmann::ordered_json::object();
  manifest["clientVersion"] = options.version;
  if (options.package_url) manifest["packageUrl"] = *options.package_url;
  if (options.file_base_url) manifest["fileBaseUrl"] = *options.file_base_url;
  manifest["packageSha256"] = *package_digest;
  manifest["packageSize"] = package_status->size;
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& file : *files) {
    nlohmann::ordered_json entry = nlohmann::ordered_json::object();
    entry["path"] = file.path;
    entry["size"] = file.size;
    entry["sha256"] = file.sha256;
    list.push_back(std::move(entry));
  }
  manifest["filesManifest"] = std::move(list);
  if (options.signing) add_release_seal(manifest, *options.signing);
  std::string text;
  try {
    text = manifest.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::strict) + "\n";
  } catch (const std::exception& error) {
    return fail("Failed to serialize release manifest", error.what());
  }
  const fs::path manifest_path = options.out_dir / "client-release-manifest.json";
  if (auto written = platform::write_file(manifest_path, text); !written)
    return fail("Failed to write release manifest", written.error());
  return write_manifest_signature(manifest_path, manifest_path, options.signing);
}

}  // namespace kelmora
