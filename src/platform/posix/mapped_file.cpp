#include "platform/mapped_file.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "platform/os_error.h"

namespace kelmora::platform {

void MappedFile::release() noexcept {
  if (data_) ::munmap(const_cast<char*>(data_), size_);
  data_ = nullptr;
  size_ = 0;
}

Result<MappedFile> MappedFile::open_read(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(last_os_error_text());
  struct stat info {};
  MappedFile mapped;
  Result<MappedFile> answer = Failure(std::string());
  if (::fstat(fd, &info) != 0) {
    answer = fail(last_os_error_text());
  } else if (static_cast<std::uintmax_t>(info.st_size) > SIZE_MAX) {
    answer = fail(os_error_text(EFBIG));
  } else if (info.st_size == 0) {
    answer = std::move(mapped);
  } else {
    const auto size = static_cast<std::size_t>(info.st_size);
    void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (data == MAP_FAILED) {
      answer = fail(last_os_error_text());
    } else {
      // Read front to back once (hashing, then decoding): ask for read-ahead.
      (void)::posix_madvise(data, size, POSIX_MADV_SEQUENTIAL);
      mapped.data_ = static_cast<const char*>(data);
      mapped.size_ = size;
      answer = std::move(mapped);
    }
  }
  ::close(fd);
  return answer;
}

}  // namespace kelmora::platform
