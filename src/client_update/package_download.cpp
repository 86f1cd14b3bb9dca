#include "client_update/package_download.h"

#include <string>

#include "client_update/kept_download.h"
#include "client_update/package_resume_record.h"
#include "client_update/retry_pause.h"
#include "core/text.h"
#include "core/transfer_progress.h"
#include "platform/failpoint.h"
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

// What the attempts of one download share.
struct Download {
  TransferProgress& events;
  std::string_view url;
  std::optional<std::uint64_t> size_hint;
  const DownloadWatch& watch;
  const DownloadResume* resume;
  std::filesystem::path path;
  KeptDownload file{path};
  bool watched = false;         // `created` was told, `failed` not yet
  bool started = false;         // the first 0% event went out
  std::uint8_t shown = 0;       // progress never goes back

  // Where free space is probed: the folder, as the file itself may exist.
  std::filesystem::path folder() const {
    return path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  }

  void begin_watch() {
    if (watch.created) watch.created();
    watched = true;
  }
  void end_watch() {
    if (watched && watch.failed) watch.failed();
    watched = false;
  }
  void forget() {
    end_watch();
    file.discard();
    if (resume) (void)platform::remove_file(resume->record);
  }

  // A previous run's bytes stand only under a record naming this address,
  // this digest and a whole length they do not pass. True when taken up.
  bool take_up_previous_run() {
    if (!resume) return false;
    const auto record = read_package_resume_record(resume->record);
    if (!record || record->url != url || !digests_match(record->sha256, resume->expected_sha256) ||
        (size_hint && record->size != *size_hint) || record->validator.empty() || !platform::is_regular_file(path) || !file.adopt(record->validator, record->size) ||
        !file.has_kept_bytes()) {
      forget();
      return false;
    }
    begin_watch();
    if (watch.written) watch.written(file.size());
    return true;
  }
};

// Answers the digest of the bytes written (empty without a hasher).
Result<std::string> download_attempt(platform::HttpClient& client, Download& d) {
  std::optional<std::uint64_t> expected;
  // The most this attempt may hold on disk, whatever the server says.
  std::uint64_t cap = 0;
  // A request for the rest answered by neither the rest nor the whole body
  // (a refused or misplaced range): the kept bytes go and the whole body is
  // asked for at once.
  bool range_refused = false;

  platform::HttpBodyReceiver receiver;
  receiver.on_head = [&](const platform::HttpResponseHead& head) -> Result<void> {
    const bool continued = d.file.continued_by(head);
    if (d.file.has_kept_bytes() && !continued && (head.status == 206 || head.status == 416)) {
      range_refused = true;
      return fail("range refused");
    }
    if (platform::is_http_error_status(head.status))
      return fail("Download returned HTTP error", platform::http_status_error_text(head));
    if (continued) {
      expected = d.file.total();
      cap = *expected;
      KELMORA_TRY_STATUS(ensure_free_space(d.folder(), saturating_add(*expected - d.file.size(), kDownloadMargin),
                                           "baixar a atualizacao"));
      if (auto opened = d.file.carry_on(); !opened) return fail("Failed to open download file", opened.error());
      return {};
    }
    // A whole body: the kept bytes, if any, go.
    d.end_watch();
    const std::optional<std::uint64_t> length =
        head.content_length && *head.content_length != 0 ? head.content_length : std::nullopt;
    // The declared size outranks the server's word: a server announcing
    // more than the manifest may not have the disk for it.
    expected = d.size_hint ? d.size_hint : length;
    if (expected) {
      cap = *expected;
      KELMORA_TRY_STATUS(
          ensure_free_space(d.folder(), saturating_add(*expected, kDownloadMargin), "baixar a atualizacao"));
    } else {
      // Nothing says how long the body is: it may take what the disk can
      // spare above the margin, and no more.
      auto spare = spare_space(d.folder(), kDownloadMargin);
      if (!spare) return Failure(std::move(spare.error()));
      cap = *spare;
    }
    // Bytes kept for a later attempt must belong to the declared whole.
    const std::optional<std::uint64_t> total = length && (!d.size_hint || *length == *d.size_hint) ? length : std::nullopt;
    if (auto created = d.file.start_over(head, total); !created)
      return fail("Failed to create download file", created.error());
    if (d.resume) {
      // Written before the first byte lands, so no byte outlives the run
      // without it; without a validator and length nothing can continue.
      if (d.file.validator().empty() || !total) {
        (void)platform::remove_file(d.resume->record);
      } else {
        const PackageResumeRecord record{std::string(d.url), d.file.validator(), d.resume->expected_sha256, *total};
        KELMORA_TRY_STATUS(write_package_resume_record(d.resume->record, record));
        KELMORA_TRY_STATUS(failpoint("after-package-record-written"));
      }
    }
    d.begin_watch();
    if (!d.started) {
      d.started = true;
      d.events.emit("downloading", 0, "Baixando cliente... 0%", d.file.size(), expected);
    }
    return {};
  };
  receiver.on_chunk = [&](std::span<const char> chunk) -> Result<void> {
    // A body that runs past its cap would fill the disk before the length
    // test at its end could speak; nothing past it is written.
    if (chunk.size() > cap - d.file.size())
      return fail("Download maior que o esperado: recebido mais de " + std::to_string(cap) + " bytes");
    if (auto written = d.file.write(chunk); !written)
      return fail("Failed to write downloaded package", written.error());
    if (d.watch.written) d.watch.written(d.file.size());
    d.events.received(chunk.size(), d.file.size());
    if (expected && *expected != 0) {
      const std::uint8_t percent = whole_percent(d.file.size(), *expected);
      if (percent > d.shown) {
        d.shown = percent;
        d.events.emit("downloading", percent,
                      "Baixando cliente... " + std::to_string(percent) + "% (" + megabytes_text(d.file.size()) + "/" +
                          megabytes_text(*expected) + " MB)",
                      d.file.size(), expected);
      }
    }
    return {};
  };

  auto got = client.get(d.url, receiver, d.file.request_headers());
  if (!got && range_refused) {
    d.forget();
    got = client.get(d.url, receiver);
  }
  if (!got) {
    switch (got.error().stage) {
      case platform::HttpStage::Request: return fail("Download request failed", got.error().text);
      case platform::HttpStage::Body: return fail("Failed while downloading package", got.error().text);
      case platform::HttpStage::Head:
      case platform::HttpStage::Chunk: return fail(std::move(got.error().text));
    }
  }
  if (expected && d.file.size() < *expected)
    return fail("Download incompleto: recebido " + std::to_string(d.file.size()) + " bytes de " +
                std::to_string(*expected) + " bytes");
  d.events.emit("downloading", 100, "Download concluido.", d.file.size(), expected, TransferProgress::Repeat::Never);
  return d.file.finish();
}

Result<std::string> run_attempts(platform::HttpClient& client, Download& d) {
  std::string last_error;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    auto done = download_attempt(client, d);
    if (done) return done;
    last_error = std::move(done.error());
    d.file.attempt_failed();
    if (!d.file.has_kept_bytes()) d.end_watch();
    if (auto point = failpoint("after-package-attempt-failed"); !point) {
      d.forget();
      return Failure(std::move(point.error()));
    }
    if (attempt < kAttempts) pause_between_attempts(kPauseAfterFailure);
  }
  d.forget();
  return fail(std::move(last_error));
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
                                                   const DownloadWatch& watch, const DownloadResume* resume) {
  if (destination.has_parent_path())
    if (auto made = platform::create_directories(destination.parent_path()); !made)
      return fail("Failed to create download directory", made.error());
  auto client = platform::HttpClient::create();
  if (!client) return fail("Failed to create HTTP client", client.error());

  TransferProgress events(progress);
  Download d{events, url, size_hint, watch, resume, destination};
  const bool from_previous_run = d.take_up_previous_run();
  auto done = run_attempts(*client, d);
  // A power cut can leave a torn tail on the bytes a previous run kept: a
  // package that then fails its digest is fetched once more, whole.
  if (done && from_previous_run && !done->empty() && !digests_match(*done, resume->expected_sha256)) {
    d.forget();
    done = run_attempts(*client, d);
  }
  if (done && resume) (void)platform::remove_file(resume->record);
  return done;
}

}  // namespace kelmora
