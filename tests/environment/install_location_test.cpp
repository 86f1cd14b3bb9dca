#include "environment/install_location.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/filesystem.h"
#include "platform/path_text.h"
#include "support/platform_skip.h"
#include "support/temp_dir.h"
#include "support/test_os.h"

namespace kelmora {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;

// Clears every variable the install location reads.
struct CleanEnv {
  ScopedEnv dir{"KELMORA_CLIENT_DIR", std::nullopt};
  ScopedEnv exe{"KELMORA_CLIENT_EXE", std::nullopt};
  ScopedEnv xdg{"XDG_DATA_HOME", std::nullopt};
  ScopedEnv home{"HOME", std::nullopt};
};

TEST(InstallLocation, DefaultsUnderTheUserDataFolder) {
  KELMORA_POSIX_ONLY("POSIX folders; the Windows ones are tested in win32_environment_test.cpp");
  CleanEnv clean;
  {
    ScopedEnv xdg("XDG_DATA_HOME", "/data");
    EXPECT_EQ(client_install_dir().value(), fs::path("/data/KelmoraLauncher/client"));
    EXPECT_EQ(launcher_data_dir().value(), fs::path("/data/KelmoraLauncher"));
  }
  {
    ScopedEnv home("HOME", "/home/p");
    EXPECT_EQ(client_install_dir().value(), fs::path("/home/p/.local/share/KelmoraLauncher/client"));
  }
  EXPECT_EQ(client_install_dir().error(), "XDG_DATA_HOME or HOME not available for client install path");
  EXPECT_EQ(launcher_data_dir().error(), "XDG_DATA_HOME or HOME not available for client install path");
}

TEST(InstallLocation, ClientDirOverrideIsTakenAsGiven) {
  CleanEnv clean;
  struct Case { const char* dir; std::optional<const char*> data; };
  const Case cases[] = {
      {"/games/kelmora/client", "/games/kelmora"},
      {"/games/kelmora/client/", "/games/kelmora"},
      {" spaced ", ""},  // one relative component: the current folder
      {"/", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    ScopedEnv dir("KELMORA_CLIENT_DIR", c.dir);
    EXPECT_EQ(client_install_dir().value(), fs::path(c.dir));
    auto data = launcher_data_dir();
    if (c.data) {
      ASSERT_TRUE(data) << c.dir;
      EXPECT_EQ(*data, fs::path(*c.data)) << c.dir;
    } else {
      ASSERT_FALSE(data) << c.dir;
      EXPECT_EQ(data.error(), "Launcher data directory not found");
    }
  }
}

TEST(InstallLocation, InvalidUnicodeOverrideCountsAsUnset) {
  KELMORA_POSIX_ONLY("POSIX folders; the Windows ones are tested in win32_environment_test.cpp");
  CleanEnv clean;
  ScopedEnv xdg("XDG_DATA_HOME", "/data");
  ScopedEnv dir("KELMORA_CLIENT_DIR", "/bad\xFF");
  EXPECT_EQ(client_install_dir().value(), fs::path("/data/KelmoraLauncher/client"));
}

TEST(ClientExecutableName, TakesTheLastComponent) {
  KELMORA_POSIX_ONLY("POSIX folders; the Windows ones are tested in win32_environment_test.cpp");
  struct Case { const char* configured; const char* want; };
  const Case cases[] = {
      {"otclient.exe", "otclient.exe"},
      {"bin/otclient_dx.exe", "otclient_dx.exe"},
      {"/abs/game/client", "client"},
      {"", "otclient"},
      {"bin/..", "otclient"},
      {"bad\xFF", "otclient"},
  };
  for (const auto& c : cases) EXPECT_EQ(client_executable_name(c.configured), c.want) << c.configured;
}

class ResolveClient : public ::testing::Test {
 protected:
  void SetUp() override {
    install = tmp / "KelmoraLauncher" / "client";
    dir_env.emplace("KELMORA_CLIENT_DIR", install.string());
  }
  TempDir tmp;
  CleanEnv clean;
  fs::path install;
  std::optional<ScopedEnv> dir_env;
};

TEST_F(ResolveClient, OverrideWinsWhenItNamesAFile) {
  test::write_text(install / "otclient", "installed");
  test::write_text(tmp / "custom" / "game", "custom");
  {
    ScopedEnv exe("KELMORA_CLIENT_EXE", (tmp / "custom" / "game").string());
    EXPECT_EQ(resolve_client_executable("otclient", std::nullopt).value(), test::canonical_form(tmp / "custom" / "game"));
  }
  {
    ScopedEnv exe("KELMORA_CLIENT_EXE", (tmp / "custom").string());  // a folder is ignored
    EXPECT_EQ(resolve_client_executable("otclient", std::nullopt).value(), test::canonical_form(install / "otclient"));
  }
}

TEST_F(ResolveClient, InstalledCopyUsesOnlyTheFileName) {
  test::write_text(install / "otclient", "installed");
  EXPECT_EQ(resolve_client_executable("game/otclient", std::nullopt).value(), test::canonical_form(install / "otclient"));
}

TEST_F(ResolveClient, ConfiguredPathIsRelativeToTheConfigFolder) {
  test::write_text(tmp / "Games" / "client" / "otclient.exe", "x");
  const auto config = tmp / "Games" / "config" / "environments.json";
  test::write_text(config, "{}");
  // The configuration loader hands over the canonical path (extended-length
  // on Windows); a plain one must work too.
  const fs::path configs[] = {config, platform::canonical_path(config).value()};
  std::vector<std::string> configured{"../client/otclient.exe", "./../client/./otclient.exe"};
  if (test::kOnWindows) configured.insert(configured.end(), {R"(..\client\otclient.exe)", R"(.\..\client\.\otclient.exe)"});
  for (const auto& file : configs) {
    for (const auto& text : configured) {
      auto found = resolve_client_executable(text, file);
      ASSERT_TRUE(found) << text << " in " << platform::display_text(file) << ": " << found.error();
      EXPECT_EQ(*found, test::canonical_form(tmp / "Games" / "client" / "otclient.exe")) << text;
    }
  }
  // Without a config file a relative path gives no candidate.
  auto missing = resolve_client_executable("../client/otclient.exe", std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Client executable not found at " + platform::display_text(install / "otclient.exe"));
}

// Every way a path reaches the resolver as UTF-8 text: the override, the
// installed name, an absolute and a relative configured path.
TEST_F(ResolveClient, NonAsciiPathsAreFound) {
  const fs::path folder = tmp.path() / platform::path_from_utf8("Jos\xC3\xA9");
  const fs::path game = folder / platform::path_from_utf8("jog\xC3\xA3o.exe");
  test::write_text(game, "x");
  test::write_text(tmp / "config" / "environments.json", "{}");
  const auto config = platform::canonical_path(tmp / "config" / "environments.json").value();
  const std::string game_text = platform::display_text(game);
  {
    ScopedEnv exe("KELMORA_CLIENT_EXE", game_text);
    EXPECT_EQ(resolve_client_executable("otclient", std::nullopt).value(), test::canonical_form(game));
  }
  EXPECT_EQ(resolve_client_executable(game_text, std::nullopt).value(), test::canonical_form(game));
  EXPECT_EQ(resolve_client_executable("../Jos\xC3\xA9/jog\xC3\xA3o.exe", config).value(), test::canonical_form(game));

  const fs::path installed = install / platform::path_from_utf8("a\xC3\xA7\xC3\xA3o.exe");
  test::write_text(installed, "x");
  EXPECT_EQ(installed_client_executable("bin/a\xC3\xA7\xC3\xA3o.exe").value(), installed);
  EXPECT_EQ(resolve_client_executable("bin/a\xC3\xA7\xC3\xA3o.exe", std::nullopt).value(),
            test::canonical_form(installed));
}

TEST_F(ResolveClient, AbsoluteConfiguredPath) {
  test::write_text(tmp / "elsewhere" / "client.bin", "x");
  EXPECT_EQ(resolve_client_executable((tmp / "elsewhere" / "client.bin").string(), std::nullopt).value(),
            test::canonical_form(tmp / "elsewhere" / "client.bin"));
}

}  // namespace
}  // namespace kelmora
