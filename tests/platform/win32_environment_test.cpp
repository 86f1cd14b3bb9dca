// Windows-only behaviour of the environment, user folders and OS error texts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "environment/install_location.h"
#include "platform/clock.h"
#include "platform/filesystem.h"
#include "platform/environment_variables.h"
#include "platform/os_error.h"
#include "platform/user_folders.h"
#include "platform/win32/win32.h"
#include "support/temp_dir.h"

namespace kelmora::platform {
namespace {

using test::ScopedEnv;

TEST(Win32Environment, InvalidUtf16CountsAsUnset) {
  // 0xD800 is the first half of a surrogate pair that `b` does not complete, so the value has no
  // valid UTF-8 form.
  const wchar_t lone_surrogate[] = {L'a', static_cast<wchar_t>(0xD800), L'b', 0};
  SetEnvironmentVariableW(L"KELMORA_TEST_VALUE", lone_surrogate);
  EXPECT_EQ(environment_variable("KELMORA_TEST_VALUE"), std::nullopt);

  // U+00E1 becomes two UTF-8 bytes; U+1F600, a surrogate pair in UTF-16, becomes four.
  SetEnvironmentVariableW(L"KELMORA_TEST_VALUE", L"\u00e1gua \U0001F600");
  EXPECT_EQ(environment_variable("KELMORA_TEST_VALUE"), "\xC3\xA1gua \xF0\x9F\x98\x80");
  // Set but empty must stay distinct from unset. The Windows call returns length 0 for both, and
  // only the last error tells them apart.
  SetEnvironmentVariableW(L"KELMORA_TEST_VALUE", L"");
  EXPECT_EQ(environment_variable("KELMORA_TEST_VALUE"), "");
  // A null value deletes the variable, which also cleans up the empty one set above.
  SetEnvironmentVariableW(L"KELMORA_TEST_VALUE", nullptr);
  EXPECT_EQ(environment_variable("KELMORA_TEST_VALUE"), std::nullopt);

  // Long enough to overflow a small fixed buffer, so a truncated read would show as a shorter
  // string.
  const std::wstring long_value(5000, L'v');
  SetEnvironmentVariableW(L"KELMORA_TEST_VALUE", long_value.c_str());
  EXPECT_EQ(environment_variable("KELMORA_TEST_VALUE"), std::string(5000, 'v'));
}

TEST(Win32Environment, ClientFolderUnderLocalAppData) {
  // Unset first, because an override inherited from the machine running the tests would decide the
  // folder instead of LOCALAPPDATA.
  ScopedEnv no_override("KELMORA_CLIENT_DIR", std::nullopt);
  ScopedEnv local("LOCALAPPDATA", R"(C:\Users\p\AppData\Local)");
  EXPECT_EQ(display_text(client_install_dir().value()), R"(C:\Users\p\AppData\Local\KelmoraLauncher\client)");
  EXPECT_EQ(display_text(launcher_data_dir().value()), R"(C:\Users\p\AppData\Local\KelmoraLauncher)");
  EXPECT_EQ(default_client_executable_name(), "otclient.exe");
  EXPECT_EQ(display_text(installed_client_executable("").value()),
            R"(C:\Users\p\AppData\Local\KelmoraLauncher\client\otclient.exe)");
}

TEST(Win32Environment, ClientExecutableNameTakesTheLastComponent) {
  struct Case {
    const char* configured;
    const char* want;
  };
  // Only the last component counts, with both `\` and `/` as separators. `bin\..` ends in `..`,
  // which names no file, so it falls back to the default just as an empty setting does.
  const Case cases[] = {
      {"otclient.exe", "otclient.exe"},         {R"(bin\otclient_dx.exe)", "otclient_dx.exe"},
      {"bin/otclient_dx.exe", "otclient_dx.exe"}, {R"(C:\abs\game\client.exe)", "client.exe"},
      {"", "otclient.exe"},                     {R"(bin\..)", "otclient.exe"},
      {"\xC3\xA1gua.exe", "\xC3\xA1gua.exe"},
  };
  for (const auto& c : cases) EXPECT_EQ(client_executable_name(c.configured), c.want) << c.configured;
}

TEST(Win32Environment, NoLocalAppData) {
  ScopedEnv no_override("KELMORA_CLIENT_DIR", std::nullopt);
  ScopedEnv local("LOCALAPPDATA", std::nullopt);
  EXPECT_EQ(client_install_dir().error(), "LOCALAPPDATA not available for client install path");
}

TEST(Win32Environment, DriveRootHasNoLauncherDataFolder) {
  // The data folder is the parent of the client folder, as `KelmoraLauncher` is of
  // `KelmoraLauncher\client`. A drive root has no parent, so there is nothing to return.
  ScopedEnv root("KELMORA_CLIENT_DIR", R"(C:\)");
  EXPECT_EQ(launcher_data_dir().error(), "Launcher data directory not found");
}

TEST(Win32OsError, SystemMessageTrimmedWithTheCode) {
  const auto text = os_error_text(ERROR_FILE_NOT_FOUND);
  EXPECT_THAT(text, ::testing::EndsWith(" (os error 2)"));
  // Windows ends its message texts with a line break, which has to go before the code is appended.
  EXPECT_THAT(text, ::testing::Not(::testing::HasSubstr("\n")));
  // Longer than the suffix alone proves that some message precedes it; the wording depends on the
  // system language and is not compared.
  EXPECT_GT(text.size(), std::string(" (os error 2)").size());
  // The next call reads the thread's last error, so no other system call may come between the two
  // lines.
  SetLastError(ERROR_ACCESS_DENIED);
  EXPECT_THAT(last_os_error_text(), ::testing::EndsWith(" (os error 5)"));
}

TEST(Win32Clock, SecondsSince1970) {
  const auto now = unix_seconds_now();
  ASSERT_TRUE(now);
  // 1700000000 falls in November 2023, a lower bound that a count since system start would miss.
  EXPECT_GT(*now, 1700000000u);
}

}  // namespace
}  // namespace kelmora::platform
