// Whole-file reads and writes, the same on every OS: built on File.
#include "platform/filesystem.h"

namespace kelmora::platform {

namespace {

// Takes the open's result as it came, so both readers share one failure path. The size is never
// asked for: reading goes on until a read gives 0 bytes, and an error midway drops what was
// gathered.
Result<std::string> read_whole(Result<File> file) {
  if (!file) return Failure(std::move(file.error()));
  std::string bytes;
  char buffer[65536];
  for (;;) {
    auto n = file->read(buffer, sizeof buffer);
    if (!n) return Failure(std::move(n.error()));
    if (*n == 0) break;
    bytes.append(buffer, *n);
  }
  return bytes;
}

}  // namespace

Result<std::string> read_file(const fs::path& path) { return read_whole(File::open_read(path)); }

Result<std::string> read_own_file(const fs::path& path) { return read_whole(File::open_own_read(path)); }

Result<void> write_file(const fs::path& path, std::string_view bytes) {
  auto file = File::create(path);
  if (!file) return Failure(std::move(file.error()));
  return file->write_all(bytes);
}

Result<void> replace_file_contents(const fs::path& path, std::string_view bytes) {
  fs::path partial = path;
  partial += ".kelmora-update";
  auto written = write_file(partial, bytes);
  // write_file has closed its File by now, and a failed write never reaches the rename, so `path`
  // keeps its old content.
  if (written) written = rename_path(partial, path);
  // The removal's own result is dropped so that the caller gets the write or rename error.
  if (!written) (void)remove_file(partial);
  return written;
}

}  // namespace kelmora::platform
