#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/filesystem.h"
#include "platform/http_client.h"
#include "platform/sha256.h"

namespace kelmora {

// The file one download writes, and the bytes of it kept from attempt to
// attempt: an attempt that ends early keeps what it wrote when the response
// named a strong validator (see validator_of) and its whole length,
// and the next asks only for the rest (Range, guarded by If-Range). A server
// that answers anything but the exact rest starts the file over. The running
// SHA-256 follows the bytes either way.
class KeptDownload {
 public:
  explicit KeptDownload(std::filesystem::path path) : path_(std::move(path)) {}

  // Range and If-Range while bytes are kept; none otherwise.
  std::vector<platform::HttpHeader> request_headers() const;
  const std::filesystem::path& path() const { return path_; }
  // Bytes on disk that count (kept ones and this attempt's).
  std::uint64_t size() const { return size_; }
  bool has_kept_bytes() const { return size_ > 0 && !file_.is_open(); }
  // The whole body's length and validator of the response the file began with.
  std::optional<std::uint64_t> total() const { return total_; }
  const std::string& validator() const { return validator_; }

  // A 206 whose Content-Range runs from the first byte not kept to the end
  // of the whole body the file began with.
  bool continued_by(const platform::HttpResponseHead& head) const;
  // Opens the file after its kept bytes, for a response continued_by() took.
  Result<void> carry_on();
  // Creates the file empty for a whole response; `total` is its length when
  // known (without it the bytes cannot be continued later).
  Result<void> start_over(const platform::HttpResponseHead& head, std::optional<std::uint64_t> total);
  // Takes up `size` bytes a previous run left (hashing them again), begun by
  // a response with this validator and whole length.
  Result<void> adopt(std::string validator, std::uint64_t total);

  Result<void> write(std::span<const char> chunk);
  // The attempt ended early: its bytes stay when a later one can continue
  // them, else the file goes.
  void attempt_failed();
  // Removes the file and forgets its bytes.
  void discard();
  // Closes the file; the SHA-256 of all its bytes, empty without a hasher.
  std::string finish();

  // The validator If-Range may name for this response: a strong ETag; else,
  // without any ETag, a Last-Modified at least a second before the
  // response's Date; else none, and the bytes cannot be continued.
  static std::string validator_of(const platform::HttpResponseHead& head);

 private:
  Result<void> hash_kept_bytes();

  std::filesystem::path path_;
  platform::File file_;
  std::optional<platform::Sha256> hash_;  // over the first size_ bytes
  std::uint64_t size_ = 0;
  std::uint64_t unsent_ = 0;  // written since the last writeback began
  std::optional<std::uint64_t> total_;
  std::string validator_;
};

}  // namespace kelmora
