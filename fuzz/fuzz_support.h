// Helpers shared by the fuzz targets.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <stdlib.h>
#include <unistd.h>

#include "core/json_stream.h"
#include "core/result.h"

namespace kelmora::fuzz {

// A disagreement or an empty error text is a finding: stop with the reason.
inline void require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

template <class T>
void expect_described(const Result<T>& result) {
  require(result.has_value() || !result.error().empty(), "error without a text");
}

// The text handed over `piece` bytes per read, as a file through a buffer is.
inline json::TextSource::Read pieces(std::string_view text, std::size_t piece) {
  return [text, piece, at = std::size_t{0}](char* buffer, std::size_t size) mutable -> Result<std::size_t> {
    const std::size_t n = std::min({piece, size, text.size() - at});
    std::copy_n(text.data() + at, n, buffer);
    at += n;
    return n;
  };
}

// The same, able to start again from the first byte.
class RewoundPieces {
 public:
  RewoundPieces(std::string_view text, std::size_t piece) : text_(text), piece_(piece) {}
  json::TextSource::Read read() {
    return [this](char* buffer, std::size_t size) -> Result<std::size_t> {
      const std::size_t n = std::min({piece_, size, text_.size() - at_});
      std::copy_n(text_.data() + at_, n, buffer);
      at_ += n;
      return n;
    };
  }
  json::TextSource::Rewind rewind() {
    return [this]() -> Result<void> {
      at_ = 0;
      return {};
    };
  }

 private:
  std::string_view text_;
  std::size_t piece_;
  std::size_t at_ = 0;
};

// A folder of this process's own, made once, for readers that take a path.
// The launcher's data folder (its log) is moved under it too, so that
// nothing a target does reaches the player's.
inline std::filesystem::path scratch_path() {
  return std::filesystem::temp_directory_path() / ("kelmora-fuzz-" + std::to_string(::getpid()));
}

inline const std::filesystem::path& scratch_dir() {
  static const std::filesystem::path dir = [] {
    auto path = scratch_path();
    std::filesystem::create_directories(path);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(scratch_path(), ignored);
    });
    ::setenv("KELMORA_CLIENT_DIR", (path / "data" / "client").c_str(), 1);
    return path;
  }();
  return dir;
}

inline std::filesystem::path write_scratch_file(const std::string& name, std::string_view bytes) {
  const auto path = scratch_dir() / name;
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return path;
}

}  // namespace kelmora::fuzz
