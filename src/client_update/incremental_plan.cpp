#include <algorithm>
#include <atomic>
#include <deque>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "client_update/incremental_update.h"
#include "client_update/manifest_path.h"
#include "client_update/swap_journal.h"
#include "core/text.h"
#include "core/worker_threads.h"
#include "platform/filesystem.h"
#include "platform/folder_handle.h"
#include "platform/path_text.h"
#include "transfer/file_digest.h"

namespace kelmora {
namespace {

// Entries by normalized path. Keys are views of the entries' own paths; only
// a path written with "\" needs a normalized copy, kept in `rewritten`.
class PathIndex {
 public:
  void reserve(std::size_t count) { entries_.reserve(count); }
  // A later entry for the same path replaces an earlier one.
  void add(const ManifestFileEntry& entry) {
    auto path = normalize_manifest_path(entry.path, scratch_);
    if (!path) return;
    std::string_view key = *path;
    if (key.data() == scratch_.data()) key = rewritten_.emplace_back(scratch_);
    entries_.insert_or_assign(key, &entry);
  }
  const ManifestFileEntry* find(std::string_view normalized) const {
    const auto found = entries_.find(normalized);
    return found == entries_.end() ? nullptr : found->second;
  }

 private:
  std::unordered_map<std::string_view, const ManifestFileEntry*> entries_;
  std::deque<std::string> rewritten_;
  std::string scratch_;
};

enum class Verdict : unsigned char { Keep, Fetch, Hash };

// Below this many entries per thread the stat pass stays on one thread.
constexpr std::size_t kStatsPerThread = 2048;

struct StatPart {
  std::optional<std::string> failure;
  std::vector<std::size_t> to_hash;
  std::vector<std::filesystem::path> hash_paths;  // below the install folder
  std::size_t done = 0;
  std::uint64_t done_bytes = 0;
};

// Metadata of entries below the install folder. A release lists a folder's
// files one after another, so each is looked up by its name from its own
// folder, held open while they last, rather than through its whole path.
class FolderLookup {
 public:
  // Without a handle of the install folder, each lookup takes the whole path.
  FolderLookup(const std::filesystem::path& install_dir, const platform::FolderHandle* root)
      : install_dir_(install_dir), root_(root) {}

  // What a normalized manifest path names, a link itself and not its target.
  Result<platform::FileStatus> status_of(std::string_view normalized) {
    if (root_ == nullptr) return platform::link_status(join_manifest_path(install_dir_, normalized));
    const std::size_t slash = normalized.rfind('/');
    if (slash == std::string_view::npos) return root_->link_status(platform::path_from_utf8(normalized));
    const std::string_view parent = normalized.substr(0, slash);
    if (!tried_ || parent != held_path_) {
      held_path_.assign(parent);
      auto opened = root_->open_folder(join_manifest_path({}, parent));
      if (opened) held_ = std::move(*opened);
      else held_.reset();
      opened_error_ = opened ? std::string() : std::move(opened.error());
      tried_ = true;
    }
    // A folder that cannot be opened holds no file the plan can keep.
    if (!held_) return fail(opened_error_);
    return held_->link_status(platform::path_from_utf8(normalized.substr(slash + 1)));
  }

 private:
  const std::filesystem::path& install_dir_;
  const platform::FolderHandle* root_;
  std::optional<platform::FolderHandle> held_;
  std::string held_path_;
  std::string opened_error_;
  bool tried_ = false;
};

// What a stat settles for a range of entries: kept (right size, vouched
// for by the record), fetched (missing, wrong size or kind) or to be hashed.
// Ranges run side by side; each writes only its own verdicts.
struct StatPass {
  const std::filesystem::path& install_dir;
  std::span<const ManifestFileEntry> files;
  const PathIndex& hints;
  const platform::FolderHandle* folder;
  std::vector<Verdict>& verdicts;

  StatPart run(std::size_t begin, std::size_t end) const {
    StatPart part;
    std::string scratch;
    FolderLookup lookup(install_dir, folder);
    for (std::size_t i = begin; i < end; ++i) {
      const auto& entry = files[i];
      auto path = normalize_manifest_path(entry.path, scratch);
      if (!path) {
        part.failure = std::move(path.error());
        return part;
      }
      auto status = lookup.status_of(*path);
      // Swapping a file in would move the player's whole folder aside.
      if (status && status->kind == platform::FileKind::Directory) {
        part.failure = fail("Manifest file path names a folder of the client", entry.path).error();
        return part;
      }
      const ManifestFileEntry* hint = nullptr;
      if (!status || status->kind != platform::FileKind::Regular || status->size != entry.size) {
        verdicts[i] = Verdict::Fetch;
      } else if (hint = hints.find(*path); !hint || !digests_match(hint->sha256, entry.sha256)) {
        verdicts[i] = Verdict::Hash;
        part.to_hash.push_back(i);
        part.hash_paths.push_back(join_manifest_path({}, *path));
        continue;
      }
      ++part.done;
      part.done_bytes = saturating_add(part.done_bytes, entry.size);
    }
    return part;
  }
};

}  // namespace

Result<std::vector<ManifestFileEntry>> plan_incremental_update(const std::filesystem::path& install_dir,
                                                               std::span<const ManifestFileEntry> files,
                                                               const std::optional<InstalledManifest>& record,
                                                               const PlanProgress& checked) {
  PathIndex hints;
  if (record) {
    hints.reserve(record->files_manifest.size());
    for (const auto& entry : record->files_manifest) hints.add(entry);
  }

  // First what a stat settles, in one quick pass split over the cores; then
  // the files only their digest can settle, hashed on every core.
  std::vector<Verdict> verdicts(files.size(), Verdict::Keep);
  std::size_t done = 0;
  std::uint64_t done_bytes = 0;
  if (checked) checked(done, done_bytes);
  // Looked up from the open folder: each stat walks only the entry's own path.
  const auto folder = platform::FolderHandle::open(install_dir);
  const StatPass pass{install_dir, files, hints, folder ? &*folder : nullptr, verdicts};
  const std::size_t parts = std::clamp<std::size_t>(files.size() / kStatsPerThread, 1, core_count());
  std::vector<StatPart> results(parts);
  std::atomic<std::size_t> next_part{0};
  run_on_threads(parts, [&] {
    for (std::size_t k = next_part++; k < parts; k = next_part++)
      results[k] = pass.run(files.size() * k / parts, files.size() * (k + 1) / parts);
  });
  // The first refused entry in manifest order, as a single pass would find it.
  std::vector<std::size_t> to_hash;
  std::vector<std::filesystem::path> hash_paths;
  for (auto& part : results) {
    if (part.failure) return Failure(std::move(*part.failure));
    done += part.done;
    done_bytes = saturating_add(done_bytes, part.done_bytes);
    to_hash.insert(to_hash.end(), part.to_hash.begin(), part.to_hash.end());
    std::move(part.hash_paths.begin(), part.hash_paths.end(), std::back_inserter(hash_paths));
  }

  std::mutex mutex;
  std::optional<std::string> failure;
  std::atomic<std::size_t> next{0};
  const auto hash = [&] {
    FileHasher hasher;
    for (std::size_t k = next++; k < to_hash.size(); k = next++) {
      const std::size_t i = to_hash[k];
      auto file = folder ? folder->open_read(hash_paths[k]) : platform::File::open_read(install_dir / hash_paths[k]);
      auto digest = file ? hasher.digest(*file, files[i].size) : fail("Failed to open file for SHA256", file.error());
      const std::lock_guard lock(mutex);
      if (!digest) {
        if (!failure) failure = std::move(digest.error());
        next = to_hash.size();
        return;
      }
      // A file grown since its stat cannot be the one expected.
      verdicts[i] = *digest && digests_match(**digest, files[i].sha256) ? Verdict::Keep : Verdict::Fetch;
      // Told per finished file, in the order they finish.
      ++done;
      done_bytes = saturating_add(done_bytes, files[i].size);
      if (checked) checked(done, done_bytes);
    }
  };
  run_on_threads(std::min(to_hash.size(), core_count()), hash);
  if (failure) return Failure(std::move(*failure));
  if (checked) checked(done, done_bytes);

  std::vector<ManifestFileEntry> plan;
  for (std::size_t i = 0; i < files.size(); ++i)
    if (verdicts[i] == Verdict::Fetch) plan.push_back(files[i]);
  return plan;
}

void remove_obsolete_files(const std::filesystem::path& install_dir, const std::optional<InstalledManifest>& record,
                           std::span<const ManifestFileEntry> files) {
  if (!record || record->files_manifest.empty()) return;
  PathIndex current;
  current.reserve(files.size());
  for (const auto& entry : files) current.add(entry);
  std::string scratch;
  for (const auto& entry : record->files_manifest) {
    auto path = normalize_manifest_path(entry.path, scratch);
    if (!path || current.find(*path)) continue;
    if (platform::remove_file(join_manifest_path(install_dir, *path))) remove_emptied_folders(install_dir, *path);
  }
}

}  // namespace kelmora
