/*
 * Rebuilds one client file from its installed copy and a patch. The installed file is read and
 * hashed, patches made from that digest become candidates, and they are tried smallest first until
 * one yields the size and SHA-256 of the manifest entry. Each try downloads to the patch file,
 * decodes into the staged path and then removes the patch file, so successive tries reuse the same
 * two paths. Decodes take turns on one process-wide mutex, while downloads may overlap.
 */
#include "client_update/patch_download.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "client_update/incremental_update.h"
#include "client_update/manifest_path.h"
#include "core/text.h"
#include "platform/filesystem.h"
#include "platform/sha256.h"
#include "transfer/file_digest.h"
#include "transfer/bsdiff_patch.h"
#include "transfer/file_patch.h"

namespace kelmora {
namespace {

namespace fs = std::filesystem;

// A decoder keeps a history as long as the new file (up to the patch cap) or
// the stream's window: one decode at a time, however many patches the batch
// fetches at once.
std::mutex g_one_decode_at_a_time;

// Writes and hashes each chunk as it arrives, so the patch need not be read back from disk for its
// digest check.
Result<void> download_patch(platform::HttpClient& client, const std::string& url, const FilePatch& patch,
                            const fs::path& patch_file, const PatchWatch& watch) {
  platform::File file;
  std::optional<platform::Sha256> hash;
  std::uint64_t received = 0;
  platform::HttpBodyReceiver receiver;
  receiver.on_head = [&](const platform::HttpResponseHead& head) -> Result<void> {
    if (platform::is_http_error_status(head.status))
      return fail("Patch download returned HTTP error", platform::http_status_error_text(head));
    // Created only once the status is accepted, so an HTTP error page leaves no patch file behind.
    // on_chunk depends on this callback having run: until then there is no open file and hash is
    // empty.
    auto created = platform::File::create(patch_file);
    if (!created) return fail("Failed to create patch file", created.error());
    file = std::move(*created);
    auto fresh = platform::Sha256::create();
    if (!fresh) return fail("Failed to hash patch", fresh.error());
    hash.emplace(std::move(*fresh));
    return {};
  };
  receiver.on_chunk = [&](std::span<const char> chunk) -> Result<void> {
    // Written as a subtraction because received plus the chunk could wrap. received stays at or
    // below patch.size, so the difference cannot underflow: with a size of 100 and 90 received, a
    // chunk of 11 is refused before any of it is written.
    if (chunk.size() > patch.size - received)
      return fail("Patch larger than its " + std::to_string(patch.size) + " bytes");
    if (auto written = file.write_all(chunk.data(), chunk.size()); !written)
      return fail("Failed to write patch file", written.error());
    hash->update(chunk.data(), chunk.size());
    received += chunk.size();
    watch.received(chunk.size());
    return {};
  };
  receiver.stop = watch.stopped;
  auto got = client.get(url, receiver);
  // Closed before the result is examined, so the handle is gone on each path when the caller
  // decodes or removes the file.
  file.close();
  if (!got) {
    switch (got.error().stage) {
      case platform::HttpStage::Request: return fail("Patch download request failed", got.error().text);
      case platform::HttpStage::Body: return fail("Failed while downloading patch", got.error().text);
      // These two pass through without a prefix, since the head and chunk callbacks already word
      // their failures in full.
      case platform::HttpStage::Head:
      case platform::HttpStage::Chunk: return fail(std::move(got.error().text));
    }
  }
  // A longer body was stopped in on_chunk, so this catches a short one. Passing it also means hash
  // is set, because apply_one refuses a size of zero and bytes are counted only after hashing.
  if (received != patch.size)
    return fail("Patch incomplete: received " + std::to_string(received) + " bytes of " + std::to_string(patch.size));
  const std::string digest = sha256_hex(hash->finish());
  if (!digests_match(digest, patch.sha256))
    return fail("Patch SHA256 invalid: expected " + patch.sha256 + ", received " + digest);
  return {};
}

// One patch fetched and decoded into `staged`, checked like a downloaded
// file. Answers the patch's size.
Result<std::uint64_t> apply_one(platform::HttpClient& client, std::string_view file_base_url, std::string_view path,
                                const ManifestFileEntry& entry, const PatchBase& base, const FilePatch& patch,
                                bool bsdiff, const fs::path& staged, const fs::path& patch_file,
                                const PatchWatch& watch) {
  // The patch lies under the file base URL, like the files themselves.
  auto relative = normalize_manifest_path(patch.url);
  if (!relative) return Failure(std::move(relative.error()));
  // This bounds the disk use too, since the download stops at patch.size.
  if (patch.size == 0 || patch.size > kMaxPatchFileSize) return fail("Invalid patch size", std::to_string(patch.size));

  watch.chosen(patch);
  auto fetched = download_patch(client, release_file_url(file_base_url, *relative), patch, patch_file, watch);
  // A placeholder that both branches overwrite. Keeping the outcome here lets success and failure
  // share the one removal of the patch file.
  Result<PatchOutput> built = Failure(std::string());
  if (fetched) {
    // Taken after the download, so a slow transfer does not keep another file's decode waiting.
    std::lock_guard lock(g_one_decode_at_a_time);
    built = bsdiff ? apply_bsdiff_patch(base, patch_file, staged, entry.size)
                   : apply_file_patch(base, patch_file, staged, entry.size);
  } else {
    built = Failure(std::move(fetched.error()));
  }
  (void)platform::remove_file(patch_file);
  if (!built) return Failure(std::move(built.error()));
  // The patch digest vouches only for the patch, so the rebuilt file must match the entry by
  // itself.
  if (built->size != entry.size)
    return fail("Download incompleto de " + std::string(path) + ": recebido " + std::to_string(built->size) +
                " bytes de " + std::to_string(entry.size) + " bytes");
  if (!digests_match(built->sha256, entry.sha256))
    return fail("SHA256 invalido para " + std::string(path) + ". Esperado " + entry.sha256 + ", recebido " +
                built->sha256);
  return patch.size;
}

}  // namespace

Result<std::uint64_t> fetch_with_patch(platform::HttpClient& client, std::string_view file_base_url,
                                       const fs::path& install_dir, std::string_view path,
                                       const ManifestFileEntry& entry, const fs::path& staged,
                                       const fs::path& patch_file, const PatchWatch& watch) {
  // Above this limit zstd patches are not considered, so without bsdiff patches there is no reason
  // to read the installed file.
  if (entry.size > kMaxPatchTargetSize && entry.bsdiff_patches.empty()) return fail("file too large to patch");
  const fs::path installed = join_manifest_path(install_dir, path);
  auto status = platform::link_status(installed);
  if (!status || status->kind != platform::FileKind::Regular) return fail("no installed file to patch");
  if (status->size > kMaxPatchFileSize) return fail("installed file too large to patch");

  auto base = read_patch_base(installed);
  if (!base) return Failure(std::move(base.error()));
  // The first patch of each kind from the installed file, the smaller first;
  // a zstd patch only where its decoder's window allows the new file.
  struct Candidate {
    // Points into the entry's own lists, which outlive the candidates.
    const FilePatch* patch;
    bool bsdiff;
  };
  std::vector<Candidate> candidates;
  const auto pick = [&](const std::vector<FilePatch>& list, bool bsdiff) {
    for (const auto& patch : list)
      if (digests_match(patch.from_sha256, base->sha256)) {
        candidates.push_back({&patch, bsdiff});
        return;
      }
  };
  if (entry.size <= kMaxPatchTargetSize) pick(entry.patches, false);
  pick(entry.bsdiff_patches, true);
  if (candidates.empty()) return fail("no patch from the installed file", base->sha256);
  // Being stable, the sort keeps the zstd patch first when sizes are equal, as it was pushed
  // first. With zstd at 900 bytes and bsdiff at 700, bsdiff goes first.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.patch->size < b.patch->size; });
  // Needs no end condition: the list is not empty here, and the last candidate's result is
  // returned whether it worked or not.
  for (std::size_t i = 0;; ++i) {
    auto applied = apply_one(client, file_base_url, path, entry, *base, *candidates[i].patch, candidates[i].bsdiff,
                             staged, patch_file, watch);
    // A stopped batch does not start the second download.
    if (applied || i + 1 == candidates.size() || (watch.stopped && watch.stopped())) return applied;
    if (watch.failed) watch.failed(applied.error());
  }
}

}  // namespace kelmora
