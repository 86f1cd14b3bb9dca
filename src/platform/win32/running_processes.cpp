#include "platform/running_processes.h"

#include <string>
#include <vector>

#include "platform/os_error.h"
#include "platform/win32/win32.h"

namespace kelmora::platform {
namespace {

// The full form of a path as the system resolves it ("." and ".." gone,
// separators unified), without the extended-length prefix that canonical
// paths carry and process image names lack.
std::wstring full_path(const std::wstring& path) {
  std::wstring full = path;
  const DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (needed != 0) {
    std::vector<wchar_t> buffer(needed);
    const DWORD length = GetFullPathNameW(path.c_str(), needed, buffer.data(), nullptr);
    if (length != 0 && length < needed) full.assign(buffer.data(), length);
  }
  if (full.starts_with(L"\\\\?\\UNC\\")) return L"\\\\" + full.substr(8);
  if (full.starts_with(L"\\\\?\\")) return full.substr(4);
  return full;
}

bool same_path_ignoring_case(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

// The image a process runs, or nothing when it cannot be read (no access,
// already gone).
std::wstring process_image(HANDLE process) {
  std::vector<wchar_t> buffer(32768);
  DWORD size = static_cast<DWORD>(buffer.size());
  if (!QueryFullProcessImageNameW(process, 0, buffer.data(), &size)) return {};
  return std::wstring(buffer.data(), size);
}

}  // namespace

Result<std::size_t> stop_processes_running(const std::filesystem::path& executable) {
  const std::wstring target = full_path(executable.native());
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return fail("Failed to list processes", last_os_error_text());
  const DWORD self = GetCurrentProcessId();
  std::size_t stopped = 0;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID == self || entry.th32ProcessID == 0) continue;
    // A process that cannot be opened, read or ended is passed over.
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE, FALSE, entry.th32ProcessID);
    if (process == nullptr) continue;
    const std::wstring image = process_image(process);
    if (!image.empty() && same_path_ignoring_case(full_path(image), target) && TerminateProcess(process, 1))
      ++stopped;
    CloseHandle(process);
  }
  CloseHandle(snapshot);
  return stopped;
}

}  // namespace kelmora::platform
