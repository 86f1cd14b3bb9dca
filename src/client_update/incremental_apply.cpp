#include <optional>
#include <string>

#include "client_update/incremental_update.h"
#include "client_update/manifest_path.h"
#include "client_update/retry_file_operation.h"
#include "client_update/retry_pause.h"
#include "client_update/space_demands.h"
#include "client_update/swap_journal.h"
#include "core/failpoint.h"
#include "core/text.h"
#include "platform/filesystem.h"
#include "platform/http_client.h"
#include "platform/path_text.h"
#include "transfer/file_digest.h"
#include "transfer/free_space.h"

namespace kelmora {
namespace {

namespace fs = std::filesystem;

constexpr int kAttempts = 3;
constexpr auto kPauseAfterFailure = std::chrono::milliseconds(2000);

struct BatchProgress {
  const ProgressSink* sink = nullptr;
  std::uint64_t done = 0;   // sizes of the files finished so far (C)
  std::uint64_t total = 1;  // sizes of all planned files, at least 1 (T)
  std::size_t count = 0;    // N
};

Result<void> download_file_attempt(platform::HttpClient& client, BatchProgress& batch, std::size_t index,
                                   const ManifestFileEntry& entry, const std::string& path, const std::string& url,
                                   const fs::path& staged) {
  platform::File file;
  std::uint64_t received = 0;
  // Past the manifest's size the file cannot pass the length test, and past
  // its Content-Length the server is not sending what it announced: the
  // smaller of the two ends the attempt there instead of filling the disk.
  std::optional<std::uint64_t> limit;
  platform::HttpBodyReceiver receiver;
  receiver.on_head = [&](const platform::HttpResponseHead& head) -> Result<void> {
    if (platform::is_http_error_status(head.status))
      return fail("File download returned HTTP error", platform::http_status_error_text(head));
    if (entry.size != 0) limit = entry.size;
    if (head.content_length && *head.content_length != 0 && (!limit || *head.content_length < *limit))
      limit = head.content_length;
    auto created = platform::File::create(staged);
    if (!created) return fail("Failed to create update file", created.error());
    file = std::move(*created);
    return {};
  };
  receiver.on_chunk = [&](std::span<const char> chunk) -> Result<void> {
    if (limit && chunk.size() > *limit - received)
      return fail("Download maior que o esperado de " + path + ": recebido mais de " + std::to_string(*limit) +
                  " bytes");
    if (auto written = file.write_all(chunk.data(), chunk.size()); !written)
      return fail("Failed to write update file", written.error());
    received += chunk.size();
    const std::uint64_t percent = saturating_mul(saturating_add(batch.done, received), 100) / batch.total;
    const auto shown = static_cast<std::uint8_t>(percent > 100 ? 100 : percent);
    emit_progress(*batch.sink, "downloading", shown,
                  "Baixando atualizacao... " + std::to_string(shown) + "% (" + std::to_string(index) + "/" +
                      std::to_string(batch.count) + ")");
    return {};
  };
  if (auto got = client.get(url, receiver); !got) {
    switch (got.error().stage) {
      case platform::HttpStage::Request: return fail("File download request failed", got.error().text);
      case platform::HttpStage::Body: return fail("Failed while downloading update file", got.error().text);
      case platform::HttpStage::Head:
      case platform::HttpStage::Chunk: return fail(std::move(got.error().text));
    }
  }
  file.close();
  if (entry.size != 0 && received != entry.size)
    return fail("Download incompleto de " + path + ": recebido " + std::to_string(received) + " bytes de " +
                std::to_string(entry.size) + " bytes");
  auto digest = sha256_file(staged);
  if (!digest) return Failure(std::move(digest.error()));
  if (!digests_match(*digest, entry.sha256))
    return fail("SHA256 invalido para " + path + ". Esperado " + entry.sha256 + ", recebido " + *digest);
  return {};
}

Result<void> download_planned_files(const ProgressSink& progress, std::string_view file_base_url,
                                    const fs::path& staging, std::span<const ManifestFileEntry> plan) {
  if (platform::path_exists(staging))
    if (auto removed = platform::remove_tree(staging); !removed)
      return fail("Failed to remove old incremental staging", removed.error());
  if (auto made = platform::create_directories(staging); !made)
    return fail("Failed to create incremental staging", made.error());
  auto client = platform::HttpClient::create();
  if (!client) return fail("Failed to create HTTP client", client.error());

  BatchProgress batch;
  batch.sink = &progress;
  batch.count = plan.size();
  batch.total = total_size(plan);
  if (batch.total == 0) batch.total = 1;
  KELMORA_TRY_STATUS(ensure_free_space(staging, file_batch_demand(batch.total), kUpdateAction));

  for (std::size_t i = 0; i < plan.size(); ++i) {
    const ManifestFileEntry& entry = plan[i];
    auto path = normalize_manifest_path(entry.path);
    if (!path) return Failure(std::move(path.error()));
    auto staged = resolve_manifest_path(staging, entry.path);
    if (!staged) return Failure(std::move(staged.error()));
    if (auto made = platform::create_directories(staged->parent_path()); !made)
      return fail("Failed to create update file directory", made.error());
    const std::string url = release_file_url(file_base_url, *path);
    std::string last_error;
    bool fetched = false;
    for (int attempt = 1; attempt <= kAttempts && !fetched; ++attempt) {
      auto done = download_file_attempt(*client, batch, i + 1, entry, *path, url, *staged);
      if (done) {
        fetched = true;
        break;
      }
      last_error = std::move(done.error());
      (void)platform::remove_file(*staged);
      if (attempt < kAttempts) pause_between_attempts(kPauseAfterFailure);
    }
    if (!fetched) return fail("Nao foi possivel baixar " + *path, last_error);
    batch.done = saturating_add(batch.done, entry.size);
  }
  emit_progress(progress, "installing", 100, "Aplicando atualizacao...");
  return {};
}

fs::path beside(const fs::path& target, const std::string& name, std::string_view suffix) {
  return target.parent_path() / platform::path_from_utf8(name + std::string(suffix));
}

// Puts one verified staged file in place of its target, keeping the old file
// as a backup until the new one is in.
Result<void> replace_file(const fs::path& staged, const fs::path& target) {
  if (auto made = platform::create_directories(target.parent_path()); !made)
    return fail("Failed to create client file directory", made.error());
  std::string name;
  if (!platform::file_name_text(target, name))
    return fail("Invalid update destination", platform::display_text(target));
  const fs::path update_copy = beside(target, name, ".kelmora-update");
  const fs::path backup = beside(target, name, ".kelmora-backup");

  if (platform::path_exists(update_copy))
    KELMORA_TRY_STATUS(retry_file_operation("Failed to remove stale update file",
                                            [&] { return platform::remove_file(update_copy); }));
  if (auto copied = platform::copy_file(staged, update_copy); !copied)
    return fail("Failed to copy update file to the client drive", copied.error());
  auto staged_status = platform::file_status(staged);
  if (!staged_status) return fail("Failed to inspect downloaded update file", staged_status.error());
  auto copy_status = platform::file_status(update_copy);
  if (!copy_status) return fail("Failed to inspect copied update file", copy_status.error());
  if (staged_status->size != copy_status->size) {
    (void)platform::remove_file(update_copy);
    return fail("Copied update file has an invalid size: expected " + std::to_string(staged_status->size) +
                ", received " + std::to_string(copy_status->size));
  }
  {
    auto copy = platform::File::open_existing_for_write(update_copy);
    if (!copy) return fail("Failed to flush copied update file", copy.error());
    if (auto flushed = copy->flush_to_disk(); !flushed) return fail("Failed to flush copied update file", flushed.error());
  }

  KELMORA_TRY_STATUS(failpoint("after-update-copy-written"));
  const auto install = [&] { return platform::rename_path(update_copy, target); };
  if (!platform::link_status(target)) {
    KELMORA_TRY_STATUS(retry_file_operation("Failed to install copied update file", install));
    (void)platform::remove_file(staged);
    return {};
  }
  if (platform::path_exists(backup))
    KELMORA_TRY_STATUS(
        retry_file_operation("Failed to remove stale update backup", [&] { return platform::remove_file(backup); }));
  KELMORA_TRY_STATUS(retry_file_operation("Failed to preserve old client file. Feche o OTClient e tente novamente",
                                          [&] { return platform::rename_path(target, backup); }));
  auto installed = failpoint("after-old-file-moved-aside");
  if (installed) installed = retry_file_operation("Failed to install copied update file", install);
  if (installed) {
    KELMORA_TRY_STATUS(failpoint("after-new-file-moved-in"));
    (void)platform::remove_file(backup);
    (void)platform::remove_file(staged);
    return {};
  }
  auto restored = retry_file_operation("Failed to restore old client file",
                                       [&] { return platform::rename_path(backup, target); });
  (void)platform::remove_file(update_copy);
  if (restored) return Failure(std::move(installed.error()));
  return fail(installed.error() + ". Failed to restore old file: " + restored.error());
}

}  // namespace

std::string release_file_url(std::string_view file_base_url, std::string_view normalized_path) {
  while (file_base_url.ends_with('/')) file_base_url.remove_suffix(1);
  return std::string(file_base_url) + "/" + percent_encode_path(normalized_path);
}

Result<void> apply_incremental_update(const ProgressSink& progress, std::string_view file_base_url,
                                      const fs::path& install_dir, const fs::path& update_dir,
                                      std::span<const ManifestFileEntry> plan) {
  const fs::path staging = update_dir / kFileStagingName;
  KELMORA_TRY_STATUS(download_planned_files(progress, file_base_url, staging, plan));
  KELMORA_TRY_STATUS(write_swap_journal(install_dir, plan));
  for (const auto& entry : plan) {
    auto staged = resolve_manifest_path(staging, entry.path);
    if (!staged) return Failure(std::move(staged.error()));
    auto target = resolve_manifest_path(install_dir, entry.path);
    if (!target) return Failure(std::move(target.error()));
    KELMORA_TRY_STATUS(replace_file(*staged, *target));
  }
  remove_swap_journal(install_dir);
  (void)platform::remove_tree(staging);
  return {};
}

}  // namespace kelmora
