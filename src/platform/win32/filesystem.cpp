#include "platform/filesystem.h"

#include <algorithm>
#include <vector>

#include "platform/os_error.h"
#include "platform/win32/own_file.h"
#include "platform/win32/wide_text.h"
#include "platform/win32/win32.h"

namespace kelmora::platform {
namespace {

// Other programs may read, write, rename or delete our files while we use them.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// The Win32 calls below take at most this many bytes at once.
constexpr std::size_t kMaxIo = 0x40000000;

Failure os_failure() { return fail(last_os_error_text()); }

HANDLE handle_of(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }
std::intptr_t handle_value(HANDLE handle) { return reinterpret_cast<std::intptr_t>(handle); }
constexpr std::intptr_t kNoHandle = -1;  // INVALID_HANDLE_VALUE

FileStatus status_from(DWORD attributes, DWORD size_high, DWORD size_low, bool follow) {
  FileStatus status;
  if (!follow && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) status.kind = FileKind::Symlink;
  else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) status.kind = FileKind::Directory;
  else if ((attributes & FILE_ATTRIBUTE_DEVICE) == 0) status.kind = FileKind::Regular;
  status.size = (std::uint64_t{size_high} << 32) | size_low;
  return status;
}

// A handle for metadata and final-path queries; folders need backup semantics.
HANDLE open_for_query(const fs::path& path) {
  return CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

Result<FileStatus> attribute_status(const fs::path& path, bool follow) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return os_failure();
  return status_from(data.dwFileAttributes, data.nFileSizeHigh, data.nFileSizeLow, follow);
}

Result<void> remove_link_or_file(const fs::path& path, const FileStatus& status, DWORD attributes) {
  // A link to a folder (or a junction) is removed as a folder.
  const bool folder_like = status.kind == FileKind::Directory ||
                           (status.kind == FileKind::Symlink && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0);
  const BOOL ok = folder_like ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str());
  if (!ok) return os_failure();
  return {};
}

Result<void> remove_tree_at(const fs::path& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return os_failure();
  const auto status = status_from(data.dwFileAttributes, data.nFileSizeHigh, data.nFileSizeLow, false);
  if (status.kind == FileKind::Directory) {
    auto entries = list_directory(path);
    if (!entries) return Failure(std::move(entries.error()));
    for (const auto& entry : *entries) KELMORA_TRY_STATUS(remove_tree_at(entry));
  }
  return remove_link_or_file(path, status, data.dwFileAttributes);
}

}  // namespace

Result<HANDLE> open_own_handle(const fs::path& path, DWORD access, DWORD share, DWORD disposition) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    // A reparse point (a link or junction) in our file's place is removed,
    // never opened through; a create then makes a real file there.
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      const BOOL removed = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? RemoveDirectoryW(path.c_str())
                                                                         : DeleteFileW(path.c_str());
      if (!removed) return os_failure();
      if (disposition == OPEN_EXISTING) return fail(os_error_text(ERROR_FILE_NOT_FOUND));
    }
    HANDLE handle = CreateFileW(path.c_str(), access, share, nullptr, disposition,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      // Kept for callers that tell a sharing conflict from other failures.
      const DWORD code = GetLastError();
      auto failure = fail(os_error_text(static_cast<int>(code)));
      SetLastError(code);
      return failure;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle, &info)) {
      auto failure = os_failure();
      CloseHandle(handle);
      return failure;
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      CloseHandle(handle);  // planted between the check and the open
      continue;
    }
    if (GetFileType(handle) != FILE_TYPE_DISK ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
      CloseHandle(handle);
      return fail("not a regular file (a FIFO or device is refused): " + display_text(path));
    }
    return handle;
  }
  return fail(os_error_text(ERROR_CANT_RESOLVE_FILENAME));
}

Result<FileStatus> file_status(const fs::path& path) {
  auto status = attribute_status(path, false);
  if (!status || status->kind != FileKind::Symlink) return status;
  // A link: ask the target through an opened handle.
  HANDLE handle = open_for_query(path);
  if (handle == INVALID_HANDLE_VALUE) return os_failure();
  BY_HANDLE_FILE_INFORMATION info{};
  const BOOL ok = GetFileInformationByHandle(handle, &info);
  const DWORD error = GetLastError();
  CloseHandle(handle);
  if (!ok) return fail(os_error_text(static_cast<int>(error)));
  return status_from(info.dwFileAttributes, info.nFileSizeHigh, info.nFileSizeLow, true);
}

Result<FileStatus> link_status(const fs::path& path) { return attribute_status(path, false); }

bool path_exists(const fs::path& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

Result<void> create_directories(const fs::path& path) {
  if (path.empty()) return {};
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return {};
  const fs::path parent = path.parent_path();
  if (!parent.empty() && parent != path && parent != path.root_path()) KELMORA_TRY_STATUS(platform::create_directories(parent));
  if (CreateDirectoryW(path.c_str(), nullptr)) return {};
  const DWORD error = GetLastError();
  // Created meanwhile by someone else: fine when it is a folder.
  const DWORD now = GetFileAttributesW(path.c_str());
  if (error == ERROR_ALREADY_EXISTS && now != INVALID_FILE_ATTRIBUTES && (now & FILE_ATTRIBUTE_DIRECTORY) != 0) return {};
  return fail(os_error_text(static_cast<int>(error)));
}

// Windows keeps no execute bit: a file that exists can be started.
Result<void> make_executable(const fs::path& path) {
  auto status = file_status(path);
  if (!status) return Failure(std::move(status.error()));
  return {};
}

bool directory_writable(const fs::path&) { return true; }

// No execute bit to keep: the release's mark is ignored.
Result<void> mark_release_executable(const fs::path&) { return {}; }

Result<void> remove_file(const fs::path& path) {
  if (!DeleteFileW(path.c_str())) return os_failure();
  return {};
}

Result<void> remove_tree(const fs::path& path) { return remove_tree_at(path); }

Result<void> remove_empty_directory(const fs::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
    return fail(os_error_text(ERROR_DIRECTORY));
  if (!RemoveDirectoryW(path.c_str())) return os_failure();
  return {};
}

Result<void> remove_directory_tree(const fs::path& path) {
  auto status = link_status(path);
  if (!status) return Failure(std::move(status.error()));
  if (status->kind != FileKind::Directory) return fail(os_error_text(ERROR_DIRECTORY));
  return remove_tree_at(path);
}

Result<void> rename_path(const fs::path& from, const fs::path& to) {
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return os_failure();
  return {};
}

Result<void> copy_file(const fs::path& from, const fs::path& to) {
  if (!CopyFileW(from.c_str(), to.c_str(), FALSE)) return os_failure();
  return {};
}

Result<DirectoryListing> read_directory(const fs::path& path) {
  WIN32_FIND_DATAW data{};
  const fs::path pattern = path / L"*";
  HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                 FIND_FIRST_EX_LARGE_FETCH);
  DirectoryListing listing;
  if (find == INVALID_HANDLE_VALUE) {
    if (GetLastError() == ERROR_FILE_NOT_FOUND) return listing;  // an empty drive root
    return os_failure();
  }
  do {
    const std::wstring_view name(data.cFileName);
    if (name != L"." && name != L"..") listing.entries.push_back(path / data.cFileName);
  } while (FindNextFileW(find, &data));
  const DWORD error = GetLastError();
  FindClose(find);
  if (error != ERROR_NO_MORE_FILES) listing.entry_error = os_error_text(static_cast<int>(error));
  return listing;
}

Result<fs::path> canonical_path(const fs::path& path) {
  HANDLE handle = open_for_query(path);
  if (handle == INVALID_HANDLE_VALUE) return os_failure();
  std::vector<wchar_t> buffer(MAX_PATH);
  DWORD length = 0;
  DWORD error = ERROR_SUCCESS;
  for (;;) {
    length = GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()),
                                       FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) error = GetLastError();
    if (length < buffer.size()) break;
    buffer.resize(length + 1);
  }
  CloseHandle(handle);
  if (length == 0) return fail(os_error_text(static_cast<int>(error)));
  // The DOS volume name comes in the extended-length form, \\?\C:\...
  return fs::path(std::wstring(buffer.data(), length));
}

Result<fs::path> current_directory() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD length = GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (length == 0) return os_failure();
    if (length < buffer.size()) return fs::path(std::wstring(buffer.data(), length));
    buffer.resize(length);
  }
}

Result<fs::path> executable_path() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return os_failure();
    // A full buffer means the name was cut short.
    if (length < buffer.size()) return fs::path(std::wstring(buffer.data(), length));
    buffer.resize(buffer.size() * 2);
  }
}

std::string display_text(const fs::path& path) { return win32::narrow_lossy(path.native()); }

bool file_name_text(const fs::path& path, std::string& out) {
  const auto name = path.filename().native();
  if (name.empty()) return false;
  auto text = win32::narrow_strict(name);
  if (!text) return false;
  out = std::move(*text);
  return true;
}

Result<void> append_to_file(const fs::path& path, std::string_view bytes) {
  // Append-only access: every write goes to the current end of the file.
  auto opened = open_own_handle(path, FILE_APPEND_DATA | SYNCHRONIZE, kShareAll, OPEN_ALWAYS);
  if (!opened) return Failure(std::move(opened.error()));
  HANDLE handle = *opened;
  File file(handle_value(handle));
  // Appends from several handles are whole lines on Windows; the lock keeps
  // them whole where append access is emulated (wine) as well.
  OVERLAPPED whole{};
  const bool locked = LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole) != FALSE;
  auto written = file.write_all(bytes);
  if (locked) UnlockFileEx(handle, 0, MAXDWORD, MAXDWORD, &whole);
  return written;
}

File::File(File&& other) noexcept : handle_(other.handle_) { other.handle_ = kNoHandle; }

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = other.handle_;
    other.handle_ = kNoHandle;
  }
  return *this;
}

File::~File() { close(); }

Result<File> File::open_read(const fs::path& path) {
  HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return os_failure();
  return File(handle_value(handle));
}

Result<File> File::open_own_read(const fs::path& path) {
  auto handle = open_own_handle(path, GENERIC_READ, kShareAll, OPEN_EXISTING);
  if (!handle) return Failure(std::move(handle.error()));
  return File(handle_value(*handle));
}

Result<File> File::create(const fs::path& path) {
  auto handle = open_own_handle(path, GENERIC_WRITE, kShareAll, CREATE_ALWAYS);
  if (!handle) return Failure(std::move(handle.error()));
  return File(handle_value(*handle));
}

Result<File> File::create_new(const fs::path& path) {
  // CREATE_NEW fails on anything in place, a reparse point included.
  HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) return fail(os_error_text(static_cast<int>(code)));
    return create(path);
  }
  // A reserved name ("CON", "NUL") opens a device, not a new file.
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    CloseHandle(handle);
    return fail("not a regular file (a FIFO or device is refused): " + display_text(path));
  }
  return File(handle_value(handle));
}

Result<File> File::open_existing_for_write(const fs::path& path) {
  auto handle = open_own_handle(path, GENERIC_WRITE, kShareAll, OPEN_EXISTING);
  if (!handle) return Failure(std::move(handle.error()));
  return File(handle_value(*handle));
}

Result<File> File::open_to_extend(const fs::path& path, std::uint64_t keep) {
  auto file = open_existing_for_write(path);
  if (!file) return file;
  auto size = file->size();
  if (!size) return Failure(std::move(size.error()));
  if (*size < keep) return fail("file shorter than the bytes to keep");
  LARGE_INTEGER at{};
  at.QuadPart = static_cast<LONGLONG>(keep);
  if (!SetFilePointerEx(handle_of(file->handle_), at, nullptr, FILE_BEGIN) || !SetEndOfFile(handle_of(file->handle_)))
    return os_failure();
  return file;
}

Result<std::size_t> File::read(void* buffer, std::size_t size) {
  DWORD done = 0;
  if (!ReadFile(handle_of(handle_), buffer, static_cast<DWORD>(std::min(size, kMaxIo)), &done, nullptr)) {
    // The writing end of a pipe went away: that is its end of data.
    if (GetLastError() == ERROR_BROKEN_PIPE) return std::size_t{0};
    return os_failure();
  }
  return std::size_t{done};
}

Result<std::size_t> File::read_at(std::uint64_t offset, void* buffer, std::size_t size) {
  // A positioned read moves a synchronous handle's file pointer: put it back.
  LARGE_INTEGER position{};
  const LARGE_INTEGER zero{};
  if (!SetFilePointerEx(handle_of(handle_), zero, &position, FILE_CURRENT)) return os_failure();
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD done = 0;
  const BOOL ok = ReadFile(handle_of(handle_), buffer, static_cast<DWORD>(std::min(size, kMaxIo)), &done, &at);
  const DWORD error = GetLastError();
  SetFilePointerEx(handle_of(handle_), position, nullptr, FILE_BEGIN);
  if (!ok) {
    if (error == ERROR_HANDLE_EOF) return std::size_t{0};
    return fail(os_error_text(static_cast<int>(error)));
  }
  return std::size_t{done};
}

Result<void> File::write_all(const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    DWORD done = 0;
    if (!WriteFile(handle_of(handle_), p, static_cast<DWORD>(std::min(size, kMaxIo)), &done, nullptr))
      return os_failure();
    p += done;
    size -= done;
  }
  return {};
}

Result<void> File::flush_to_disk() {
  if (!FlushFileBuffers(handle_of(handle_))) return os_failure();
  return {};
}

// Windows has no call that starts a file's writeback without waiting for it;
// the lazy writer starts soon on its own.
void File::start_writeback() {}

Result<std::uint64_t> File::size() const {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(handle_of(handle_), &size)) return os_failure();
  return static_cast<std::uint64_t>(size.QuadPart);
}

bool File::is_open() const { return handle_ != kNoHandle; }

void File::close() {
  if (handle_ != kNoHandle) {
    CloseHandle(handle_of(handle_));
    handle_ = kNoHandle;
  }
}

}  // namespace kelmora::platform
