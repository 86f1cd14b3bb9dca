// A private key file on Windows: created new with the given bytes, an access
// list naming only the current user and nothing inherited, and never over an
// existing file.
#include <gtest/gtest.h>

#include <string>

#include "platform/private_file.h"
#include "platform/win32/win32.h"
#include "support/temp_dir.h"
// After win32.h: the file's access list.
#include <aclapi.h>
#include <sddl.h>

namespace kelmora {
namespace {

bool is_current_user(PSID sid) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::string buffer(size, '\0');
  const bool got = size != 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
  CloseHandle(token);
  return got && EqualSid(sid, reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid);
}

TEST(Win32PrivateFile, OnlyTheUserMayOpenItAndItIsNeverOverwritten) {
  test::TempDir dir;
  const auto key = dir / "release-key.pem";
  ASSERT_TRUE(platform::create_private_file(key, "secret\n"));
  EXPECT_EQ(test::read_text(key), "secret\n");

  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(GetNamedSecurityInfoW(key.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                  nullptr, &descriptor),
            static_cast<DWORD>(ERROR_SUCCESS));
  // Only the user (and the system itself, which wine lists too) may open it:
  // no entry for everyone, the users' group or other accounts.
  ASSERT_NE(dacl, nullptr);
  ASSERT_GE(dacl->AceCount, 1);
  bool user_listed = false;
  for (WORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    ASSERT_TRUE(GetAce(dacl, i, &ace));
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    wchar_t* sid = nullptr;
    ASSERT_TRUE(ConvertSidToStringSidW(&allowed->SidStart, &sid));
    const std::wstring text(sid);
    LocalFree(sid);
    const bool user = is_current_user(&allowed->SidStart);
    user_listed = user_listed || user;
    EXPECT_TRUE(user || text == L"S-1-5-18") << "access for another account: " << std::string(text.begin(), text.end());
  }
  EXPECT_TRUE(user_listed);
  LocalFree(descriptor);

  const auto again = platform::create_private_file(key, "other\n");
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().find(" (os error 80)"), std::string::npos) << again.error();
  EXPECT_EQ(test::read_text(key), "secret\n");
}

}  // namespace
}  // namespace kelmora
