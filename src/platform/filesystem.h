#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

// File-system operations whose errors are OS error texts
// ("<message> (os error N)"); callers put their own phrase in front.
namespace kelmora::platform {

namespace fs = std::filesystem;

enum class FileKind { Regular, Directory, Symlink, Other };

struct FileStatus {
  FileKind kind = FileKind::Other;
  std::uint64_t size = 0;
  // A regular file its owner may run (never set on Windows).
  bool executable = false;
};

// Metadata following links, and of the link itself.
Result<FileStatus> file_status(const fs::path& path);
Result<FileStatus> link_status(const fs::path& path);

// Something is there (a dangling link counts).
bool path_exists(const fs::path& path);
// An existing regular file, links followed.
bool is_regular_file(const fs::path& path);
// Exists and is not a folder, links followed.
bool is_existing_non_directory(const fs::path& path);

Result<void> create_directories(const fs::path& path);
Result<void> remove_file(const fs::path& path);
// A folder with all its content, or a single file or link.
Result<void> remove_tree(const fs::path& path);
// A folder with all its content; anything else is an error (not a folder).
Result<void> remove_directory_tree(const fs::path& path);
// Rename, replacing an existing file at the destination.
Result<void> rename_path(const fs::path& from, const fs::path& to);
// Copy one file, replacing an existing file at the destination.
Result<void> copy_file(const fs::path& from, const fs::path& to);
// Data and metadata of every file to the disk, several at once; the first
// failure answers, prefixed by its file's path.
Result<void> flush_files_to_disk(std::span<const fs::path> files);

// Lets the owner, and whoever may read the file, run it where the OS keeps
// execute bits (release archives carry none); nothing to do on Windows.
Result<void> make_executable(const fs::path& path);
// The same for a file the release marks executable, but only when `path` is
// itself a regular file: a link or a FIFO put in its place is left alone.
Result<void> mark_release_executable(const fs::path& path);

// A folder's entries as far as they could be read. Opening the folder and
// reading its next entry fail apart: callers word the two differently.
struct DirectoryListing {
  // Entry paths, in the order the file system lists them.
  std::vector<fs::path> entries;
  // Empty, or the OS error text of the entry that could not be read (the
  // listing ends there).
  std::string entry_error;
};
Result<DirectoryListing> read_directory(const fs::path& path);

// Entry paths of a folder, in the order the file system lists them; any
// failure is the folder's.
Result<std::vector<fs::path>> list_directory(const fs::path& path);

// Whether this user may create files in the folder (always true on Windows,
// where the launcher is installed per user).
bool directory_writable(const fs::path& path);

// Absolute, links resolved (extended-length form on Windows).
Result<fs::path> canonical_path(const fs::path& path);
Result<fs::path> current_directory();
Result<fs::path> executable_path();

// The path as UTF-8, parts that are not valid Unicode as U+FFFD.
std::string display_text(const fs::path& path);
// The last component as valid text, or nothing.
bool file_name_text(const fs::path& path, std::string& out);

// An empty folder (not a link to one); anything else is an error.
Result<void> remove_empty_directory(const fs::path& path);

// Whole small files (configuration, manifests).
Result<std::string> read_file(const fs::path& path);
// The launcher's own files (records, journal, lock, log, what the update
// folder holds) are never opened through a link and must be regular files:
// a link in their place is removed (a write then makes a real file there),
// and a FIFO or device is refused at once, never waited on. File::create,
// open_existing_for_write, open_to_extend, open_own_read, read_own_file,
// write_file, replace_file_contents and append_to_file all open this way.
Result<std::string> read_own_file(const fs::path& path);
Result<void> write_file(const fs::path& path, std::string_view bytes);
// Writes beside `path` ("<path>.kelmora-update") and renames over it, so a
// crash leaves the old content or the new, never a torn file.
Result<void> replace_file_contents(const fs::path& path, std::string_view bytes);
// Appends with one write to a file opened in append mode, created when missing.
Result<void> append_to_file(const fs::path& path, std::string_view bytes);

// An open file, closed by its destructor.
class File {
 public:
  File() = default;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  static Result<File> open_read(const fs::path& path);
  // One of the launcher's own files: see read_own_file.
  static Result<File> open_own_read(const fs::path& path);
  // Create, or truncate an existing file.
  static Result<File> create(const fs::path& path);
  // The same as create(), quicker where nothing is expected at `path` (a
  // fresh folder being filled): a file made new there can be nothing but a
  // regular file, so create()'s checks run only when something is in place.
  static Result<File> create_new(const fs::path& path);
  // Open for writing without creating or truncating.
  static Result<File> open_existing_for_write(const fs::path& path);
  // Open an existing file of at least `keep` bytes for writing after its
  // first `keep` bytes, dropping anything past them.
  static Result<File> open_to_extend(const fs::path& path, std::uint64_t keep);

  // Bytes read; 0 at the end of the file.
  Result<std::size_t> read(void* buffer, std::size_t size);
  // Bytes read at `offset` without moving the file position; 0 past the end.
  Result<std::size_t> read_at(std::uint64_t offset, void* buffer, std::size_t size);
  Result<void> write_all(const void* data, std::size_t size);
  Result<void> write_all(std::string_view bytes) { return write_all(bytes.data(), bytes.size()); }
  // Data and metadata to the disk.
  Result<void> flush_to_disk();
  // Starts writing what was written so far to the disk without waiting for
  // it, so that a later flush_to_disk has little left to wait for. Only a
  // hint: it promises nothing, and systems without it ignore it.
  void start_writeback();
  Result<std::uint64_t> size() const;
  bool is_open() const;
  void close();

 private:
  friend Result<void> append_to_file(const fs::path& path, std::string_view bytes);
  friend class FolderHandle;
  explicit File(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_ = -1;
};

}  // namespace kelmora::platform
