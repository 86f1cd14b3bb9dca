// Repair: every listed file is hashed, whatever the record vouches for, and
// only what is damaged or missing is fetched again.
#include "client_update/repair_client.h"
#include "support/test_paths.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "client_update/manifest_files.h"
#include "client_update/release_fixture.h"
#include "client_update/update_client.h"
#include "client_update/update_lock.h"
#include "platform/failpoint.h"
#include "platform/filesystem.h"
#include "support/test_os.h"
#include "support/test_release_keys.h"

namespace kelmora {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAre;
using namespace test;

// Starts each test from a client installed by a real update, so its files and its record agree
// with release 1.0 until the test damages something.
class RepairClient : public ::testing::Test {
 protected:
  // Four files are published, which is where the counts of 4 and the "(4/4)" texts in the tests
  // come from. A test that needs another count must change the release, not just the client
  // folder.
  void SetUp() override {
    fixture.add("otclient", "client executable v1");
    fixture.add("data/things.dat", std::string(5000, 't'));
    // The spaces and the accented letter make this path differ between disk, manifest and URL,
    // where it is requested as a%20b%20%C3%A9.otbm.
    fixture.add("data/maps/a b é.otbm", "map v1");
    fixture.add("modules/old.lua", "old module");
    fixture.publish("1.0");
    ASSERT_TRUE(fixture.server->running());
    write_text(fixture.dir / "work" / "config" / "environments.json",
               R"({"active":"test","environments":{"test":{"siteUrl":")" + fixture.server->url("/") +
                   R"(","loginEndpoint":"x","serverHost":"h","loginPort":1,"gamePort":2,"protocol":3,)"
                   R"("updateManifestUrl":")" + fixture.server->url("/client-release-manifest.json") +
                   R"(","updatePackageUrl":")" + fixture.server->url("/client-release.zip") +
                   R"(","clientExecutable":"otclient"}}})");
    old_cwd = fs::current_path();
    fs::current_path(fixture.dir / "work");
    // Going through update_client, rather than copying files, also leaves the installed record
    // that several tests read, compare or delete.
    auto installed = update_client(recorder.sink());
    ASSERT_TRUE(installed) << installed.error();
  }
  void TearDown() override { fs::current_path(old_cwd); }

  // Clears events and server requests first, so what a test then reads belongs to this repair
  // alone and not to the update in SetUp or an earlier repair.
  Result<ClientRepairResult> repair() {
    recorder.events.clear();
    fixture.server->clear();
    return repair_client(recorder.sink());
  }

  // Walks the release, not the client, so extra files in the client go unnoticed. Tests about
  // dropped or player-made files have to check those themselves.
  void expect_client_matches_release() {
    for (const auto& entry : fs::recursive_directory_iterator(fixture.client())) {
      if (!entry.is_regular_file()) continue;
      const auto relative = fs::relative(entry.path(), fixture.client());
      EXPECT_EQ(read_text(client_dir / relative), read_text(entry.path())) << relative;
    }
  }

  // Leaves out requests such as the manifest's. The whole package is kept in, so an empty result
  // proves that neither single files nor the package were fetched.
  std::vector<std::string> file_requests() {
    std::vector<std::string> out;
    for (const auto& r : fixture.server->requests())
      if (r.starts_with("/client-files/") || r == "/client-release.zip") out.push_back(r);
    return out;
  }

  // The hashing events; the others without the per-chunk download events.
  std::vector<std::string> checking_events() {
    std::vector<std::string> out;
    for (const auto& m : recorder.messages())
      if (m.find("Verificando arquivos do cliente") != std::string::npos) out.push_back(m);
    return out;
  }
  // The trailing space in the second pattern matters: "Baixando atualizacao... " drops the running
  // download events but keeps the announcement "Baixando atualizacao (3, 0.0 MB)...", which tests
  // expect to see.
  std::vector<std::string> other_events() {
    std::vector<std::string> out;
    for (const auto& m : recorder.messages())
      if (m.find("Verificando arquivos do cliente") == std::string::npos &&
          m.find("Baixando atualizacao... ") == std::string::npos)
        out.push_back(m);
    return out;
  }

  std::string log() { return read_text(fixture.dir / "data" / "launcher.log"); }
  fs::path manifest() const { return fixture.release() / "client-release-manifest.json"; }

  ReleaseFixture fixture;
  Recorder recorder;
  ScopedPauses pauses{recorder};
  fs::path client_dir = fixture.dir / "data" / "client";
  // Built from client_dir, which is built from fixture.dir. Members initialise in declaration
  // order, so these must stay in this sequence.
  ScopedEnv client_env{"KELMORA_CLIENT_DIR", client_dir.string()};
  ScopedEnv exe_env{"KELMORA_CLIENT_EXE", std::nullopt};
  ScopedEnv keys_env{"KELMORA_TEST_RELEASE_KEYS", std::nullopt};
  fs::path old_cwd;
};

TEST_F(RepairClient, RestoresDamagedMissingAndTruncatedFilesOnly) {
  // Same length, one byte changed: only hashing the contents can tell this file from the good one.
  // The other two kinds of damage, a missing file and a shorter one, show without hashing.
  std::string damaged(5000, 't');
  damaged[2500] = 'X';
  write_text(client_dir / "data" / "things.dat", damaged);
  fs::remove(client_dir / "modules" / "old.lua");
  write_text(client_dir / platform::path_from_utf8("data/maps/a b é.otbm"), "map");
  // Listed by neither the release nor the record, so the repair must leave it alone.
  write_text(client_dir / "player-notes.txt", "kept");
  // The release has not changed, so the record should come through the repair byte for byte.
  const std::string record_before = read_text(client_dir / ".kelmora-manifest.json");

  // The update trusts its record: the same-size damage is not even looked at.
  ASSERT_EQ(update_client(recorder.sink())->message, "Cliente ja esta atualizado.");

  auto r = repair();
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->changed);
  EXPECT_EQ(r->client_version, "1.0");
  EXPECT_EQ(r->install_dir, platform::display_text(client_dir));
  EXPECT_EQ(r->checked_files, 4u);
  // The result is in path order, not the order of the damage above. The requests below are matched
  // in any order, so the test does not depend on which download starts first.
  EXPECT_THAT(r->repaired_files, ElementsAre("data/maps/a b é.otbm", "data/things.dat", "modules/old.lua"));
  // Whole files are counted, not just the bytes that differed: 6 for "map v1", 5000 for things.dat
  // and 10 for "old module", 5016 together, as in the log line checked below.
  EXPECT_EQ(r->repaired_bytes, 6u + 5000u + 10u);
  EXPECT_EQ(r->message, "Cliente reparado: 3 arquivo(s) restaurado(s).");
  EXPECT_THAT(file_requests(),
              UnorderedElementsAre("/client-files/data/maps/a%20b%20%C3%A9.otbm", "/client-files/data/things.dat",
                                   "/client-files/modules/old.lua"));
  expect_client_matches_release();
  EXPECT_EQ(read_text(client_dir / "player-notes.txt"), "kept");
  EXPECT_EQ(read_text(client_dir / ".kelmora-manifest.json"), record_before);
  // The journal and the backups belong to a swap in progress, so neither may outlive a successful
  // one.
  EXPECT_FALSE(fs::exists(client_dir / ".kelmora-journal"));
  EXPECT_FALSE(fs::exists(client_dir / "data" / "things.dat.kelmora-backup"));

  // The file-by-file update's events, with the hashing reported in between.
  EXPECT_THAT(other_events(), ElementsAre("checking 5 Verificando atualizacoes...",
                                          "downloading 0 Baixando atualizacao (3, 0.0 MB)...",
                                          "installing 100 Aplicando atualizacao...", "ready 100 Cliente atualizado."));
  const auto checking = checking_events();
  ASSERT_GE(checking.size(), 2u);
  EXPECT_EQ(checking.front(), "checking 0 Verificando arquivos do cliente... 0% (0/4)");
  EXPECT_EQ(checking.back(), "checking 100 Verificando arquivos do cliente... 100% (4/4)");
  // Message 0 is "checking 5", followed by the hashing messages. With 5 of those they fill places
  // 1 to 5 and the download announcement must be at 6, which shows that hashing ends before any
  // download is announced.
  EXPECT_EQ(recorder.messages()[checking.size() + 1], "downloading 0 Baixando atualizacao (3, 0.0 MB)...");
  EXPECT_THAT(log(), HasSubstr("] repair start manifest=" + fixture.server->url("/client-release-manifest.json") +
                               " install_dir=" + client_dir.string() + "\n"));
  EXPECT_THAT(log(), HasSubstr("] repair success version=1.0 files=3 bytes=5016 downloaded=5016 install_dir=" +
                               client_dir.string() + "\n"));
}

TEST_F(RepairClient, HealthyClientFetchesNothingAndGetsItsRecordBack) {
  // Only the record goes and the files stay good, so the repair has to rebuild it from the release
  // manifest and the hashes.
  fs::remove(client_dir / ".kelmora-manifest.json");
  auto r = repair();
  ASSERT_TRUE(r) << r.error();
  // Writing the record back does not count as a change: changed speaks of client files.
  EXPECT_FALSE(r->changed);
  EXPECT_EQ(r->checked_files, 4u);
  EXPECT_THAT(r->repaired_files, IsEmpty());
  EXPECT_EQ(r->repaired_bytes, 0u);
  EXPECT_EQ(r->message, "Cliente verificado: nenhum arquivo precisou de reparo.");
  EXPECT_THAT(file_requests(), IsEmpty());
  EXPECT_THAT(other_events(), ElementsAre("checking 5 Verificando atualizacoes...", "ready 100 Cliente atualizado."));
  EXPECT_EQ(read_installed_manifest()->files_manifest.size(), 4u);

  // A record that already says the same is left as its bytes are; one that
  // differs is written anew.
  const fs::path record = client_dir / ".kelmora-manifest.json";
  const std::string written = read_text(record);
  // The extra newline leaves the JSON meaning the same but marks the bytes. If the repair rewrote
  // an equal record, the mark would be gone.
  write_text(record, written + "\n");
  ASSERT_TRUE(repair());
  EXPECT_EQ(read_text(record), written + "\n");
  auto older = read_installed_manifest();
  ASSERT_TRUE(older);
  // Now the content itself differs, so the record must be rewritten, and it comes out identical to
  // the bytes first written, without the added newline.
  older->client_version = "older";
  ASSERT_TRUE(write_installed_manifest(*older));
  ASSERT_TRUE(repair());
  EXPECT_EQ(read_text(record), written);
}

// Against a newer release, repair brings the client to it; a file the record
// listed and the release dropped goes, a file no record listed stays.
TEST_F(RepairClient, NewerReleaseDropsOnlyRecordedFiles) {
  // Sits in the same folder as the dropped old.lua, so clearing the folder instead of the single
  // recorded file would fail the test.
  write_text(client_dir / "modules" / "mine.lua", "player's own");
  fixture.remove("modules/old.lua");
  fixture.add("otclient", "client executable v2");
  fixture.publish("2.0");
  auto r = repair();
  ASSERT_TRUE(r) << r.error();
  // The other files have the same contents in both releases, so they are not fetched again.
  // Removing old.lua is not listed as a repair.
  EXPECT_THAT(r->repaired_files, ElementsAre("otclient"));
  EXPECT_THAT(file_requests(), ElementsAre("/client-files/otclient"));
  expect_client_matches_release();
  // Needs its own check, because expect_client_matches_release only looks at files the release
  // still has.
  EXPECT_FALSE(fs::exists(client_dir / "modules" / "old.lua"));
  EXPECT_EQ(read_text(client_dir / "modules" / "mine.lua"), "player's own");
  EXPECT_EQ(read_installed_manifest()->client_version, "2.0");
}

TEST_F(RepairClient, PackageOnlyReleaseIsRefusedUntouched) {
  auto json = nlohmann::ordered_json::parse(read_text(manifest()));
  // Without the list there are no hashes to check single files against. The package is still
  // published, yet the repair must refuse instead of fetching it.
  json.erase("filesManifest");
  write_text(manifest(), json.dump());
  // Real damage, so that an unchanged file afterwards proves the refusal and not merely that there
  // was nothing to do.
  write_text(client_dir / "otclient", "damaged");
  auto r = repair();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Reparo indisponivel: a versao publicada nao lista os arquivos do cliente");
  EXPECT_THAT(file_requests(), IsEmpty());
  EXPECT_EQ(read_text(client_dir / "otclient"), "damaged");
  EXPECT_EQ(read_installed_manifest()->files_manifest.size(), 4u);
}

TEST_F(RepairClient, AnotherUpdateRunningRefusesTheRepair) {
  write_text(client_dir / "otclient", "damaged");
  {
    // Held in the data folder, the parent of the client folder, and released at the closing brace
    // so that the second repair can take it.
    auto held = lock_client_updates(fixture.dir / "data");
    ASSERT_TRUE(held) << held.error();
    auto r = repair();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Outra atualizacao do cliente ja esta em andamento: " +
                             (fixture.dir / "data" / ".kelmora-lock").string());
    // Looks at the raw requests rather than file_requests(), which would hide a manifest fetch:
    // the refusal has to come before anything is asked of the server.
    EXPECT_THAT(fixture.server->requests(), IsEmpty());
    EXPECT_EQ(read_text(client_dir / "otclient"), "damaged");
  }
  auto r = repair();
  ASSERT_TRUE(r) << r.error();
  expect_client_matches_release();
}

// With a trusted key, a manifest that fails its check repairs nothing, and
// no installed client is offered instead: repair was asked for by name.
TEST_F(RepairClient, RefusedSignatureRepairsNothing) {
  const fs::path keys = fixture.dir / "keys" / "release-key.pub";
  write_text(keys, std::string(kReleaseKeyA.public_hex) + "\n");
  ScopedEnv trusted{"KELMORA_TEST_RELEASE_KEYS", keys.string()};
  auto sealed = nlohmann::ordered_json::parse(read_text(manifest()));
  sealed["serial"] = 5;
  sealed["expires"] = "2099-01-01T00:00:00Z";
  // Kept as exact bytes, since the signature is over the file as written. Parsing and dumping it
  // again with other spacing would no longer match.
  const std::string genuine = sealed.dump(2) + "\n";
  write_text(manifest(), genuine);
  const fs::path signature = fixture.release() / "client-release-manifest.json.sig";
  // Signs the file on disk, so it has to follow the write of the genuine manifest and precede the
  // forged one.
  write_text(signature, sign_for_test(manifest(), kReleaseKeyA));
  write_text(client_dir / "otclient", "damaged");

  std::string forged = genuine;
  // Flips the lowest bit of the middle byte, leaving the length as it was. Whether or not the
  // result still parses as JSON, the error expected is the one about the signature.
  forged[forged.size() / 2] = static_cast<char>(forged[forged.size() / 2] ^ 0x01);
  write_text(manifest(), forged);
  auto refused = repair();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Assinatura da atualizacao invalida: nenhuma chave confiavel confere");
  EXPECT_THAT(file_requests(), IsEmpty());
  EXPECT_EQ(read_text(client_dir / "otclient"), "damaged");

  // The signature file was never touched, so putting the genuine bytes back is enough for it to
  // match again.
  write_text(manifest(), genuine);
  auto repaired = repair();
  ASSERT_TRUE(repaired) << repaired.error();
  EXPECT_THAT(repaired->repaired_files, ElementsAre("otclient"));
  expect_client_matches_release();
  // The serial from the signed manifest ends up in the installed record.
  EXPECT_EQ(read_installed_manifest()->serial, 5u);
}

// A repair killed half-way through a swap is put right by the next one.
TEST_F(RepairClient, KilledMidSwapTheNextRepairFinishesTheJob) {
  // Same size as the original, so the repair finds it by its hash and goes on to the swap.
  write_text(client_dir / "data" / "things.dat", std::string(5000, 'x'));
  // Run as a separate process because the failpoint ends the process it fires in. The variable is
  // given to that child only, so the repair below runs without it.
  auto killed = run_program(::kelmora::test::cli_path(), {"repair"}, fs::current_path(),
                            {{"KELMORA_FAILPOINT", "after-old-file-moved-aside"}});
  ASSERT_EQ(killed.status, kFailpointExitCode) << killed.err;
  // The damaged file has been moved aside and its replacement is not yet in place, so at this
  // point the client has no things.dat at all.
  EXPECT_FALSE(fs::exists(client_dir / "data" / "things.dat"));
  auto r = repair();
  ASSERT_TRUE(r) << r.error();
  EXPECT_THAT(r->repaired_files, ElementsAre("data/things.dat"));
  expect_client_matches_release();
  // The interrupted run left the old file under a backup name, and the next repair has to clear
  // that away too.
  EXPECT_FALSE(fs::exists(client_dir / "data" / "things.dat.kelmora-backup"));
}

TEST_F(RepairClient, CliPrintsASummaryOrJsonLines) {
  write_text(client_dir / "otclient", "damaged, same size!!");
  // Guards the sample text: both contents are 20 bytes long, which is also the repairedBytes
  // figure expected below.
  ASSERT_EQ(fs::file_size(client_dir / "otclient"), fs::file_size(fixture.client() / "otclient"));
  auto json = run_program(::kelmora::test::cli_path(), {"repair", "--json"}, fs::current_path());
  ASSERT_EQ(json.status, 0) << json.err << json.out;
  EXPECT_THAT(json.out, StartsWith(R"({"event":"client-update-progress","payload":{"phase":"checking","percent":5,)"
                                   R"("message":"Verificando atualizacoes..."}})"
                                   "\n"));
  // The second literal needs the j delimiter because its text contains a parenthesis followed by a
  // quote, which would end a plain raw string early.
  EXPECT_THAT(json.out, HasSubstr(R"("payload":{"phase":"checking","percent":100,)"
                                  R"j("message":"Verificando arquivos do cliente... 100% (4/4)"}})j"));
  // The result is the last line, after the progress lines on the same stream. The folder goes
  // through a JSON dump so that it is escaped as the program's output is, for example where a path
  // has backslashes.
  EXPECT_THAT(json.out, ::testing::EndsWith(
                            "\n{\"ok\":{\"changed\":true,\"clientVersion\":\"1.0\",\"installDir\":" +
                            nlohmann::json(platform::display_text(client_dir)).dump() +
                            ",\"checkedFiles\":4,\"repairedFiles\":[\"otclient\"],\"repairedBytes\":20,"
                            "\"message\":\"Cliente reparado: 1 arquivo(s) restaurado(s).\"}}\n"));
  expect_client_matches_release();

  // The JSON run has already mended the client, so this one reports nothing restored. Without
  // --json the summary goes to standard output and the progress to standard error.
  auto human = run_program(::kelmora::test::cli_path(), {"repair"}, fs::current_path());
  ASSERT_EQ(human.status, 0) << human.err;
  EXPECT_EQ(human.out, "Cliente verificado: nenhum arquivo precisou de reparo.\nVersao: 1.0\nPasta: " +
                           platform::display_text(client_dir) +
                           "\nVerificados: 4 arquivo(s)\nRestaurados: 0 arquivo(s), 0 bytes (0.0 MB)\n");
  EXPECT_THAT(human.err, StartsWith("checking 5% Verificando atualizacoes...\n"));
  EXPECT_THAT(human.err, ::testing::EndsWith("ready 100% Cliente atualizado.\n"));

  write_text(manifest(), "{}");
  auto failed = run_program(::kelmora::test::cli_path(), {"repair"}, fs::current_path());
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.out, "");
  // Progress lines come before the error on the same stream, so the comparison starts at the last
  // place where the message begins.
  EXPECT_EQ(failed.err.substr(failed.err.rfind("Update manifest")),
            "Update manifest does not include packageSha256. Log: " +
                (fixture.dir / "data" / "launcher.log").string() + "\n");
  // The log holds the bare message; the pointer to the log file is added only to what the user
  // sees.
  EXPECT_THAT(log(), HasSubstr("] repair failed: Update manifest does not include packageSha256\n"));
  auto usage = run_program(::kelmora::test::cli_path(), {"repair", "--all"}, fs::current_path());
  // A wrong option exits with 2, apart from the 1 of a repair that was tried and failed.
  EXPECT_EQ(usage.status, 2);
}

}  // namespace
}  // namespace kelmora
