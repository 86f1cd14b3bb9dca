#include "platform/mapped_file.h"

#include <cstdint>
#include <utility>

#include "platform/os_error.h"
#include "platform/win32/win32.h"

namespace kelmora::platform {

void MappedFile::release() noexcept {
  if (data_) UnmapViewOfFile(data_);
  data_ = nullptr;
  size_ = 0;
}

Result<MappedFile> MappedFile::open_read(const std::filesystem::path& path) {
  // Others may go on reading; while the view exists Windows refuses to
  // shorten the file, so the mapped bytes cannot vanish under us.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) return fail(last_os_error_text());
  MappedFile mapped;
  Result<MappedFile> answer = Failure(std::string());
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file, &size)) {
    answer = fail(last_os_error_text());
  } else if (static_cast<std::uint64_t>(size.QuadPart) > SIZE_MAX) {
    answer = fail(os_error_text(ERROR_FILE_TOO_LARGE));
  } else if (size.QuadPart == 0) {
    answer = std::move(mapped);  // an empty file cannot be mapped
  } else {
    HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (!mapping) {
      answer = fail(last_os_error_text());
    } else {
      void* data = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
      if (!data) {
        answer = fail(last_os_error_text());
      } else {
        mapped.data_ = static_cast<const char*>(data);
        mapped.size_ = static_cast<std::size_t>(size.QuadPart);
        answer = std::move(mapped);
      }
      // The view keeps the mapping alive.
      CloseHandle(mapping);
    }
  }
  CloseHandle(file);
  return answer;
}

}  // namespace kelmora::platform
