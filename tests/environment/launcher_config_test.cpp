/*
 * Checks how load_launcher_config finds config/environments.json, reads it and fills in what it
 * leaves out, and in which order config_search_list names the folders. The fixture moves the
 * process into a nested temporary folder, so a test decides which search step meets its file by
 * the folder it writes to. The current folder and the environment variables belong to the whole
 * process, so these tests can't share one process in parallel. Failures come back as text in
 * error(), and the tests pin its beginning.
 */
#include "environment/launcher_config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/platform_skip.h"
#include "support/temp_dir.h"
#include "support/test_os.h"

namespace kelmora {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using test::ScopedEnv;
using test::TempDir;

// The site address ends in two slashes and both update addresses are absent, while the tests
// expect derived addresses with a single slash before the file name. The `comment` key is unknown
// to the loader and must not make the file fail.
constexpr const char* kEnvironment = R"({
  "siteUrl": "http://127.0.0.1:8080//",
  "loginEndpoint": "http://127.0.0.1:8080/login.php",
  "serverHost": "127.0.0.1",
  "loginPort": 7171,
  "gamePort": 7172,
  "protocol": 1098,
  "clientExecutable": "bin/otclient",
  "comment": "ignored"
})";

// Both arguments are pasted in unescaped, so `environment` must be raw JSON, which lets a test
// pass altered or out-of-range values. The entry is named "local" whatever `active` says; any
// other `active` gives a file whose chosen environment doesn't exist.
std::string config_with(const std::string& active, const std::string& environment) {
  return R"({"active": ")" + active + R"(", "environments": {"local": )" + environment + "}}";
}

class LauncherConfig : public ::testing::Test {
 protected:
  // The folders must exist before the process can enter them. Two levels under tmp keep the
  // current folder, its parent and its grandparent all within the test's own tree.
  void SetUp() override {
    old_cwd = fs::current_path();
    fs::create_directories(tmp / "work" / "deep");
    fs::current_path(tmp / "work" / "deep");
  }
  // Runs before the members are destroyed, so the process has left the temporary folder by the
  // time tmp goes away.
  void TearDown() override { fs::current_path(old_cwd); }
  void write_config(const fs::path& folder, const std::string& text) {
    test::write_text(folder / "config" / "environments.json", text);
  }

  // Must stay ahead of client_dir, whose initializer reads it; members are initialized in the
  // order of declaration.
  TempDir tmp;
  ScopedEnv client_dir{"KELMORA_CLIENT_DIR", (tmp / "data" / "client").string()};
  fs::path old_cwd;
};

TEST_F(LauncherConfig, BuiltInEnvironmentWithoutAFile) {
  auto loaded = load_launcher_config();
  ASSERT_TRUE(loaded) << loaded.error();
  const auto& env = loaded->environment;
  EXPECT_FALSE(loaded->config_file);
  EXPECT_EQ(env.environment, "production");
  EXPECT_EQ(env.site_url, "http://kelmora.com/");
  EXPECT_EQ(env.login_endpoint, "http://kelmora.com/login.php");
  EXPECT_EQ(env.server_host, "kelmora.com");
  EXPECT_EQ(env.login_port, 7271);
  EXPECT_EQ(env.game_port, 7272);
  EXPECT_EQ(env.protocol, 1511);
  EXPECT_EQ(env.update_manifest_url, "http://kelmora.com/client-release-manifest.json");
  EXPECT_EQ(env.update_package_url, "http://kelmora.com/client-release-current.zip");
  EXPECT_EQ(env.client_install_dir, (tmp / "data" / "client").string());
}

TEST_F(LauncherConfig, DerivesMissingUpdateAddresses) {
  write_config(tmp / "work", config_with("local", kEnvironment));  // found as cwd/..
  auto loaded = load_launcher_config();
  ASSERT_TRUE(loaded) << loaded.error();
  // The temporary folder's own path may run through a symbolic link, so the expected path is
  // resolved before the comparison.
  EXPECT_EQ(loaded->config_file, test::canonical_form(tmp / "work" / "config" / "environments.json"));
  EXPECT_EQ(loaded->environment.environment, "local");
  EXPECT_EQ(loaded->environment.update_manifest_url, "http://127.0.0.1:8080/client-release-manifest.json");
  // The derived package is client-release.zip, unlike the built-in environment's
  // client-release-current.zip.
  EXPECT_EQ(loaded->environment.update_package_url, "http://127.0.0.1:8080/client-release.zip");
  EXPECT_EQ(loaded->environment.client_executable, "bin/otclient");
  EXPECT_EQ(loaded->environment.login_port, 7171);
}

TEST_F(LauncherConfig, NullIsDerivedButEmptyTextStays) {
  std::string env = kEnvironment;
  // Goes in right after the opening brace, and its closing comma keeps the JSON valid. A null
  // counts as missing and is derived; an empty string is a given value and is kept.
  env.insert(env.find('{') + 1, R"("updateManifestUrl": null, "updatePackageUrl": "",)");
  write_config(tmp / "work" / "deep", config_with("local", env));
  auto loaded = load_launcher_config();
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->environment.update_manifest_url, "http://127.0.0.1:8080/client-release-manifest.json");
  EXPECT_EQ(loaded->environment.update_package_url, "");
}

// The valid file two levels up must not rescue the load: the first file found decides, and a parse
// error in it ends the search.
TEST_F(LauncherConfig, EarlierFolderWinsEvenWhenBroken) {
  write_config(tmp.path(), config_with("local", kEnvironment));  // cwd/../..
  write_config(tmp / "work" / "deep", "{\"active\": \"local\"");         // cwd, broken
  auto loaded = load_launcher_config();
  ASSERT_FALSE(loaded);
  EXPECT_THAT(loaded.error(), StartsWith("Failed to parse config file: "));
}

TEST_F(LauncherConfig, LaterDuplicateEnvironmentNameWins) {
  std::string second = kEnvironment;
  // The first "7171" is the login port, so the two entries differ in that one value and the result
  // tells which was taken. Repeated names inside `environments` are accepted, unlike a repeated
  // top-level field.
  second.replace(second.find("7171"), 4, "7000");
  write_config(tmp / "work" / "deep", R"({"active":"local","environments":{"local":)" + std::string(kEnvironment) +
                                          R"(,"local":)" + second + "}}");
  auto loaded = load_launcher_config();
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->environment.login_port, 7000);
}

TEST_F(LauncherConfig, RejectsBadFilesWithExactPrefixes) {
  std::string bad_port = kEnvironment;
  // 70000 lies above 65535, the highest port number, and -1 below zero. Both must be refused
  // rather than wrapped into range.
  bad_port.replace(bad_port.find("7171"), 4, "70000");
  std::string negative_port = kEnvironment;
  negative_port.replace(negative_port.find("7171"), 4, "-1");
  // An empty `detail` matches any error, since every string contains the empty one.
  struct Case { std::string text; std::string prefix; std::string detail; };
  // Environment names are compared with case, so "Local" doesn't find "local". A byte order mark
  // and text after the closing brace are parse errors, but invalid UTF-8 already fails as a read
  // error.
  const Case cases[] = {
      {config_with("Local", kEnvironment), "Environment not found: Local", ""},
      {R"({"active":"x","environments":{}})", "Environment not found: x", ""},
      {"\xEF\xBB\xBF" + config_with("local", kEnvironment), "Failed to parse config file: ", "line 1 column 0"},
      {config_with("local", bad_port), "Failed to parse config file: ", "70000"},
      {config_with("local", negative_port), "Failed to parse config file: ", "-1"},
      {R"({"active":"local","active":"local","environments":{}})", "Failed to parse config file: ",
       "duplicate field `active`"},
      {R"({"active":"local"})", "Failed to parse config file: ", "missing field `environments`"},
      {config_with("local", kEnvironment) + " x", "Failed to parse config file: ", "line"},
      {"{\"active\":\"\xFF\"}", "Failed to read config file: ", "UTF-8"},
  };
  for (const auto& c : cases) {
    write_config(tmp / "work" / "deep", c.text);
    auto loaded = load_launcher_config();
    ASSERT_FALSE(loaded) << c.text;
    EXPECT_THAT(loaded.error(), StartsWith(c.prefix)) << c.text;
    EXPECT_THAT(loaded.error(), HasSubstr(c.detail)) << c.text;
  }
}

TEST_F(LauncherConfig, FailsWithoutAnyUserFolder) {
  KELMORA_POSIX_ONLY("POSIX user folders; the Windows ones are tested in win32_environment_test.cpp");
  // Hides the value set by the fixture until this test body ends. All three variables must be
  // gone, as any of them could supply an install path.
  ScopedEnv dir("KELMORA_CLIENT_DIR", std::nullopt);
  ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
  ScopedEnv home("HOME", std::nullopt);
  auto loaded = load_launcher_config();
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), "XDG_DATA_HOME or HOME not available for client install path");
}

// Uses no fixture, so the list is checked against the folder the test program was started in.
TEST(ConfigSearchList, CurrentFolderFirstThenTheExecutableChain) {
  const auto list = config_search_list();
  const auto cwd = fs::current_path();
  // Three entries come from the current folder and three from the executable; the check guards the
  // indexing below.
  ASSERT_GE(list.size(), 6u);
  EXPECT_EQ(list[0], cwd);
  EXPECT_EQ(list[1], cwd.parent_path());
  EXPECT_EQ(list[2], cwd.parent_path().parent_path());
  const auto exe = test::this_executable();
  // The chain starts at the executable file's own path, not at its folder, which comes one step
  // later.
  EXPECT_EQ(list[3], exe);
  EXPECT_EQ(list[4], exe.parent_path());  // "<exe>/.." is the exe's folder
  EXPECT_EQ(list[5], exe.parent_path().parent_path());
  EXPECT_LE(list.size(), 27u);
}

}  // namespace
}  // namespace kelmora
