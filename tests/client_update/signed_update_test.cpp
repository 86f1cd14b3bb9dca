// Signed releases: with trusted keys, the client is updated only from a
// manifest a trusted key signed, not older than the installed one and not
// expired; anything else leaves the installed client as it was, playable.
#include <functional>
#include "support/test_paths.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "actions/client_actions.h"
#include "client_update/manifest_files.h"
#include "client_update/release_fixture.h"
#include "client_update/update_client.h"
#include "platform/failpoint.h"
#include "support/platform_skip.h"
#include "support/test_release_keys.h"

namespace kelmora {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace test;

const std::string kFuture = "2099-01-01T00:00:00Z";

// The table of refusals below drives the fixture from outside.
class SignedUpdate : public ::testing::Test {
 public:
  // The files are added before publish_signed, which publishes the client folder as it then
  // stands. The working folder belongs to the whole test process, so its old value is kept for
  // TearDown.
  void SetUp() override {
    write_text(keys_file, std::string("# test release key\n") + kReleaseKeyA.public_hex + "\n");
    fixture.add(exe_name(), client_program());
    fixture.add("data/things.dat", "things v1");
    // Serial 5 leaves room on both sides: later publishes use 4 as older, 5 again as equal, and 6
    // or 7 as newer.
    publish_signed("1.0", 5);
    write_text(fixture.dir / "work" / "config" / "environments.json",
               R"({"active":"t","environments":{"t":{"siteUrl":")" + fixture.server->url("/") +
                   R"(","loginEndpoint":"x","serverHost":"h","loginPort":1,"gamePort":2,"protocol":3,)"
                   R"("updateManifestUrl":")" + fixture.server->url("/client-release-manifest.json") +
                   R"(","updatePackageUrl":")" + fixture.server->url("/client-release.zip") +
                   R"(","clientExecutable":")" + exe_name() + R"("}}})");
    old_cwd = fs::current_path();
    fs::current_path(fixture.dir / "work");
  }
  void TearDown() override { fs::current_path(old_cwd); }

  static std::string exe_name() { return kOnWindows ? "otclient.exe" : "otclient"; }
  // Something launch_client can really start.
  static std::string client_program() {
#if KELMORA_TESTS_ON_WINDOWS
    return read_text(::kelmora::test::fake_tool_path());
#else
    return "#!/bin/sh\nexit 0\n";
#endif
  }

  fs::path manifest() const { return fixture.release() / "client-release-manifest.json"; }
  fs::path signature() const { return fixture.release() / "client-release-manifest.json.sig"; }

  // Publishes the client folder and signs the manifest with its seal.
  void publish_signed(const std::string& version, std::uint64_t serial, const std::string& expires = kFuture,
                      const TestReleaseKey& key = kReleaseKeyA, bool file_list = true) {
    // The steps depend on their order. publish writes the manifest, the edits add to it, and
    // signing comes last because the signature covers the file's bytes: a write after it makes the
    // two disagree, which the FlippedByte row does on purpose.
    fixture.publish(version);
    auto json = nlohmann::ordered_json::parse(read_text(manifest()));
    // Without this list the update takes the whole-package road even over an installed client.
    if (!file_list) json.erase("filesManifest");
    json["serial"] = serial;
    json["expires"] = expires;
    write_text(manifest(), json.dump(2) + "\n");
    write_text(signature(), sign_for_test(manifest(), key));
  }

  Result<ClientUpdateResult> run() {
    recorder.events.clear();
    fixture.server->clear();
    return update_client(recorder.sink());
  }
  std::string record_text() { return read_text(client_dir / ".kelmora-manifest.json"); }
  // Beside the client folder, not in it, so replacing or deleting the client does not take the
  // floor along.
  fs::path floor_file() const { return fixture.dir / "data" / ".kelmora-client-floor"; }
  std::string log() { return read_text(fixture.dir / "data" / "launcher.log"); }

  // Declaration order matters from here on: the recorder must exist before the pauses that refer
  // to it, and the paths, built from the fixture's folder, before the variables that carry them.
  ReleaseFixture fixture;
  Recorder recorder;
  ScopedPauses pauses{recorder};
  fs::path client_dir = fixture.dir / "data" / "client";
  fs::path keys_file = fixture.dir / "keys" / "release-key.pub";
  ScopedEnv client_env{"KELMORA_CLIENT_DIR", client_dir.string()};
  ScopedEnv exe_env{"KELMORA_CLIENT_EXE", std::nullopt};
  ScopedEnv keys_env{"KELMORA_TEST_RELEASE_KEYS", keys_file.string()};
  fs::path old_cwd;
};

// Walks three ways an accepted release can end: full install at serial 5, one changed file at
// serial 6, and nothing to fetch at serial 7. The recorded serial has to follow in each case.
TEST_F(SignedUpdate, GenuineReleasesInstallUpdateAndRaiseTheSerial) {
  auto first = run();
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->message, "Cliente baixado e instalado.");
  EXPECT_EQ(read_text(client_dir / "data" / "things.dat"), "things v1");
  EXPECT_EQ(read_installed_manifest()->serial, 5u);
  // The signature is fetched beside the manifest and not left behind.
  EXPECT_TRUE(fixture.server->requests().size() >= 2);
  EXPECT_EQ(fixture.server->requests()[1], "/client-release-manifest.json.sig");

  fixture.add("data/things.dat", "things v2");
  publish_signed("2.0", 6);
  auto second = run();
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->message, "Atualizacao incremental aplicada: 1 arquivo(s).");
  EXPECT_EQ(read_text(client_dir / "data" / "things.dat"), "things v2");
  EXPECT_EQ(read_installed_manifest()->serial, 6u);
  EXPECT_THAT(record_text(), HasSubstr("\"serial\": 6"));

  // The same release signed again later: nothing to fetch, the floor rises.
  publish_signed("2.0", 7);
  auto third = run();
  ASSERT_TRUE(third) << third.error();
  EXPECT_EQ(third->message, "Cliente ja esta atualizado.");
  EXPECT_EQ(read_installed_manifest()->serial, 7u);
}

struct Refusal {
  // Also becomes part of the test's name, so it has to be unique in the table and made of letters,
  // digits or underscores.
  const char* name;
  std::function<void(SignedUpdate&)> serve;  // publishes release 2.0 in some broken way
  std::string reason;                        // the refusal's text, or its start
};

void PrintTo(const Refusal& refusal, std::ostream* out) { *out << refusal.name; }

class RefusedRelease : public SignedUpdate, public ::testing::WithParamInterface<Refusal> {};

// Installs release 1.0, lets the row publish its broken 2.0, and runs again. With a client
// installed a refusal is a successful result with nothing changed, not an error.
TEST_P(RefusedRelease, LeavesTheInstalledClientWholeAndPlayable) {
  ASSERT_TRUE(run());
  const std::string record_before = record_text();
  // These edits come before serve so that 2.0 really differs from what is installed. Otherwise the
  // file checks further down would pass even if the release had been accepted.
  fixture.add("data/things.dat", "things v2");
  fixture.add("data/new.dat", "new in v2");
  GetParam().serve(*this);

  auto result = run();
  ASSERT_TRUE(result) << result.error();
  EXPECT_FALSE(result->changed);
  EXPECT_EQ(result->client_version, "1.0");
  EXPECT_THAT(result->message, StartsWith("Atualizacao recusada (" + GetParam().reason));
  EXPECT_THAT(result->message, ::testing::EndsWith("); cliente local liberado."));
  EXPECT_EQ(recorder.messages().back(), "ready 100 Cliente instalado; usando versao local.");
  EXPECT_THAT(log(), HasSubstr("] update manifest refused: " + GetParam().reason));

  EXPECT_EQ(read_text(client_dir / "data" / "things.dat"), "things v1");
  EXPECT_FALSE(fs::exists(client_dir / "data" / "new.dat"));
  EXPECT_EQ(record_text(), record_before);
  // The refusal has to come before any content is fetched; asking for the manifest and its
  // signature is allowed.
  for (const auto& request : fixture.server->requests()) {
    EXPECT_FALSE(request.starts_with("/client-files/")) << request;
    EXPECT_NE(request, "/client-release.zip");
  }
  auto launched = launch_client();
  EXPECT_TRUE(launched) << launched.error();
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, RefusedRelease,
    ::testing::Values(
        Refusal{"FlippedByte",
                [](SignedUpdate& f) {
                  f.publish_signed("2.0", 6);
                  std::string text = read_text(f.manifest());
                  // Flips the lowest bit of the middle byte after signing, so the length stays the
                  // same but the signature no longer matches.
                  text[text.size() / 2] = static_cast<char>(text[text.size() / 2] ^ 0x01);
                  write_text(f.manifest(), text);
                },
                "Assinatura da atualizacao invalida: nenhuma chave confiavel confere"},
        Refusal{"MissingSignature",
                [](SignedUpdate& f) {
                  f.publish_signed("2.0", 6);
                  fs::remove(f.signature());
                },
                "Nao foi possivel baixar a assinatura da atualizacao: "},
        Refusal{"UnsignedRelease", [](SignedUpdate& f) { f.fixture.publish("2.0"); },
                "Nao foi possivel baixar a assinatura da atualizacao: "},
        Refusal{"GarbageSignature",
                [](SignedUpdate& f) {
                  f.publish_signed("2.0", 6);
                  write_text(f.signature(), "<html>not found</html>\n");
                },
                "Assinatura da atualizacao invalida: arquivo de assinatura malformado"},
        Refusal{"OtherKey", [](SignedUpdate& f) { f.publish_signed("2.0", 6, kFuture, kReleaseKeyB); },
                "Assinatura da atualizacao invalida: nenhuma chave confiavel confere"},
        Refusal{"ReplayedOlderSerial", [](SignedUpdate& f) { f.publish_signed("2.0", 4); },
                "Atualizacao mais antiga que a instalada: serie 4, instalada 5"},
        Refusal{"SameSerialOtherContent", [](SignedUpdate& f) { f.publish_signed("2.0", 5); },
                "Atualizacao com a serie ja aceita e outro conteudo: serie 5"},
        Refusal{"Expired", [](SignedUpdate& f) { f.publish_signed("2.0", 6, "2001-02-03T04:05:06Z"); },
                "Atualizacao expirada: valida ate 2001-02-03T04:05:06Z"},
        Refusal{"SignedWithoutSeal",
                [](SignedUpdate& f) {
                  // Signed by the right key but without publish_signed's serial and expiry. The
                  // signature itself holds, so the missing expiry is what refuses the release.
                  f.fixture.publish("2.0");
                  write_text(f.signature(), sign_for_test(f.manifest(), kReleaseKeyA));
                },
                "Atualizacao assinada incompleta: sem validade"},
        Refusal{"BrokenKeyFile",
                [](SignedUpdate& f) {
                  f.publish_signed("2.0", 6);
                  // The 1.0 install has already used the good key file, so this affects the second
                  // run. A key file that cannot be read as one must refuse, not count as having no
                  // keys.
                  write_text(f.keys_file, "04abc\n");
                },
                "Chave de assinatura das atualizacoes invalida: Invalid release key file "}),
    [](const ::testing::TestParamInfo<Refusal>& row) { return std::string(row.param.name); });

// The floor lives apart from the record: deleting the record (as for a
// reinstall) lets the same release in again, never an older one.
TEST_F(SignedUpdate, TheFloorOutlivesADeletedRecord) {
  ASSERT_TRUE(run());
  // The digest beside the serial is what tells the same manifest from a different one signed with
  // the same number.
  EXPECT_THAT(read_text(floor_file()), StartsWith("serial 5\nsha256 "));
  fs::remove(client_dir / ".kelmora-manifest.json");

  fixture.add("data/things.dat", "things v0");
  publish_signed("0.9", 4);
  // Only the floor still knows about serial 5 here, hence "ja aceita 5" where a refusal based on
  // the record says "instalada 5".
  auto older = run();
  ASSERT_TRUE(older) << older.error();
  EXPECT_EQ(older->message,
            "Atualizacao recusada (Atualizacao mais antiga que a instalada: serie 4, ja aceita 5); cliente local liberado.");
  EXPECT_EQ(read_text(client_dir / "data" / "things.dat"), "things v1");

  // The very manifest accepted under the floor's serial is still good.
  fixture.add("data/things.dat", "things v1");
  // Same files, version, serial and expiry as in SetUp, so the manifest matches the digest kept
  // with the floor. A difference would be refused as a reused serial with other content.
  publish_signed("1.0", 5);
  auto same = run();
  ASSERT_TRUE(same) << same.error();
  EXPECT_EQ(read_installed_manifest()->serial, 5u);

  // A floor file that is not one refuses rather than lets anything in.
  write_text(floor_file(), "serial five\n");
  auto broken = run();
  ASSERT_TRUE(broken) << broken.error();
  EXPECT_THAT(broken->message, HasSubstr("Piso de serie das atualizacoes ilegivel: "));
}

// The floor is raised before the swap begins: a kill at any step of the
// update keeps it, so the older release cannot come back afterwards.
TEST_F(SignedUpdate, AKillAtAnyStepKeepsTheRaisedFloor) {
  KELMORA_POSIX_ONLY("the failpoint ends the CLI with its own status");
  struct Point {
    const char* name;
    // Picks the road, since a failpoint is reached only on its own: false drops the file list and
    // swaps the whole folder, true applies file by file.
    bool file_list;
  };
  const Point points[] = {{"before-old-moved-aside", false}, {"after-old-moved-aside", false},
                          {"before-new-moved-in", false},    {"after-new-moved-in", false},
                          {"after-record-written", false},   {"after-update-copy-written", true},
                          {"after-old-file-moved-aside", true}, {"after-new-file-moved-in", true}};
  for (const auto& point : points) {
    SCOPED_TRACE(point.name);
    // Removes client, record and floor together. The floor of 6 left by the previous point would
    // otherwise refuse the 1.0 install at serial 5.
    fs::remove_all(fixture.dir / "data");
    fixture.add("data/things.dat", "things v1");
    publish_signed("1.0", 5);
    ASSERT_TRUE(run());

    fixture.add("data/things.dat", "things v2");
    publish_signed("2.0", 6, kFuture, kReleaseKeyA, point.file_list);
    // A separate process, because the failpoint ends the process it fires in.
    const auto killed = run_program(::kelmora::test::cli_path(), {"run", "update_client"}, fs::current_path(),
                                    {{"KELMORA_FAILPOINT", point.name}});
    // This exit code proves the point was reached. An update that ran to its end would also leave
    // the floor at 6 and pass the next check.
    ASSERT_EQ(killed.status, kFailpointExitCode) << killed.err;
    EXPECT_THAT(read_text(floor_file()), StartsWith("serial 6\n"));

    // With the record gone, whichever release it named, the floor alone is left to refuse the
    // replay. It is no error if the kill left no record to remove.
    fs::remove(client_dir / ".kelmora-manifest.json");
    fixture.add("data/things.dat", "things v1");
    publish_signed("1.0", 5);
    auto replay = run();
    // A refusal without a client is an error, so success here also shows that the run found a
    // client again at the points where the old folder had been moved aside.
    ASSERT_TRUE(replay) << replay.error();
    EXPECT_THAT(replay->message, HasSubstr("serie 5, ja aceita 6"));
  }
}

TEST_F(SignedUpdate, RefusalWithoutAnInstalledClientFails) {
  // SetUp published but installed nothing, so there is no local client to fall back on and the
  // refusal becomes the run's error.
  fs::remove(signature());
  auto result = run();
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error(), StartsWith("Nao foi possivel baixar a assinatura da atualizacao: "));
  EXPECT_FALSE(fs::exists(client_dir / exe_name()));
}

TEST_F(SignedUpdate, WithoutTrustedKeysNothingIsChecked) {
  ScopedEnv no_keys{"KELMORA_TEST_RELEASE_KEYS", std::nullopt};
  fixture.publish("1.0");
  write_text(signature(), "not a signature\n");
  auto result = run();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->message, "Cliente baixado e instalado.");
  // A release published without a serial must leave the key out of the record rather than store a
  // zero.
  EXPECT_FALSE(read_installed_manifest()->serial);
  EXPECT_THAT(record_text(), ::testing::Not(HasSubstr("serial")));
  for (const auto& request : fixture.server->requests()) EXPECT_NE(request, "/client-release-manifest.json.sig");
}

}  // namespace
}  // namespace kelmora
