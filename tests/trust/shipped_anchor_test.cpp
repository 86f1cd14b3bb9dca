// The trust anchor where it ships, never with the test-only key variable's
// help: the built kelmora-cli copied into a folder with release-key.pub
// beside it (as the installer lays the launcher out), and a build with the
// key compiled in. Each must take a genuine release and refuse another key's,
// a tampered and an unsigned one.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "client_update/release_fixture.h"
#include "support/keyed_cli_path.h"
#include "support/platform_skip.h"
#include "support/test_os.h"
#include "support/test_paths.h"
#include "support/test_release_keys.h"

namespace kelmora {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace test;

enum class Release { Genuine, OtherKey, Tampered, Unsigned };

std::string exe_name() { return kOnWindows ? "otclient.exe" : "otclient"; }

// The CLI's error text: the last line on stderr, after the progress lines.
std::string last_line(std::string text) {
  if (text.ends_with('\n')) text.pop_back();
  const auto start = text.rfind('\n');
  return start == std::string::npos ? text : text.substr(start + 1);
}

class ShippedAnchor : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture.add(exe_name(), "client v1");
    fixture.add("data/things.dat", "things v1");
    fixture.publish("1.0");
    published = read_text(manifest());
    write_text(work() / "config" / "environments.json",
               R"({"active":"t","environments":{"t":{"siteUrl":")" + fixture.server->url("/") +
                   R"(","loginEndpoint":"x","serverHost":"h","loginPort":1,"gamePort":2,"protocol":3,)"
                   R"("updateManifestUrl":")" + fixture.server->url("/client-release-manifest.json") +
                   R"(","updatePackageUrl":")" + fixture.server->url("/client-release.zip") +
                   R"(","clientExecutable":")" + exe_name() + R"("}}})");
  }

  fs::path work() const { return fixture.dir / "work"; }
  fs::path manifest() const { return fixture.release() / "client-release-manifest.json"; }
  fs::path signature() const { return fixture.release() / "client-release-manifest.json.sig"; }

  // The program alone in a folder of its own (with the fake curl.exe the
  // Windows build fetches manifests with, which a real system has).
  fs::path install_program(const fs::path& built, const std::string& folder) const {
    const fs::path bin = fixture.dir / folder;
    fs::create_directories(bin);
    fs::copy_file(built, bin / built.filename());
    if (kOnWindows) fs::copy_file(fs::path(cli_path()).parent_path() / "curl.exe", bin / "curl.exe");
    return bin / built.filename();
  }

  // Serves the published release sealed and signed as `kind` says.
  void serve(Release kind) {
    auto json = nlohmann::ordered_json::parse(published);
    json["serial"] = 7;
    json["expires"] = "2099-01-01T00:00:00Z";
    write_text(manifest(), json.dump(2) + "\n");
    fs::remove(signature());
    if (kind == Release::Unsigned) return;
    write_text(signature(), sign_for_test(manifest(), kind == Release::OtherKey ? kReleaseKeyB : kReleaseKeyA));
    if (kind == Release::Tampered) {
      json["clientVersion"] = "6.6.6";
      write_text(manifest(), json.dump(2) + "\n");
    }
  }

  // `run update_client` into a data folder of its own (its own serial floor).
  ProgramResult update(const fs::path& program, const std::string& data,
                       std::vector<std::pair<std::string, std::string>> env = {}) {
    fixture.server->clear();
    env.emplace_back("KELMORA_CLIENT_DIR", (fixture.dir / data / "client").string());
    return run_program(program, {"run", "update_client"}, work(), env);
  }

  // Each release kind against `program`; every run without the test key
  // variable, but one that names another key: it must not widen the anchor.
  void expect_judged(const fs::path& program) {
    const fs::path other_key = fixture.dir / "other-key.pub";
    write_text(other_key, std::string(kReleaseKeyB.public_hex) + "\n");
    const std::vector<std::pair<std::string, std::string>> test_variable{
        {"KELMORA_TEST_RELEASE_KEYS", other_key.string()}};
    struct Case {
      Release kind;
      bool with_test_variable;
      const char* refusal;  // empty: installed
    } const cases[] = {
        {Release::OtherKey, false, "Assinatura da atualizacao invalida: "},
        {Release::Tampered, false, "Assinatura da atualizacao invalida: "},
        {Release::Unsigned, false, "Nao foi possivel baixar a assinatura da atualizacao: "},
        {Release::OtherKey, true, "Assinatura da atualizacao invalida: "},
        {Release::Genuine, true, ""},
        {Release::Genuine, false, ""},
    };
    int n = 0;
    for (const auto& c : cases) {
      const std::string data = "data-" + program.parent_path().filename().string() + "-" + std::to_string(n++);
      SCOPED_TRACE(data);
      serve(c.kind);
      const auto run = update(program, data, c.with_test_variable ? test_variable : decltype(test_variable){});
      const fs::path client = fixture.dir / data / "client";
      if (*c.refusal == '\0') {
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_THAT(run.out, HasSubstr("Cliente baixado e instalado."));
        EXPECT_EQ(read_text(client / exe_name()), "client v1");
      } else {
        EXPECT_EQ(run.status, 1);
        EXPECT_THAT(last_line(run.err), StartsWith(c.refusal));
        EXPECT_FALSE(fs::exists(client / exe_name()));
      }
    }
  }

  ReleaseFixture fixture;
  std::string published;
  // Whatever the environment of the test run, the programs get none.
  ScopedEnv no_test_keys{"KELMORA_TEST_RELEASE_KEYS", std::nullopt};
};

TEST_F(ShippedAnchor, ReleaseKeyBesideTheProgramJudgesReleases) {
  const fs::path program = install_program(cli_path(), "beside");
  write_text(program.parent_path() / "release-key.pub",
             std::string("# release key\n") + kReleaseKeyA.public_hex + "\n");
  expect_judged(program);
}

TEST_F(ShippedAnchor, CompiledInKeyJudgesReleases) {
  const fs::path program = install_program(keyed_cli_path(), "compiled-in");
  ASSERT_FALSE(fs::exists(program.parent_path() / "release-key.pub"));
  expect_judged(program);
}

// The same CLI without any anchor takes unsigned releases: the two tests
// above owe their refusals to the anchor alone.
TEST_F(ShippedAnchor, WithoutAnAnchorNothingIsChecked) {
  const fs::path program = install_program(cli_path(), "no-anchor");
  serve(Release::Unsigned);
  const auto run = update(program, "data");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("Cliente baixado e instalado."));
}

}  // namespace
}  // namespace kelmora
