#include "client_update/package_download.h"

#include <string>

#include "client_update/retry_pause.h"
#include "core/text.h"
#include "platform/filesystem.h"
#include "platform/http_client.h"
#include "transfer/file_digest.h"
#include "transfer/free_space.h"

namespace kelmora {
namespace {

constexpr int kAttempts = 3;
constexpr auto kPauseAfterFailure = std::chrono::milliseconds(2000);
constexpr std::uint64_t kDownloadMargin = 512 * kMiB;

std::uint8_t whole_percent(std::uint64_t done, std::uint64_t total) {
  const std::uint64_t percent = saturating_mul(done, 100) / total;
  return static_cast<std::uint8_t>(percent > 100 ? 100 : percent);
}

// Answers the digest of the bytes written (empty without a hasher).
Result<std::string> download_attempt(platform::HttpClient& client, const ProgressSink& progress, std::string_view url,
                                     const std::filesystem::path& destination, std::optional<std::uint64_t> size_hint,
                                     const DownloadWatch& watch) {
  platform::File file;
  std::optional<platform::Sha256> hash;
  std::optional<std::uint64_t> expected;
  std::uint64_t received = 0;
  std::uint8_t last_percent = 0;

  platform::HttpBodyReceiver receiver;
  receiver.on_head = [&](const platform::HttpResponseHead& head) -> Result<void> {
    if (platform::is_http_error_status(head.status))
      return fail("Download returned HTTP error", platform::http_status_error_text(head));
    if (head.content_length && *head.content_length != 0) expected = head.content_length;
    else if (size_hint && *size_hint != 0) expected = size_hint;
    if (expected)
      KELMORA_TRY_STATUS(ensure_free_space(destination, saturating_add(*expected, kDownloadMargin),
                                           "baixar a atualizacao"));
    auto created = platform::File::create(destination);
    if (!created) return fail("Failed to create download file", created.error());
    file = std::move(*created);
    if (watch.created) watch.created();
    if (auto fresh = platform::Sha256::create()) hash.emplace(std::move(*fresh));
    emit_progress(progress, "downloading", 0, "Baixando cliente... 0%");
    return {};
  };
  receiver.on_chunk = [&](std::span<const char> chunk) -> Result<void> {
    // A body that runs past its length would fill the disk before the
    // length test at its end could speak; nothing past it is written.
    if (expected && chunk.size() > *expected - received)
      return fail("Download maior que o esperado: recebido mais de " + std::to_string(*expected) + " bytes");
    if (auto written = file.write_all(chunk.data(), chunk.size()); !written)
      return fail("Failed to write downloaded package", written.error());
    if (hash) hash->update(chunk.data(), chunk.size());
    received += chunk.size();
    if (watch.written) watch.written(received);
    if (expected) {
      const std::uint8_t percent = whole_percent(received, *expected);
      if (percent != last_percent) {
        last_percent = percent;
        emit_progress(progress, "downloading", percent,
                      "Baixando cliente... " + std::to_string(percent) + "% (" + megabytes_text(received) + "/" +
                          megabytes_text(*expected) + " MB)");
      }
    }
    return {};
  };

  if (auto got = client.get(url, receiver); !got) {
    switch (got.error().stage) {
      case platform::HttpStage::Request: return fail("Download request failed", got.error().text);
      case platform::HttpStage::Body: return fail("Failed while downloading package", got.error().text);
      case platform::HttpStage::Head:
      case platform::HttpStage::Chunk: return fail(std::move(got.error().text));
    }
  }
  file.close();
  if (expected && received < *expected)
    return fail("Download incompleto: recebido " + std::to_string(received) + " bytes de " +
                std::to_string(*expected) + " bytes");
  emit_progress(progress, "downloading", 100, "Download concluido.");
  return hash ? sha256_hex(hash->finish()) : std::string();
}

}  // namespace

Result<void> download_client_package(const ProgressSink& progress, std::string_view url,
                                     const std::filesystem::path& destination,
                                     std::optional<std::uint64_t> size_hint) {
  auto downloaded = download_client_package_hashed(progress, url, destination, size_hint);
  if (!downloaded) return Failure(std::move(downloaded.error()));
  return {};
}

Result<std::string> download_client_package_hashed(const ProgressSink& progress, std::string_view url,
                                                   const std::filesystem::path& destination,
                                                   std::optional<std::uint64_t> size_hint,
                                                   const DownloadWatch& watch) {
  if (destination.has_parent_path())
    if (auto made = platform::create_directories(destination.parent_path()); !made)
      return fail("Failed to create download directory", made.error());
  auto client = platform::HttpClient::create();
  if (!client) return fail("Failed to create HTTP client", client.error());

  std::string last_error;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    auto done = download_attempt(*client, progress, url, destination, size_hint, watch);
    if (done) return done;
    last_error = std::move(done.error());
    if (watch.failed) watch.failed();
    (void)platform::remove_file(destination);
    if (attempt < kAttempts) pause_between_attempts(kPauseAfterFailure);
  }
  return fail(std::move(last_error));
}

}  // namespace kelmora
