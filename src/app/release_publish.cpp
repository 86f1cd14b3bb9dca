#include "app/release_publish.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <vector>

#include "app/release_patch_writer.h"
#include "app/release_zip_writer.h"
#include "client_update/manifest_conflicts.h"
#include "client_update/manifest_files.h"
#include "client_update/manifest_path.h"
#include "core/text.h"
#include "platform/filesystem.h"
#include "transfer/file_digest.h"
#include "transfer/file_patch.h"
#include "platform/path_text.h"

namespace kelmora {
namespace {

namespace fs = std::filesystem;

struct ReleaseFile {
  std::string path;  // "/" between folders
  fs::path source;
  std::uint64_t size = 0;
  std::string sha256;
  std::optional<FilePatch> patch = std::nullopt;
  bool executable = false;
};

constexpr const char* kPatchFolder = "patches";

// The previous release's files by path, for patching.
struct PreviousRelease {
  fs::path files_dir;
  std::vector<ManifestFileEntry> files;  // sorted by path

  const ManifestFileEntry* find(const std::string& path) const {
    const auto it = std::lower_bound(files.begin(), files.end(), path,
                                     [](const ManifestFileEntry& e, const std::string& p) { return e.path < p; });
    return it != files.end() && it->path == path ? &*it : nullptr;
  }
};

Result<PreviousRelease> read_previous_release(const fs::path& dir) {
  auto manifest = read_release_manifest(dir / "client-release-manifest.json");
  if (!manifest) return fail("Failed to read previous release", manifest.error());
  PreviousRelease previous{dir / "client-files", {}};
  for (auto& entry : manifest->files_manifest) {
    auto path = normalize_manifest_path(entry.path);
    if (!path) continue;
    entry.path = std::move(*path);
    previous.files.push_back(std::move(entry));
  }
  std::stable_sort(previous.files.begin(), previous.files.end(),
                   [](const auto& a, const auto& b) { return a.path < b.path; });
  return previous;
}

// A patch from the previous release's copy of the file, kept only when it is
// smaller than the file. A file that did not change, is new, is too large, or
// whose previous copy no longer matches its manifest gets none.
Result<std::optional<FilePatch>> patch_from_previous(const PreviousRelease& previous, const ReleaseFile& file,
                                                     const fs::path& out_files) {
  const ManifestFileEntry* old = previous.find(file.path);
  if (!old || digests_match(old->sha256, file.sha256)) return std::optional<FilePatch>{};
  if (old->size > kMaxPatchFileSize || file.size > kMaxPatchFileSize) return std::optional<FilePatch>{};
  const fs::path old_copy = previous.files_dir / platform::path_from_utf8(old->path);
  auto status = platform::file_status(old_copy);
  if (!status || status->size != old->size) return std::optional<FilePatch>{};
  auto base = read_patch_base(old_copy);
  if (!base) return Failure(std::move(base.error()));
  if (!digests_match(base->sha256, old->sha256)) return std::optional<FilePatch>{};

  // Named by both digests: the same pair is the same patch in any release.
  const std::string url = std::string(kPatchFolder) + "/" + base->sha256 + "-" + file.sha256 + ".zst";
  const fs::path out = out_files / platform::path_from_utf8(url);
  if (auto made = platform::create_directories(out.parent_path()); !made)
    return fail("Failed to create release folder", made.error());
  auto written = write_file_patch(*base, file.source, file.size, out);
  if (!written) return Failure(std::move(written.error()));
  if (written->size >= file.size) {
    (void)platform::remove_file(out);
    return std::optional<FilePatch>{};
  }
  return std::optional<FilePatch>(FilePatch{base->sha256, url, written->size, written->sha256});
}

// What a link in the client folder stands for: the file it points to, when
// that is a regular file inside the folder. The release holds that content
// under the link's own path, so every install gets a plain file there.
Result<fs::path> link_target(const fs::path& link, const fs::path& root, const std::string& relative) {
  const auto refuse = [&](std::string_view why) { return fail("Refused link in client folder", relative + ": " + std::string(why)); };
  std::error_code ec;
  const fs::path target = fs::canonical(link, ec);
  if (ec) return refuse("its target is missing");
  const fs::path inside = target.lexically_relative(root);
  if (inside.empty() || *inside.begin() == "..") return refuse("it points outside the client folder");
  const auto type = fs::status(target, ec).type();
  if (type == fs::file_type::directory) return refuse("it points at a folder");
  if (type != fs::file_type::regular) return refuse("it does not point at a regular file");
  return target;
}

Result<std::vector<ReleaseFile>> collect_files(const fs::path& client_dir) {
  std::vector<ReleaseFile> files;
  std::error_code ec;
  // Links are judged against the folder's real place.
  const fs::path root = fs::canonical(client_dir, ec);
  if (ec) return fail("Failed to read client folder", platform::display_text(client_dir) + ": " + ec.message());
  fs::recursive_directory_iterator it(root, ec), end;
  if (ec) return fail("Failed to read client folder", platform::display_text(root) + ": " + ec.message());
  for (; it != end; it.increment(ec)) {
    if (ec) return fail("Failed to read client folder", ec.message());
    // The entry's own path below the folder, never its target's.
    std::string relative = platform::display_text(it->path().lexically_relative(root).generic_string<fs::path::value_type>());
    fs::path source = it->path();
    if (it->is_symlink(ec)) {
      auto target = link_target(it->path(), root, relative);
      if (!target) return Failure(std::move(target.error()));
      source = std::move(*target);
    } else if (!it->is_regular_file(ec)) {
      continue;
    }
    if (auto valid = normalize_manifest_path(relative); !valid) return Failure(std::move(valid.error()));
    files.push_back(ReleaseFile{std::move(relative), std::move(source), 0, {}});
  }
  if (ec) return fail("Failed to read client folder", ec.message());
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  // A release must install on every system, including those where names
  // that differ only in letter case are one file.
  std::vector<ManifestFileEntry> listed;
  listed.reserve(files.size());
  for (const auto& file : files) listed.push_back({file.path, {}, 0});
  KELMORA_TRY_STATUS(check_manifest_paths(listed, LetterCase::Folded));
  return files;
}

}  // namespace

Result<void> publish_release(const PublishOptions& options) {
  // Clients show and record the version; an empty one names nothing.
  if (options.version.empty()) return fail("Invalid release version", "empty");
  auto files = collect_files(options.client_dir);
  if (!files) return Failure(std::move(files.error()));
  std::optional<PreviousRelease> previous;
  if (options.previous_dir && kCanMakePatches) {
    auto read = read_previous_release(*options.previous_dir);
    if (!read) return Failure(std::move(read.error()));
    previous = std::move(*read);
  }
  if (auto made = platform::create_directories(options.out_dir / "client-files"); !made)
    return fail("Failed to create release folder", made.error());

  const fs::path package = options.out_dir / "client-release.zip";
  auto zip = ReleaseZipWriter::create(package);
  if (!zip) return Failure(std::move(zip.error()));
  for (auto& file : *files) {
    auto status = platform::file_status(file.source);
    if (!status) return fail("Failed to inspect " + file.path, status.error());
    file.size = status->size;
    file.executable = status->executable;
    auto digest = sha256_file(file.source);
    if (!digest) return Failure(std::move(digest.error()));
    file.sha256 = std::move(*digest);
    // Before the copy below, which may overwrite the base when both releases
    // share a folder.
    if (previous) {
      auto patch = patch_from_previous(*previous, file, options.out_dir / "client-files");
      if (!patch) return fail("Failed to make patch for " + file.path, patch.error());
      file.patch = std::move(*patch);
    }
    const fs::path copy = options.out_dir / "client-files" / platform::path_from_utf8(file.path);
    if (auto made = platform::create_directories(copy.parent_path()); !made)
      return fail("Failed to create release folder", made.error());
    if (auto copied = platform::copy_file(file.source, copy); !copied)
      return fail("Failed to copy " + file.path, copied.error());
    KELMORA_TRY_STATUS(zip->add_file(file.path, file.source, file.executable));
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
    // Only when set: releases without executables keep their old bytes.
    if (file.executable) entry["executable"] = true;
    if (file.patch) {
      nlohmann::ordered_json patch = nlohmann::ordered_json::object();
      patch["fromSha256"] = file.patch->from_sha256;
      patch["url"] = file.patch->url;
      patch["size"] = file.patch->size;
      patch["sha256"] = file.patch->sha256;
      entry["patches"] = nlohmann::ordered_json::array({std::move(patch)});
    }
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
