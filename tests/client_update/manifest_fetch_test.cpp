// The release manifest's fetch when the update server misbehaves: a body
// without end, or no answer at all, must lead to the offline road in bounded
// time and leave no partial manifest behind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "client_update/release_fixture.h"
#include "client_update/update_client.h"
#include "support/temp_dir.h"

namespace kelmora {
namespace {

namespace fs = std::filesystem;
using namespace test;

TEST(ManifestFetch, EndlessOrSilentServerTakesTheOfflineRoad) {
  TempDir dir;
  fs::create_directories(dir / "www");
  ReleaseServer server(dir / "www");
  ASSERT_TRUE(server.running());
  const fs::path client_dir = dir / "data" / "client";
  write_text(client_dir / "otclient", "local build");
  ScopedEnv client_env("KELMORA_CLIENT_DIR", client_dir.string());
  ScopedEnv exe_env("KELMORA_CLIENT_EXE", std::nullopt);
  ScopedEnv limits("KELMORA_SYSTEM_DOWNLOAD_LIMITS", "1048576,2,1");
  const auto old_cwd = fs::current_path();
  fs::current_path(dir.path());

  struct Case {
    const char* fault;
    const char* cause;
  };
  const Case cases[] = {
      {"endless", "Download exceeded the limit of 1048576 bytes"},
      {"silent", "the server sent less than 1024 bytes/s for 1 s"},
      {"drip", "the server sent less than 1024 bytes/s for 1 s"},
  };
  for (const auto& c : cases) {
    const auto started = std::chrono::steady_clock::now();
    write_text(dir / "config" / "environments.json",
               R"({"active":"t","environments":{"t":{"siteUrl":")" + server.url("/") +
                   R"(","loginEndpoint":"x","serverHost":"h","loginPort":1,"gamePort":2,"protocol":3,)"
                   R"("updateManifestUrl":")" + server.url("/m.json?fault=") + c.fault +
                   R"(","updatePackageUrl":"http://127.0.0.1:1/p.zip","clientExecutable":"otclient"}}})");
    Recorder recorder;
    const auto result = update_client(recorder.sink());
    ASSERT_TRUE(result) << c.fault << ": " << result.error();
    EXPECT_FALSE(result->changed);
    EXPECT_THAT(result->message, testing::StartsWith(std::string("Atualizador indisponivel (curl: ") + c.cause))
        << c.fault;
    EXPECT_FALSE(fs::exists(dir / "data" / "update" / "client-release-manifest.json")) << c.fault;
    // Both tools share the check's 2 s (and a little for a busy machine).
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(6)) << c.fault;
  }
  fs::current_path(old_cwd);
}

}  // namespace
}  // namespace kelmora
