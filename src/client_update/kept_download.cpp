#include "client_update/kept_download.h"

#include <algorithm>
#include <string_view>

#include "client_update/content_range.h"
#include "core/utc_time.h"
#include "transfer/file_digest.h"

namespace kelmora {
namespace {

constexpr std::size_t kHashBufferSize = 1024 * 1024;
// How much a large file writes before its writeback is started again.
constexpr std::uint64_t kWritebackEvery = 8 * 1024 * 1024;

}  // namespace

std::string KeptDownload::validator_of(const platform::HttpResponseHead& head) {
  // If-Range takes only a strong validator: a weak one could join bytes of
  // two different bodies.
  if (head.etag.size() >= 2 && head.etag.front() == '"' && head.etag.back() == '"') return head.etag;
  if (!head.etag.empty()) return {};
  // A date is strong only when the body was already that old when sent: at
  // least a second before the response's own Date.
  const auto modified = unix_seconds_from_http_date(head.last_modified);
  const auto sent = unix_seconds_from_http_date(head.date);
  if (modified && sent && *modified < *sent) return head.last_modified;
  return {};
}

std::vector<platform::HttpHeader> KeptDownload::request_headers() const {
  if (!has_kept_bytes()) return {};
  return {{"Range", "bytes=" + std::to_string(size_) + "-"}, {"If-Range", validator_}};
}

bool KeptDownload::continued_by(const platform::HttpResponseHead& head) const {
  if (!has_kept_bytes() || head.status != 206 || !total_) return false;
  const auto range = parse_content_range(head.content_range);
  if (!range || range->first != size_ || range->total != *total_ || range->last + 1 != range->total) return false;
  return !head.content_length || *head.content_length == range->total - range->first;
}

Result<void> KeptDownload::carry_on() {
  auto file = platform::File::open_to_extend(path_, size_);
  if (!file) return Failure(std::move(file.error()));
  file_ = std::move(*file);
  if (!hash_) return hash_kept_bytes();
  return {};
}

Result<void> KeptDownload::start_over(const platform::HttpResponseHead& head, std::optional<std::uint64_t> total) {
  discard();
  auto file = platform::File::create(path_);
  if (!file) return Failure(std::move(file.error()));
  file_ = std::move(*file);
  total_ = total;
  validator_ = validator_of(head);
  // Hashed as it streams, so the file is not read back.
  if (auto fresh = platform::Sha256::create()) hash_.emplace(std::move(*fresh));
  return {};
}

Result<void> KeptDownload::adopt(std::string validator, std::uint64_t total) {
  file_.close();
  hash_.reset();
  // The kept bytes are ours only in a regular file: a link is not followed.
  auto status = platform::link_status(path_);
  if (!status) return Failure(std::move(status.error()));
  if (status->kind != platform::FileKind::Regular) return fail("kept bytes are not in a regular file");
  if (status->size > total) return fail("kept bytes exceed the whole length");
  size_ = status->size;
  total_ = total;
  validator_ = std::move(validator);
  return {};
}

// The kept bytes are read once more, so the digest covers exactly them.
Result<void> KeptDownload::hash_kept_bytes() {
  auto fresh = platform::Sha256::create();
  if (!fresh) return {};  // the whole file is hashed at the end instead
  auto file = platform::File::open_own_read(path_);
  if (!file) return Failure(std::move(file.error()));
  std::vector<char> buffer(kHashBufferSize);
  for (std::uint64_t done = 0; done < size_;) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size_ - done));
    auto got = file->read(buffer.data(), want);
    if (!got) return Failure(std::move(got.error()));
    if (*got == 0) return fail("file shorter than the bytes to keep");
    fresh->update(buffer.data(), *got);
    done += *got;
  }
  hash_.emplace(std::move(*fresh));
  return {};
}

Result<void> KeptDownload::write(std::span<const char> chunk) {
  KELMORA_TRY_STATUS(file_.write_all(chunk.data(), chunk.size()));
  if (hash_) hash_->update(chunk.data(), chunk.size());
  size_ += chunk.size();
  // The disk writes while the rest downloads: the batch's one flush at the
  // end then waits for little.
  if ((unsent_ += chunk.size()) >= kWritebackEvery) {
    file_.start_writeback();
    unsent_ = 0;
  }
  return {};
}

void KeptDownload::attempt_failed() {
  file_.close();
  // Nothing to continue, or nothing left to ask for.
  if (validator_.empty() || !total_ || size_ == 0 || size_ >= *total_) discard();
}

void KeptDownload::discard() {
  file_.close();
  (void)platform::remove_file(path_);
  hash_.reset();
  size_ = 0;
  total_.reset();
  validator_.clear();
}

std::string KeptDownload::finish() {
  if (file_.is_open()) file_.start_writeback();
  unsent_ = 0;
  file_.close();
  return hash_ ? sha256_hex(hash_->finish()) : std::string();
}

}  // namespace kelmora
