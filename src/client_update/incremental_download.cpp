#include "client_update/incremental_download.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "client_update/incremental_update.h"
#include "client_update/kept_download.h"
#include "client_update/manifest_path.h"
#include "client_update/patch_download.h"
#include "client_update/retry_pause.h"
#include "client_update/space_demands.h"
#include "core/text.h"
#include "core/transfer_progress.h"
#include "core/worker_threads.h"
#include "environment/launcher_log.h"
#include "platform/failpoint.h"
#include "platform/filesystem.h"
#include "platform/http_client.h"
#include "platform/sha256.h"
#include "transfer/file_digest.h"
#include "transfer/free_space.h"

namespace kelmora {
namespace {

namespace fs = std::filesystem;

constexpr int kAttempts = 3;
constexpr auto kPauseAfterFailure = std::chrono::milliseconds(2000);
constexpr std::size_t kCopyBufferSize = 1024 * 1024;

// What the transfers of one batch share. Progress is sent under the lock, so
// events keep their order whichever thread sends them.
class Batch {
 public:
  Batch(const ProgressSink& sink, std::span<const ManifestFileEntry> plan) : events_(sink), plan_(plan) {
    sum_ = total_size(plan);
    total_ = sum_ == 0 ? 1 : sum_;
  }

  std::uint64_t total() const { return total_; }
  bool stopped() const { return stopped_.load(); }

  // The next planned entry to fetch, or none when all are taken or the batch
  // stopped.
  std::optional<std::size_t> take() {
    std::lock_guard lock(mutex_);
    if (stopped_.load() || next_ >= plan_.size()) return std::nullopt;
    return next_++;
  }

  void received(std::uint64_t bytes) {
    std::lock_guard lock(mutex_);
    in_flight_ = saturating_add(in_flight_, bytes);
    events_.received(bytes, saturating_add(done_, in_flight_));
    const std::uint64_t percent = saturating_mul(saturating_add(done_, in_flight_), 100) / total_;
    shown_ = std::max(shown_, static_cast<std::uint8_t>(std::min<std::uint64_t>(percent, 100)));
    // "(i/N)": the file under way in a one-at-a-time count.
    const std::size_t current = std::min(finished_ + 1, plan_.size());
    // One event per visible change, not per chunk.
    if (shown_ == emitted_percent_ && current == emitted_file_) return;
    emitted_percent_ = shown_;
    emitted_file_ = current;
    events_.emit("downloading", shown_,
                 "Baixando atualizacao... " + std::to_string(shown_) + "% (" + std::to_string(current) + "/" +
                     std::to_string(plan_.size()) + ")",
                 saturating_add(done_, in_flight_), sum_);
  }

  // The bytes the batch took over the wire: patches, retries and all.
  std::uint64_t downloaded() const { return events_.downloaded(); }
  // No more events from the batch; the next phase's may follow.
  void end_events() { events_.stop(); }

  // A file fetched as a patch counts by the patch's size in the total, and
  // by its own again when the patch fails. The shown percent never goes back.
  void recount(std::uint64_t from, std::uint64_t to) {
    std::lock_guard lock(mutex_);
    sum_ = saturating_add(sum_ - std::min(sum_, from), to);
    total_ = sum_ == 0 ? 1 : sum_;
  }

  // An attempt's bytes no longer count as under way; a finished file counts
  // by its manifest size.
  void attempt_ended(std::uint64_t bytes, std::optional<std::uint64_t> finished_size) {
    std::lock_guard lock(mutex_);
    in_flight_ -= std::min(in_flight_, bytes);
    if (finished_size) {
      done_ = saturating_add(done_, *finished_size);
      ++finished_;
    }
  }

  // The first failure stops the batch and is its answer.
  void fail_with(std::string text) {
    std::lock_guard lock(mutex_);
    if (!failure_) failure_ = std::move(text);
    stopped_.store(true);
  }
  std::optional<std::string> failure() {
    std::lock_guard lock(mutex_);
    return failure_;
  }

 private:
  TransferProgress events_;
  std::span<const ManifestFileEntry> plan_;
  std::mutex mutex_;
  std::atomic<bool> stopped_{false};
  std::optional<std::string> failure_;
  std::size_t next_ = 0;
  std::size_t finished_ = 0;
  std::uint64_t sum_ = 0;          // sizes of the planned files, saturating
  std::uint64_t total_ = 1;        // T, at least 1
  std::uint64_t done_ = 0;         // C: sizes of the files finished
  std::uint64_t in_flight_ = 0;    // bytes of the attempts under way
  std::uint8_t shown_ = 0;
  int emitted_percent_ = -1;  // the last event sent, none at first
  std::size_t emitted_file_ = 0;
};

// One GET of a planned file into `kept`, continuing its kept bytes where the
// server allows it. The batch counts the bytes under way; the caller tells
// it when kept bytes stop counting.
Result<void> download_file_attempt(platform::HttpClient& client, Batch& batch, const ManifestFileEntry& entry,
                                   const std::string& path, const std::string& url, KeptDownload& kept) {
  // Past the manifest's size (0 included) the file cannot pass the length
  // test: the attempt ends there instead of filling the disk.
  const std::uint64_t limit = entry.size;
  // A request for the rest answered by neither the rest nor the whole file:
  // the kept bytes go and the whole file is asked for at once.
  bool range_refused = false;
  platform::HttpBodyReceiver receiver;
  receiver.on_head = [&](const platform::HttpResponseHead& head) -> Result<void> {
    const bool continued = kept.continued_by(head);
    if (kept.has_kept_bytes() && !continued && (head.status == 206 || head.status == 416)) {
      range_refused = true;
      return fail("range refused");
    }
    if (platform::is_http_error_status(head.status))
      return fail("File download returned HTTP error", platform::http_status_error_text(head));
    if (continued) {
      if (auto opened = kept.carry_on(); !opened) return fail("Failed to open update file", opened.error());
    } else {
      batch.attempt_ended(kept.size(), std::nullopt);
      // Bytes kept for a later attempt must belong to the declared whole.
      const auto total = head.content_length && *head.content_length == entry.size && entry.size != 0
                             ? head.content_length
                             : std::nullopt;
      if (auto created = kept.start_over(head, total); !created)
        return fail("Failed to create update file", created.error());
    }
    return {};
  };
  receiver.on_chunk = [&](std::span<const char> chunk) -> Result<void> {
    if (chunk.size() > limit - kept.size())
      return fail("Download maior que o esperado de " + path + ": recebido mais de " + std::to_string(limit) +
                  " bytes");
    if (auto written = kept.write(chunk); !written) return fail("Failed to write update file", written.error());
    batch.received(chunk.size());
    return {};
  };
  receiver.stop = [&batch] { return batch.stopped(); };

  auto got = client.get(url, receiver, kept.request_headers());
  if (!got && range_refused) {
    batch.attempt_ended(kept.size(), std::nullopt);
    kept.discard();
    got = client.get(url, receiver);
  }
  if (!got) {
    switch (got.error().stage) {
      case platform::HttpStage::Request: return fail("File download request failed", got.error().text);
      case platform::HttpStage::Body: return fail("Failed while downloading update file", got.error().text);
      case platform::HttpStage::Head:
      case platform::HttpStage::Chunk: return fail(std::move(got.error().text));
    }
  }
  if (kept.size() != entry.size)
    return fail("Download incompleto de " + path + ": recebido " + std::to_string(kept.size()) + " bytes de " +
                std::to_string(entry.size) + " bytes");
  std::string digest = kept.finish();
  if (digest.empty()) {
    auto hashed = sha256_file(kept.path());
    if (!hashed) return Failure(std::move(hashed.error()));
    digest = std::move(*hashed);
  }
  if (!digests_match(digest, entry.sha256))
    return fail("SHA256 invalido para " + path + ". Esperado " + entry.sha256 + ", recebido " + digest);
  return {};
}

// The output from the installed file and a patch, when the entry has a
// patch from it; false leaves no output, and the whole file is fetched. The
// patch itself waits in `staging`, out of the client's folder.
bool try_patch(platform::HttpClient& client, Batch& batch, std::string_view file_base_url,
               const fs::path& install_dir, const fs::path& staging, const std::string& path,
               const ManifestFileEntry& entry, const fs::path& output) {
  std::uint64_t received = 0;
  std::optional<std::uint64_t> counted;
  PatchWatch watch;
  // A second patch, tried when the first failed, takes the first's place.
  watch.chosen = [&](const FilePatch& patch) {
    batch.recount(counted.value_or(entry.size), patch.size);
    counted = patch.size;
  };
  watch.received = [&](std::uint64_t bytes) {
    received += bytes;
    batch.received(bytes);
  };
  watch.stopped = [&batch] { return batch.stopped(); };
  watch.failed = [&path](const std::string& why) { log_failure("patch not used for " + path, why); };
  auto patch_file = resolve_manifest_path(staging, path);
  if (!patch_file) return false;
  *patch_file += ".kelmora-patch";
  if (auto made = platform::create_directories(patch_file->parent_path()); !made) {
    log_failure("patch not used for " + path, made.error());
    return false;
  }
  auto patched = fetch_with_patch(client, file_base_url, install_dir, path, entry, output, *patch_file, watch);
  batch.attempt_ended(received, patched ? counted : std::nullopt);
  if (patched) {
    append_log("patched " + path + " with " + std::to_string(*patched) + " bytes");
    return true;
  }
  if (counted) batch.recount(*counted, entry.size);
  (void)platform::remove_file(output);
  log_failure("patch not used for " + path, patched.error());
  return false;
}

// Three attempts at one planned file, each continuing the bytes the one
// before kept; a batch stopped by another file's failure ends them early,
// leaving no partial file behind. The bytes go straight to `output` and are
// hashed as they arrive; the batch flushes them all at once afterwards.
Result<void> download_planned_file(platform::HttpClient& client, Batch& batch, std::string_view file_base_url,
                                   const fs::path& install_dir, const fs::path& staging,
                                   const ManifestFileEntry& entry, const fs::path& output) {
  auto path = normalize_manifest_path(entry.path);
  if (!path) return Failure(std::move(path.error()));
  if ((!entry.patches.empty() || !entry.bsdiff_patches.empty()) && try_patch(client, batch, file_base_url, install_dir, staging, *path, entry, output))
    return failpoint("after-update-copy-written");
  const std::string url = release_file_url(file_base_url, *path);
  KeptDownload kept(output);
  std::string last_error;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    auto done = download_file_attempt(client, batch, entry, *path, url, kept);
    if (done) {
      batch.attempt_ended(kept.size(), entry.size);
      return failpoint("after-update-copy-written");
    }
    last_error = std::move(done.error());
    const std::uint64_t before = kept.size();
    kept.attempt_failed();
    if (batch.stopped() || attempt == kAttempts) kept.discard();
    batch.attempt_ended(before - kept.size(), std::nullopt);
    if (batch.stopped()) return fail(std::move(last_error));
    if (attempt < kAttempts) pause_between_attempts(kPauseAfterFailure);
  }
  return fail("Nao foi possivel baixar " + *path, last_error);
}

// A file of the same content as one already fetched is copied from it, at
// most its signed size, through the launcher's own opens (no link followed).
Result<void> copy_fetched_file(const fs::path& from, const fs::path& to, std::uint64_t size) {
  auto source = platform::File::open_own_read(from);
  if (!source) return fail("Failed to copy update file", source.error());
  auto target = platform::File::create(to);
  if (!target) return fail("Failed to copy update file", target.error());
  std::vector<char> buffer(kCopyBufferSize);
  for (std::uint64_t done = 0; done < size;) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size - done));
    auto got = source->read(buffer.data(), want);
    if (!got) return fail("Failed to copy update file", got.error());
    if (*got == 0) return fail("Failed to copy update file", "source shorter than its size");
    if (auto written = target->write_all(buffer.data(), *got); !written)
      return fail("Failed to copy update file", written.error());
    done += *got;
  }
  target->start_writeback();
  return failpoint("after-update-copy-written");
}

// The content's key: one fetch serves every entry with the same digest and size.
std::string content_key(const ManifestFileEntry& entry) {
  std::string key = entry.sha256;
  for (auto& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return key + ":" + std::to_string(entry.size);
}

}  // namespace

Result<std::uint64_t> download_planned_files(const ProgressSink& progress, std::string_view file_base_url,
                                             const fs::path& staging, std::span<const ManifestFileEntry> plan,
                                             std::span<const fs::path> outputs, const fs::path& install_dir) {
  if (outputs.size() != plan.size()) return fail("Failed to plan update files", "one output per file is needed");
  if (platform::path_exists(staging))
    if (auto removed = platform::remove_tree(staging); !removed)
      return fail("Failed to remove old incremental staging", removed.error());
  if (auto made = platform::create_directories(staging); !made)
    return fail("Failed to create incremental staging", made.error());
  auto client = platform::HttpClient::create();
  if (!client) return fail("Failed to create HTTP client", client.error());

  // Each content once: the first entry of a digest is fetched, the others
  // copy it once it is verified.
  std::vector<ManifestFileEntry> unique;
  std::vector<std::size_t> fetched_as;  // plan index -> index in `unique`
  std::vector<fs::path> unique_outputs;
  {
    std::map<std::string, std::size_t> seen;
    for (std::size_t i = 0; i < plan.size(); ++i) {
      const auto [at, fresh] = seen.try_emplace(content_key(plan[i]), unique.size());
      if (fresh) {
        unique.push_back(plan[i]);
        unique_outputs.push_back(outputs[i]);
      }
      fetched_as.push_back(at->second);
    }
  }

  Batch batch(progress, unique);
  KELMORA_TRY_STATUS(ensure_free_space(install_dir, file_batch_demand(total_size(plan)), kUpdateAction));

  const auto fetch = [&] {
    while (const auto index = batch.take()) {
      auto fetched = download_planned_file(*client, batch, file_base_url, install_dir, staging, unique[*index],
                                           unique_outputs[*index]);
      if (!fetched) {
        batch.fail_with(std::move(fetched.error()));
        return;
      }
    }
  };
  const std::size_t workers = std::min(unique.size(), platform::kHttpMaxConnections);
  run_on_threads(workers, fetch);
  batch.end_events();
  if (auto failure = batch.failure()) return fail(std::move(*failure));
  for (std::size_t i = 0; i < plan.size(); ++i) {
    const fs::path& source = unique_outputs[fetched_as[i]];
    if (source == outputs[i]) continue;
    KELMORA_TRY_STATUS(copy_fetched_file(source, outputs[i], plan[i].size));
  }
  (void)platform::remove_tree(staging);
  emit_progress(progress, "installing", 100, "Aplicando atualizacao...");
  return batch.downloaded();
}

}  // namespace kelmora
