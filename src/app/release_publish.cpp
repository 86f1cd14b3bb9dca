#include "app/release_publish.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <thread>
#include <nlohmann/json.hpp>
#include <vector>

#include "app/release_bsdiff_writer.h"
#include "app/release_patch_writer.h"
#include "app/release_zip_writer.h"
#include "client_update/manifest_conflicts.h"
#include "client_update/manifest_files.h"
#include "client_update/manifest_path.h"
#include "core/text.h"
#include "platform/filesystem.h"
#include "transfer/bsdiff_patch.h"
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
  std::vector<FilePatch> patches = {};
  bool executable = false;
  std::vector<FilePatch> bsdiff_patches = {};
};

constexpr const char* kPatchFolder = "patches";
// Patches made at once use at most about this much memory.
constexpr std::uint64_t kPatchMemoryBudget = 1024ull * 1024 * 1024;
// What the encoder's match finders take at the patch level, whatever the file.
constexpr std::uint64_t kEncoderTables = 160ull * 1024 * 1024;

// What the bsdiff search adds: the suffix array, four bytes per old byte.
constexpr std::uint64_t kSuffixBytes = 4;
// The file name endings of the two kinds, in the patch folder.
constexpr std::string_view kZstdPatchEnding = ".zst";
constexpr std::string_view kBsdiffPatchEnding = ".bsdiff";

// Both digests as computed here (lowercase).
std::string patch_url(const std::string& from_sha256, const std::string& to_sha256, std::string_view ending) {
  return std::string(kPatchFolder) + "/" + from_sha256 + "-" + to_sha256 + std::string(ending);
}

std::string ascii_lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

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

// The patches of one file from one earlier copy: a zstd one and a bsdiff one,
// each kept only when it is smaller than what a launcher would fetch
// otherwise (the file, or for bsdiff the zstd patch).
struct MadePatches {
  std::optional<FilePatch> zstd;
  std::optional<FilePatch> bsdiff;
};

using PatchWriter = Result<PatchOutput> (*)(const PatchBase&, const fs::path&, std::uint64_t, const fs::path&);

// One patch of `file` from `base` under `url`, or none when it is not
// smaller than `limit`.
Result<std::optional<FilePatch>> patch_below(const PatchBase& base, const ReleaseFile& file, PatchWriter writer,
                                             const std::string& url, std::uint64_t limit, const fs::path& out_files) {
  const fs::path out = out_files / platform::path_from_utf8(url);
  if (auto made = platform::create_directories(out.parent_path()); !made)
    return fail("Failed to create release folder", made.error());
  auto written = writer(base, file.source, file.size, out);
  if (!written) return Failure(std::move(written.error()));
  if (written->size >= limit) {
    (void)platform::remove_file(out);
    return std::optional<FilePatch>{};
  }
  return std::optional<FilePatch>(FilePatch{base.sha256, url, written->size, written->sha256});
}

// The patches from an earlier release's copy of the file. A file that did
// not change, is new, is too large, or whose earlier copy no longer matches
// its manifest gets none.
Result<MadePatches> patch_from_previous(const PreviousRelease& previous, const ManifestFileEntry& old,
                                        const ReleaseFile& file, const fs::path& out_files) {
  const fs::path old_copy = previous.files_dir / platform::path_from_utf8(old.path);
  auto status = platform::file_status(old_copy);
  if (!status || status->size != old.size) return MadePatches{};
  auto base = read_patch_base(old_copy);
  if (!base) return Failure(std::move(base.error()));
  if (!digests_match(base->sha256, old.sha256)) return MadePatches{};

  // Named by both digests: the same pair is the same patch in any release.
  MadePatches made;
  if (file.size <= kMaxPatchTargetSize) {
    auto zstd = patch_below(*base, file, &write_file_patch, patch_url(base->sha256, file.sha256, kZstdPatchEnding),
                            file.size, out_files);
    if (!zstd) return Failure(std::move(zstd.error()));
    made.zstd = std::move(*zstd);
  }
  if (kCanMakeBsdiffPatches) {
    const std::uint64_t limit = made.zstd ? made.zstd->size : file.size;
    auto bsdiff = patch_below(*base, file, &write_bsdiff_patch,
                              patch_url(base->sha256, file.sha256, kBsdiffPatchEnding), limit, out_files);
    if (!bsdiff) return Failure(std::move(bsdiff.error()));
    made.bsdiff = std::move(*bsdiff);
  }
  return made;
}

// One patch to make: an earlier copy of a file into its new content.
struct PatchJob {
  const PreviousRelease* previous = nullptr;
  const ManifestFileEntry* old = nullptr;
  std::size_t file = 0;  // the first file with this content
  std::uint64_t memory = 0;
  Result<MadePatches> made = MadePatches{};
};

// Every distinct pair (old content, new content) once: identical files and
// earlier releases that held the same old file share one patch.
std::vector<PatchJob> plan_patches(const std::vector<PreviousRelease>& previous, const std::vector<ReleaseFile>& files,
                                   std::vector<std::vector<std::size_t>>& jobs_of_file) {
  std::vector<PatchJob> jobs;
  std::map<std::pair<std::string, std::string>, std::size_t> by_pair;
  jobs_of_file.assign(files.size(), {});
  for (std::size_t i = 0; i < files.size(); ++i) {
    const ReleaseFile& file = files[i];
    // A bsdiff patch is applied without holding the new file; a zstd one is not.
    if (file.size > (kCanMakeBsdiffPatches ? kMaxPatchFileSize : kMaxPatchTargetSize)) continue;
    for (const auto& release : previous) {
      const ManifestFileEntry* old = release.find(file.path);
      if (!old || digests_match(old->sha256, file.sha256) || old->size > kMaxPatchFileSize) continue;
      const auto key = std::make_pair(ascii_lower(old->sha256), ascii_lower(file.sha256));
      auto [at, added] = by_pair.emplace(key, jobs.size());
      if (added) {
        // The base in memory and the encoder's tables, with the new file's
        // window for zstd, or the new file, the suffix array and the
        // stream's window for bsdiff: one after the other.
        const std::uint64_t zstd = 2 * file.size;
        const std::uint64_t bsdiff = kCanMakeBsdiffPatches
            ? kSuffixBytes * old->size + file.size + std::min<std::uint64_t>(file.size, 1ull << kBsdiffWindowLogMax)
            : 0;
        jobs.push_back(PatchJob{&release, old, i, old->size + std::max(zstd, bsdiff) + kEncoderTables});
      }
      auto& listed = jobs_of_file[i];
      if (std::find(listed.begin(), listed.end(), at->second) == listed.end()) listed.push_back(at->second);
    }
  }
  return jobs;
}

// Makes the patches on every core, within a memory budget: a job that does
// not fit waits until others finish, and one larger than the budget runs alone.
void make_patches(std::vector<PatchJob>& jobs, const std::vector<ReleaseFile>& files, const fs::path& out_files) {
  std::mutex lock;
  std::condition_variable freed;
  std::size_t next = 0;
  std::uint64_t in_use = 0;
  const auto work = [&] {
    for (;;) {
      PatchJob* job = nullptr;
      {
        std::unique_lock held(lock);
        if (next == jobs.size()) return;
        job = &jobs[next++];
        freed.wait(held, [&] { return in_use == 0 || in_use + job->memory <= kPatchMemoryBudget; });
        in_use += job->memory;
      }
      job->made = patch_from_previous(*job->previous, *job->old, files[job->file], out_files);
      {
        std::lock_guard held(lock);
        in_use -= job->memory;
      }
      freed.notify_all();
    }
  };
  const std::size_t count =
      std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, std::max<std::size_t>(jobs.size(), 1));
  std::vector<std::jthread> workers;
  for (std::size_t i = 1; i < count; ++i) workers.emplace_back(work);
  work();
}

bool is_patch_name(std::string_view name) {
  const auto hex = [](std::string_view text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
             return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
  };
  const std::string_view ending = name.substr(std::min<std::size_t>(name.size(), 64 + 1 + 64));
  return name.size() > 64 + 1 + 64 && hex(name.substr(0, 64)) && name[64] == '-' && hex(name.substr(65, 64)) &&
         (ending == kZstdPatchEnding || ending == kBsdiffPatchEnding);
}

// Patch files that no longer serve this release: only regular files named
// the way publish names patches, so nothing an operator put there goes.
void prune_patches(const fs::path& patch_dir, const std::set<std::string>& kept) {
  auto entries = platform::list_directory(patch_dir);
  if (!entries) return;
  for (const auto& entry : *entries) {
    std::string name;
    if (!platform::file_name_text(entry, name) || !is_patch_name(name) || kept.contains(name)) continue;
    auto status = platform::link_status(entry);
    if (status && status->kind == platform::FileKind::Regular) (void)platform::remove_file(entry);
  }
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

nlohmann::ordered_json patch_list(const std::vector<FilePatch>& made) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& one : made) {
    nlohmann::ordered_json patch = nlohmann::ordered_json::object();
    patch["fromSha256"] = one.from_sha256;
    patch["url"] = one.url;
    patch["size"] = one.size;
    patch["sha256"] = one.sha256;
    list.push_back(std::move(patch));
  }
  return list;
}

}  // namespace

Result<void> publish_release(const PublishOptions& options) {
  // Clients show and record the version; an empty one names nothing.
  if (options.version.empty()) return fail("Invalid release version", "empty");
  auto files = collect_files(options.client_dir);
  if (!files) return Failure(std::move(files.error()));
  std::vector<PreviousRelease> previous;
  if (kCanMakePatches) {
    for (const auto& dir : options.previous_dirs) {
      auto read = read_previous_release(dir);
      if (!read) return Failure(std::move(read.error()));
      previous.push_back(std::move(*read));
    }
  }
  const fs::path out_files = options.out_dir / "client-files";
  if (auto made = platform::create_directories(out_files); !made)
    return fail("Failed to create release folder", made.error());

  for (auto& file : *files) {
    auto status = platform::file_status(file.source);
    if (!status) return fail("Failed to inspect " + file.path, status.error());
    file.size = status->size;
    file.executable = status->executable;
    auto digest = sha256_file(file.source);
    if (!digest) return Failure(std::move(digest.error()));
    file.sha256 = std::move(*digest);
  }
  // All patches before the copies below, which may overwrite a base when
  // releases share a folder.
  std::vector<std::vector<std::size_t>> jobs_of_file;
  std::vector<PatchJob> jobs = plan_patches(previous, *files, jobs_of_file);
  make_patches(jobs, *files, out_files);
  std::set<std::string> kept_patches;
  for (std::size_t i = 0; i < files->size(); ++i) {
    for (const std::size_t index : jobs_of_file[i]) {
      auto& made = jobs[index].made;
      if (!made) return fail("Failed to make patch for " + (*files)[jobs[index].file].path, made.error());
      const auto keep = [&](const std::optional<FilePatch>& patch, std::vector<FilePatch>& list) {
        if (!patch) return;
        list.push_back(*patch);
        kept_patches.insert(platform::display_text(platform::path_from_utf8(patch->url).filename()));
      };
      keep(made->zstd, (*files)[i].patches);
      keep(made->bsdiff, (*files)[i].bsdiff_patches);
    }
  }

  const fs::path package = options.out_dir / "client-release.zip";
  auto zip = ReleaseZipWriter::create(package);
  if (!zip) return Failure(std::move(zip.error()));
  for (auto& file : *files) {
    const fs::path copy = out_files / platform::path_from_utf8(file.path);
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
    // Older launchers know "patches" only and skip the other key.
    if (!file.patches.empty()) entry["patches"] = patch_list(file.patches);
    if (!file.bsdiff_patches.empty()) entry["bsdiffPatches"] = patch_list(file.bsdiff_patches);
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
  KELMORA_TRY_STATUS(write_manifest_signature(manifest_path, manifest_path, options.signing));
  // Only once the new manifest is in place: the old one may still name them.
  prune_patches(out_files / kPatchFolder, kept_patches);
  return {};
}

}  // namespace kelmora
