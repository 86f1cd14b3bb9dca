/*
 * Wraps POSIX and std::filesystem calls so that system failures come back as Result values
 * carrying error text. Free functions work on paths, while File owns one descriptor, hands it over
 * when moved and closes it on destruction. Appending, truncating and extending go through
 * open_own_file, which returns a raw descriptor that its caller must wrap or close. Much of the
 * error text comes from errno, so it has to be read before another call can change it.
 */
#include "platform/filesystem.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/utf8.h"
#include "platform/os_error.h"
#include "platform/posix/own_file.h"

namespace kelmora::platform {
namespace {

Failure os_failure() { return fail(last_os_error_text()); }

FileStatus to_status(const struct stat& st) {
  FileStatus status;
  // A FIFO, socket or device matches none of these tests and keeps FileStatus's default kind.
  if (S_ISREG(st.st_mode)) status.kind = FileKind::Regular;
  else if (S_ISDIR(st.st_mode)) status.kind = FileKind::Directory;
  else if (S_ISLNK(st.st_mode)) status.kind = FileKind::Symlink;
  status.size = static_cast<std::uint64_t>(st.st_size);
  // Only the owner's bit counts: mode 0654 gives false although the group may execute.
  status.executable = S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR) != 0;
  return status;
}

int fd_of(std::intptr_t handle) { return static_cast<int>(handle); }

Failure special_file_failure(const fs::path& path) {
  return fail("not a regular file (a FIFO or device is refused): " + display_text(path));
}

}  // namespace

// Opens one of the launcher's own files. O_NOFOLLOW refuses a link, which is
// then removed; O_NONBLOCK keeps a FIFO from blocking the open, and the type
// check refuses it (or a device) before anything is read or written.
Result<int> open_own_file(const fs::path& path, int flags) {
  // The second pass serves one case: the first removed a link, and O_CREAT can now make a file at
  // the same path. A link met on both passes ends in ELOOP.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) {
      const int code = errno;
      if (code == ENXIO) return special_file_failure(path);  // a FIFO nobody reads
      if (code != ELOOP) return fail(os_error_text(code));
      // ELOOP can also come from looping links in the parent directories, so lstat confirms that
      // the last component itself is a link before anything is deleted.
      struct stat st {};
      if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return fail(os_error_text(code));
      if (::unlink(path.c_str()) != 0) return os_failure();
      // With the link gone and no O_CREAT there is nothing left to open, so the caller sees an
      // ordinary missing file.
      if ((flags & O_CREAT) == 0) return fail(os_error_text(ENOENT));
      continue;
    }
    struct stat st {};
    // Testing the descriptor, not the path, judges the very object that was opened.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return special_file_failure(path);
    }
    // Non-blocking mode was wanted only for the open. Clearing that single bit keeps other status
    // flags, such as O_APPEND, in force.
    const int status = ::fcntl(fd, F_GETFL);
    if (status == -1 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
      const int code = errno;
      ::close(fd);
      return fail(os_error_text(code));
    }
    return fd;
  }
  return fail(os_error_text(ELOOP));
}

Result<FileStatus> file_status(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return os_failure();
  return to_status(st);
}

Result<FileStatus> link_status(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return os_failure();
  return to_status(st);
}

// A dangling link counts as existing, because the link itself is examined. Any lstat failure, not
// just a missing entry, gives false.
bool path_exists(const fs::path& path) { return link_status(path).has_value(); }

Result<void> create_directories(const fs::path& path) {
  // The parent of a bare file name is an empty path, which needs no directory.
  if (path.empty()) return {};
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return fail(os_error_text(ec));
  return {};
}

Result<void> remove_file(const fs::path& path) {
  if (::unlink(path.c_str()) != 0) return os_failure();
  return {};
}

Result<void> remove_empty_directory(const fs::path& path) {
  if (::rmdir(path.c_str()) != 0) return os_failure();
  return {};
}

Result<void> remove_tree(const fs::path& path) {
  auto status = link_status(path);
  if (!status) return Failure(std::move(status.error()));
  // A link to a directory is unlinked here and its target's contents stay. A missing path has
  // already failed above, whereas remove_all alone would report success.
  if (status->kind != FileKind::Directory) return remove_file(path);
  std::error_code ec;
  fs::remove_all(path, ec);
  if (ec) return fail(os_error_text(ec));
  return {};
}

Result<void> remove_directory_tree(const fs::path& path) {
  auto status = link_status(path);
  if (!status) return Failure(std::move(status.error()));
  // Refuses files and links, which remove_tree would delete.
  if (status->kind != FileKind::Directory) return fail(os_error_text(ENOTDIR));
  return remove_tree(path);
}

Result<void> rename_path(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return os_failure();
  return {};
}

Result<void> copy_file(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  if (ec) return fail(os_error_text(ec));
  return {};
}

Result<void> make_executable(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return os_failure();
  // Execute where read is allowed: u+x always, g+x and o+x with their read bits.
  mode_t mode = st.st_mode | S_IXUSR;
  // For example, 0640 becomes 0740 with the owner's bit, then 0750 because the group may read;
  // others gain nothing.
  if ((st.st_mode & S_IRGRP) != 0) mode |= S_IXGRP;
  if ((st.st_mode & S_IROTH) != 0) mode |= S_IXOTH;
  // The mask drops the file type bits that st_mode also holds. Skipping a needless chmod lets an
  // already executable file succeed even when the user doesn't own it.
  if (mode != st.st_mode && ::chmod(path.c_str(), mode & 07777) != 0) return os_failure();
  return {};
}

// Does the work of make_executable through one descriptor, so the type check and the mode change
// apply to the same file even if the path is replaced meanwhile. A link as the last component
// fails to open.
Result<void> mark_release_executable(const fs::path& path) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return os_failure();
  struct stat st {};
  Result<void> done;
  if (::fstat(fd, &st) != 0) {
    done = os_failure();
  } else if (!S_ISREG(st.st_mode)) {
    done = fail("not a regular file");
  } else {
    mode_t mode = st.st_mode | S_IXUSR;
    if ((st.st_mode & S_IRGRP) != 0) mode |= S_IXGRP;
    if ((st.st_mode & S_IROTH) != 0) mode |= S_IXOTH;
    if (mode != st.st_mode && ::fchmod(fd, mode & 07777) != 0) done = os_failure();
  }
  ::close(fd);
  return done;
}

bool directory_writable(const fs::path& path) { return ::access(path.c_str(), W_OK | X_OK) == 0; }

Result<DirectoryListing> read_directory(const fs::path& path) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return os_failure();
  DirectoryListing listing;
  // readdir returns null both at the end and on error; only errno, cleared before each call, tells
  // them apart.
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name(entry->d_name);
    if (name != "." && name != "..") listing.entries.push_back(path / entry->d_name);
    errno = 0;
  }
  // A failure partway keeps the entries already read and reports the error beside them, so callers
  // must check entry_error as well as the Result.
  if (errno != 0) listing.entry_error = last_os_error_text();
  ::closedir(dir);
  return listing;
}

Result<fs::path> canonical_path(const fs::path& path) {
  // Given a null buffer, realpath allocates the result with malloc, hence the free below.
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return os_failure();
  fs::path out(resolved);
  std::free(resolved);
  return out;
}

Result<fs::path> current_directory() {
  std::error_code ec;
  auto dir = fs::current_path(ec);
  if (ec) return fail(os_error_text(ec));
  return dir;
}

Result<fs::path> executable_path() {
  std::error_code ec;
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(os_error_text(ec));
  return exe;
}

std::string display_text(const fs::path& path) { return utf8_lossy(path.native()); }

// Leaves out untouched when it returns false, as for a path ending in a slash, whose file name is
// empty.
bool file_name_text(const fs::path& path, std::string& out) {
  const auto name = path.filename().native();
  if (name.empty() || !is_valid_utf8(name)) return false;
  out = name;
  return true;
}

Result<void> append_to_file(const fs::path& path, std::string_view bytes) {
  auto fd = open_own_file(path, O_WRONLY | O_CREAT | O_APPEND);
  if (!fd) return Failure(std::move(fd.error()));
  // File takes over the descriptor and closes it on return, even when the write fails.
  File file(*fd);
  return file.write_all(bytes);
}

File::File(File&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    // The descriptor held so far must be closed before it is overwritten, or it would leak.
    close();
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

File::~File() { close(); }

Result<File> File::open_read(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return os_failure();
  return File(fd);
}

Result<File> File::open_own_read(const fs::path& path) {
  auto fd = open_own_file(path, O_RDONLY);
  if (!fd) return Failure(std::move(fd.error()));
  return File(*fd);
}

Result<File> File::create(const fs::path& path) {
  auto fd = open_own_file(path, O_WRONLY | O_CREAT | O_TRUNC);
  if (!fd) return Failure(std::move(fd.error()));
  return File(*fd);
}

Result<File> File::create_new(const fs::path& path) {
  // O_EXCL fails on anything in place, a link included, without following it.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd >= 0) return File(fd);
  if (errno != EEXIST) return os_failure();
  // Something was already in place, so create truncates a regular file or replaces a link. Success
  // therefore doesn't prove that the file is new.
  return create(path);
}

Result<File> File::open_existing_for_write(const fs::path& path) {
  auto fd = open_own_file(path, O_WRONLY);
  if (!fd) return Failure(std::move(fd.error()));
  return File(*fd);
}

// Cuts the file to keep bytes and continues from there: with keep 4096, a 10000-byte file shrinks
// to 4096 and the next write lands at offset 4096, while a 4095-byte file is refused. The lseek is
// needed because ftruncate doesn't move the offset.
Result<File> File::open_to_extend(const fs::path& path, std::uint64_t keep) {
  auto file = open_existing_for_write(path);
  if (!file) return file;
  auto size = file->size();
  if (!size) return Failure(std::move(size.error()));
  if (*size < keep) return fail("file shorter than the bytes to keep");
  const auto at = static_cast<off_t>(keep);
  if (::ftruncate(fd_of(file->handle_), at) != 0 || ::lseek(fd_of(file->handle_), at, SEEK_SET) != at)
    return os_failure();
  return file;
}

// May return fewer bytes than asked; zero for a nonzero size means end of file. A call interrupted
// by a signal is retried.
Result<std::size_t> File::read(void* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd_of(handle_), buffer, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return os_failure();
  }
}

// pread leaves the file offset alone, so this doesn't disturb sequential reads.
Result<std::size_t> File::read_at(std::uint64_t offset, void* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::pread(fd_of(handle_), buffer, size, static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return os_failure();
  }
}

Result<void> File::write_all(const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd_of(handle_), p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_failure();
    }
    // write may take only part of the data, so the loop resumes after the accepted bytes. A later
    // failure leaves those in the file.
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

Result<void> File::flush_to_disk() {
  if (::fsync(fd_of(handle_)) != 0) return os_failure();
  return {};
}

// Only starts the write-out and ignores its result, so durability still needs flush_to_disk.
// Offset and length 0 cover the whole file.
void File::start_writeback() {
#if defined(__linux__)
  (void)::sync_file_range(fd_of(handle_), 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
}

Result<std::uint64_t> File::size() const {
  struct stat st {};
  if (::fstat(fd_of(handle_), &st) != 0) return os_failure();
  return static_cast<std::uint64_t>(st.st_size);
}

bool File::is_open() const { return handle_ >= 0; }

void File::close() {
  if (handle_ >= 0) {
    ::close(fd_of(handle_));
    // Resetting the handle makes a second close harmless; the system may already have reused the
    // number.
    handle_ = -1;
  }
}

}  // namespace kelmora::platform
