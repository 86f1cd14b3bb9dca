#include "platform/private_file.h"

#include <algorithm>
#include <string>

#include "platform/os_error.h"
#include "platform/win32/win32.h"
// After win32.h (its version and trimming): SDDL text for the file's access list.
#include <sddl.h>

namespace kelmora::platform {
namespace {

// "D:P(A;;FA;;;<user's SID>)": full access for the user running us and for no
// one else, nothing inherited from the folder.
Result<std::wstring> owner_only_sddl() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return fail(last_os_error_text());
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::string buffer(size, '\0');
  const BOOL got = size != 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
  const std::string error = got ? std::string() : last_os_error_text();
  CloseHandle(token);
  if (!got) return fail(error);
  wchar_t* sid = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid))
    return fail(last_os_error_text());
  std::wstring sddl = L"D:P(A;;FA;;;" + std::wstring(sid) + L")";
  LocalFree(sid);
  return sddl;
}

}  // namespace

Result<void> create_private_file(const std::filesystem::path& path, std::string_view bytes) {
  auto sddl = owner_only_sddl();
  if (!sddl) return Failure(std::move(sddl.error()));
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl->c_str(), SDDL_REVISION_1, &descriptor, nullptr))
    return fail(last_os_error_text());
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};
  // CREATE_NEW: never an existing file, nor a link planted in its place; the
  // access list holds from creation.
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  const std::string open_error = file == INVALID_HANDLE_VALUE ? last_os_error_text() : std::string();
  LocalFree(descriptor);
  if (file == INVALID_HANDLE_VALUE) return fail(open_error);
  std::string error;
  std::size_t done = 0;
  while (error.empty() && done < bytes.size()) {
    DWORD wrote = 0;
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1 << 20));
    if (!WriteFile(file, bytes.data() + done, chunk, &wrote, nullptr)) error = last_os_error_text();
    else done += wrote;
  }
  if (error.empty() && !FlushFileBuffers(file)) error = last_os_error_text();
  CloseHandle(file);
  if (!error.empty()) {
    DeleteFileW(path.c_str());
    return fail(std::move(error));
  }
  return {};
}

}  // namespace kelmora::platform
