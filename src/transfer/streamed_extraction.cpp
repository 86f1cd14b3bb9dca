#include "transfer/streamed_extraction.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "platform/filesystem.h"
#include "platform/sha256.h"
#include "transfer/entry_extraction.h"
#include "transfer/package_extraction.h"
#include "transfer/zip/archive_input.h"
#include "transfer/zip/entry_name.h"
#include "transfer/zip/local_headers.h"

namespace kelmora {
namespace fs = std::filesystem;
namespace {

// The package file as a download writes it: a read waits until the bytes it
// asks for are there, or the download has ended (then it gets what there
// is), or has failed.
class GrowingFileInput final : public zip::ArchiveInput {
 public:
  explicit GrowingFileInput(platform::File file) : file_(std::move(file)) {}

  Result<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) override {
    {
      std::unique_lock lock(mutex_);
      grown_.wait(lock, [&] {
        return cancelled_ || ended_ || (offset <= written_ && buffer.size() <= written_ - offset);
      });
      if (cancelled_) return fail("download stopped");
    }
    return zip::read_fully_at(file_, offset, buffer);
  }

  Result<std::size_t> read_some_at(std::uint64_t offset, std::span<std::uint8_t> buffer,
                                   std::size_t at_least) override {
    std::size_t take = buffer.size();
    {
      std::unique_lock lock(mutex_);
      grown_.wait(lock, [&] {
        return cancelled_ || ended_ || (offset <= written_ && std::min(at_least, buffer.size()) <= written_ - offset);
      });
      if (cancelled_) return fail("download stopped");
      if (!ended_) take = static_cast<std::size_t>(std::min<std::uint64_t>(take, written_ - offset));
    }
    return zip::read_fully_at(file_, offset, buffer.first(take));
  }

  std::uint64_t size() const override {
    std::lock_guard lock(mutex_);
    return written_;
  }

  void written(std::uint64_t total) {
    {
      std::lock_guard lock(mutex_);
      written_ = total;
    }
    grown_.notify_all();
  }
  void end() {
    {
      std::lock_guard lock(mutex_);
      ended_ = true;
    }
    grown_.notify_all();
  }
  void cancel() {
    {
      std::lock_guard lock(mutex_);
      cancelled_ = true;
    }
    grown_.notify_all();
  }

 private:
  platform::File file_;
  mutable std::mutex mutex_;
  std::condition_variable grown_;
  std::uint64_t written_ = 0;
  bool ended_ = false;
  bool cancelled_ = false;
};

// What must agree between a local header read ahead and the central
// directory's entry for the head start to stand.
void fold_entry(platform::Sha256& print, const zip::ZipEntry& entry, std::uint64_t header_pos) {
  const std::uint64_t fields[] = {header_pos,           entry.flags,       entry.method,
                                  entry.crc32,          entry.compressed_size, entry.uncompressed_size,
                                  entry.name.size()};
  print.update(fields, sizeof fields);
  print.update(entry.name.data(), entry.name.size());
}

}  // namespace

struct StreamedExtraction::State {
  fs::path package;
  fs::path staging;
  GrowingFileInput input;
  platform::Sha256 print;
  std::unique_ptr<ExtractionPool> pool;
  std::thread scanner;
  std::uint64_t handed_over = 0;  // entries given to the pool, in archive order
  bool scan_failed = false;

  State(fs::path package_path, fs::path staging_path, platform::File file, platform::Sha256 sha)
      : package(std::move(package_path)),
        staging(std::move(staging_path)),
        input(std::move(file)),
        print(std::move(sha)) {}

  // Walks the local headers as they arrive; stops quietly at the central
  // directory or at anything it leaves to the directory (an unsafe name
  // among them: the directory's pass logs it once).
  void scan() {
    std::uint64_t pos = 0;
    for (;;) {
      auto local = zip::read_local_header(input, pos);
      if (!local) {
        scan_failed = true;
        return;
      }
      if (!*local) return;
      auto relative = zip::safe_relative_path((*local)->entry.name);
      if (!relative) return;
      fold_entry(print, (*local)->entry, pos);
      pos = (*local)->next_header_pos;
      const std::uint64_t data_pos = (*local)->data_pos;
      if (!pool->add({handed_over, std::move((*local)->entry), std::move(*relative), data_pos, 0})) return;
      ++handed_over;
    }
  }

  // Checks the head start against the central directory and unpacks what
  // is left; none when the two disagree.
  std::optional<Result<void>> finish_from_directory() {
    auto file = platform::File::open_read(package);
    if (!file) return fail("Failed to open client package", file.error());
    auto whole = zip::FileArchiveInput::from(std::move(*file));
    if (!whole) return fail("Failed to open client package", whole.error());
    auto where = zip::locate_central_directory(*whole);
    if (!where) return fail("Failed to read client package zip", where.error());
    auto directory_print = platform::Sha256::create();
    if (!directory_print) return std::nullopt;
    std::uint64_t count = 0;
    auto checked = check_central_directory(*whole, *where, [&](const zip::ZipEntry& entry) {
      if (count++ < handed_over) fold_entry(*directory_print, entry, entry.local_header_offset + where->shift);
    });
    if (!checked) return fail("Failed to read client package zip", checked.error());
    if (count < handed_over || directory_print->finish() != print.finish()) return std::nullopt;
    return extract_entries(*whole, *where, staging, handed_over);
  }

  void stop() {
    input.cancel();
    pool->cancel();
    if (scanner.joinable()) scanner.join();
  }
};

StreamedExtraction::StreamedExtraction(std::unique_ptr<State> state) : state_(std::move(state)) {}

StreamedExtraction::~StreamedExtraction() {
  if (state_->scanner.joinable()) state_->stop();
}

std::unique_ptr<StreamedExtraction> StreamedExtraction::start(const fs::path& package, const fs::path& staging) {
  if (platform::path_exists(staging) && !platform::remove_directory_tree(staging)) return nullptr;
  if (!platform::create_directories(staging)) return nullptr;
  auto file = platform::File::open_read(package);
  if (!file) return nullptr;
  auto print = platform::Sha256::create();
  if (!print) return nullptr;
  auto state = std::make_unique<State>(package, staging, std::move(*file), std::move(*print));
  state->pool = std::make_unique<ExtractionPool>(state->input, staging);
  try {
    state->scanner = std::thread([s = state.get()] { s->scan(); });
  } catch (const std::system_error&) {
    state->pool->cancel();
    return nullptr;
  }
  return std::unique_ptr<StreamedExtraction>(new StreamedExtraction(std::move(state)));
}

void StreamedExtraction::written(std::uint64_t total) { state_->input.written(total); }

void StreamedExtraction::cancel() {
  if (state_->scanner.joinable()) state_->stop();
}

Result<void> StreamedExtraction::complete() {
  auto& s = *state_;
  if (!s.scanner.joinable()) return extract_client_package(s.package, s.staging);
  s.input.end();
  s.scanner.join();
  const bool clean = s.pool->finish() && !s.scan_failed;
  if (clean)
    if (auto done = s.finish_from_directory()) return std::move(*done);
  // The head start went wrong or does not match the directory: unpack the
  // whole package again, from a fresh staging folder.
  return extract_client_package(s.package, s.staging);
}

}  // namespace kelmora
