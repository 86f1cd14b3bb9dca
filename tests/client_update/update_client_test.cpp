/*
 * Drives update_client against a local release server and checks the files on disk, the requests
 * made, and the progress, log and record each run leaves. The base fixture publishes release 1.0;
 * a typical test installs it, publishes a changed release and runs again, so what the first run
 * installed and recorded decides the road of the second. run() clears the server and the recorder
 * before updating, so tests that arm a server fault clear first, arm it, and then call
 * update_client directly. PatchedUpdate builds on the same fixture with a large file that has a
 * published patch.
 */
#include "client_update/update_client.h"
#include "support/test_paths.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <random>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/release_bsdiff_writer.h"
#include "app/release_patch_writer.h"
#include "client_update/manifest_files.h"
#include "client_update/release_fixture.h"
#include "core/text.h"
#include "platform/filesystem.h"
#include "platform/os_error.h"
#include "support/platform_skip.h"
#include "support/patch_fixture.h"
#include "support/test_os.h"
#include "transfer/file_digest.h"

namespace kelmora {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace test;

// A launcher data folder, a config pointing at the release server, and the
// working folder that makes the config found.
class UpdateClient : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture.add("otclient", "client executable v1");
    fixture.add("data/things.dat", std::string(5000, 't'));
    // The spaces and the accented letter make this path exercise URL escaping and UTF-8 file names
    // on every road that touches it.
    fixture.add("data/maps/a b é.otbm", "map v1");
    // The only file in modules, so removing it later leaves that folder empty.
    fixture.add("modules/old.lua", "old module");
    fixture.publish("1.0");
    ASSERT_TRUE(fixture.server->running());
    use_manifest_url(fixture.server->url("/client-release-manifest.json"));
    old_cwd = fs::current_path();
    fs::current_path(fixture.dir / "work");
  }
  void TearDown() override { fs::current_path(old_cwd); }

  // Rewrites the whole config file. Each update reads it anew, so a test can call this after SetUp
  // to point the next run at another address.
  void use_manifest_url(const std::string& url) {
    write_text(fixture.dir / "work" / "config" / "environments.json",
               R"({"active":"test","environments":{"test":{"siteUrl":")" + fixture.server->url("/") +
                   R"(","loginEndpoint":"x","serverHost":"h","loginPort":1,"gamePort":2,"protocol":3,)"
                   R"("updateManifestUrl":")" + url + R"(","updatePackageUrl":")" +
                   fixture.server->url("/client-release.zip") + R"(","clientExecutable":"otclient"}}})");
  }

  // Starts each run with empty events, pauses and requests, so the checks that follow see this run
  // alone. A fault has to be armed after the server is cleared, which is why tests with faults do
  // not go through here.
  Result<ClientUpdateResult> run() {
    recorder.events.clear();
    recorder.pauses_ms.clear();
    fixture.server->clear();
    return update_client(recorder.sink());
  }

  // The installed files equal the published ones, byte for byte.
  void expect_client_matches_release() {
    // Walks the published files, so it finds missing or different ones but not extras in the
    // installed folder. Tests that care about leftovers or deletions check those paths themselves.
    for (const auto& entry : fs::recursive_directory_iterator(fixture.client())) {
      if (!entry.is_regular_file()) continue;
      const auto relative = fs::relative(entry.path(), fixture.client());
      EXPECT_EQ(read_text(client_dir / relative), read_text(entry.path())) << relative;
    }
  }

  // Keeps the order of arrival and the escaped form of the URL. Patches are published under
  // client-files too, so requests for them are in this list as well; the package and the manifest
  // are not.
  std::vector<std::string> file_requests() {
    std::vector<std::string> out;
    for (const auto& r : fixture.server->requests())
      if (r.starts_with("/client-files/")) out.push_back(r);
    return out;
  }

  std::string log() { return read_text(fixture.dir / "data" / "launcher.log"); }

  // Members are built in this order: the paths need the fixture's folder, and the environment
  // variables need the paths. Moving client_env above client_dir would read a path that is not
  // built yet.
  ReleaseFixture fixture;
  Recorder recorder;
  ScopedPauses pauses{recorder};
  fs::path client_dir = fixture.dir / "data" / "client";
  fs::path update_dir = fixture.dir / "data" / "update";
  ScopedEnv client_env{"KELMORA_CLIENT_DIR", client_dir.string()};
  ScopedEnv exe_env{"KELMORA_CLIENT_EXE", std::nullopt};
  fs::path old_cwd;
};

// The second run checks the road where nothing has to be done: same manifest, client in place, and
// just two progress events.
TEST_F(UpdateClient, FirstInstallThenUpToDate) {
  auto first = run();
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(first->changed);
  EXPECT_EQ(first->client_version, "1.0");
  EXPECT_EQ(first->install_dir, client_dir.string());
  EXPECT_EQ(first->message, "Cliente baixado e instalado.");
  expect_client_matches_release();

  const auto package_size = fs::file_size(fixture.release() / "client-release.zip");
  auto messages = recorder.messages();
  // Three messages are read from the front and four from the back, so at least seven must exist
  // before indexing. The percentages in between depend on how the bytes arrive and are left
  // unchecked.
  ASSERT_GE(messages.size(), 7u);
  EXPECT_EQ(messages[0], "checking 5 Verificando atualizacoes...");
  EXPECT_EQ(messages[1], "downloading 0 Baixando cliente (" + megabytes_text(package_size) + " MB)...");
  EXPECT_EQ(messages[2], "downloading 0 Baixando cliente... 0%");
  EXPECT_THAT(std::vector(messages.end() - 4, messages.end()),
              ElementsAre("downloading 100 Download concluido.", "checking 100 Validando integridade...",
                          "installing 100 Instalando cliente...", "ready 100 Cliente atualizado."));
  // A finished install leaves neither its downloads nor its staging folders in the update folder.
  for (const char* item : {"client-release.zip", "client-release-manifest.json", "client-staging",
                           "client-incremental-staging"})
    EXPECT_FALSE(platform::path_exists(update_dir / item)) << item;
  auto record = read_installed_manifest();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->client_version, "1.0");
  // One entry for each of the four files SetUp adds.
  EXPECT_EQ(record->files_manifest.size(), 4u);
  EXPECT_THAT(log(), HasSubstr("] update start manifest=" + fixture.server->url("/client-release-manifest.json") +
                               " package=" + fixture.server->url("/client-release.zip") +
                               " install_dir=" + client_dir.string() + "\n"));
  EXPECT_THAT(log(), HasSubstr("] update success version=1.0 install_dir=" + client_dir.string() + "\n"));

  auto second = run();
  ASSERT_TRUE(second) << second.error();
  EXPECT_FALSE(second->changed);
  EXPECT_EQ(second->message, "Cliente ja esta atualizado.");
  EXPECT_THAT(recorder.messages(),
              ElementsAre("checking 5 Verificando atualizacoes...", "ready 100 Cliente atualizado."));
  // The manifest stays until the next run cleans it.
  EXPECT_TRUE(platform::path_exists(update_dir / "client-release-manifest.json"));
}

TEST_F(UpdateClient, OneChangedFileGoesFileByFile) {
  ASSERT_TRUE(run());
  fixture.add("data/maps/a b é.otbm", "map v2, longer");
  fixture.publish("2.0");
  auto r = run();
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->changed);
  EXPECT_EQ(r->client_version, "2.0");
  EXPECT_EQ(r->message, "Atualizacao incremental aplicada: 1 arquivo(s).");
  expect_client_matches_release();
  // A space becomes %20 and the accented letter its two UTF-8 bytes, %C3%A9, while the slashes
  // stay. The single request also shows that unchanged files are not fetched.
  EXPECT_THAT(file_requests(), ElementsAre("/client-files/data/maps/a%20b%20%C3%A9.otbm"));
  EXPECT_THAT(recorder.messages(),
              ElementsAre("checking 5 Verificando atualizacoes...", "downloading 0 Baixando atualizacao (1, 0.0 MB)...",
                          "downloading 100 Baixando atualizacao... 100% (1/1)", "installing 100 Aplicando atualizacao...",
                          "ready 100 Cliente atualizado."));
  // "map v2, longer" is 14 bytes. Both numbers agree because the file came whole; with a patch,
  // downloaded counts the patch's bytes instead.
  EXPECT_THAT(log(), HasSubstr("] incremental update success version=2.0 files=1 bytes=14 downloaded=14 install_dir=" +
                               client_dir.string() + "\n"));
  EXPECT_EQ(read_installed_manifest()->client_version, "2.0");
  EXPECT_FALSE(platform::path_exists(client_dir / "data" / "maps" / "a b é.otbm.kelmora-backup"));
}

bool owner_may_run(const fs::path& path) {
  return (fs::status(path).permissions() & fs::perms::owner_exec) != fs::perms::none;
}

// The Unix mode a ZIP's central directory gives `name` (external attributes, high half).
std::uint32_t zip_mode(const fs::path& zip, const std::string& name) {
  // Scans the archive for central directory headers. In each one the name's length is at offset
  // 28, the name itself starts at 46, and the external attributes take the four bytes from 38, so
  // their high half is at 40.
  const std::string bytes = read_text(zip);
  for (auto at = bytes.find("PK\x01\x02"); at != std::string::npos; at = bytes.find("PK\x01\x02", at + 4)) {
    // ZIP numbers are little-endian. The cast through uint8_t matters where char is signed: a byte
    // such as 0x81 would otherwise widen to 0xFFFFFF81 and spoil the result.
    const auto u16 = [&](std::size_t i) { return std::uint32_t(std::uint8_t(bytes[at + i])) | std::uint32_t(std::uint8_t(bytes[at + i + 1])) << 8; };
    if (bytes.compare(at + 46, u16(28), name) == 0 && u16(28) == name.size()) return u16(40);
  }
  // Zero stands both for an entry without a mode and for a name that was not found.
  return 0;
}

// Marked files get their execute bit on the package road, on the file-by-file
// road, and when only the mark changed; unmarked files and releases without
// marks keep the mode they always had.
TEST_F(UpdateClient, ExecutableMarksSetTheBitOnBothRoads) {
  KELMORA_POSIX_ONLY("execute bits");
  // A release with no marked file does not mention the field at all, so its manifest looks the
  // same as before marks existed.
  EXPECT_EQ(read_text(fixture.release() / "client-release-manifest.json").find("executable"), std::string::npos);
  fixture.add("bin/java", "java v1");
  // Publishing takes the mark from the file's own execute bit, so the bit has to be set between
  // adding the file and publishing.
  fs::permissions(fixture.client() / "bin/java", fs::perms::owner_exec | fs::perms::group_exec, fs::perm_options::add);
  fixture.publish("1.1");
  const auto manifest = nlohmann::json::parse(read_text(fixture.release() / "client-release-manifest.json"));
  for (const auto& entry : manifest["filesManifest"])
    EXPECT_EQ(entry.contains("executable"), entry["path"] == "bin/java") << entry["path"];
  // 0100755 is a regular file with mode 0755. The source was given execute for owner and group
  // only, so the archive holds a fixed mode for marked files and not a copy of the source's bits.
  EXPECT_EQ(zip_mode(fixture.release() / "client-release.zip", "bin/java"), 0100755u);
  EXPECT_EQ(zip_mode(fixture.release() / "client-release.zip", "data/things.dat"), 0u);

  ASSERT_TRUE(run());  // package
  EXPECT_TRUE(owner_may_run(client_dir / "bin/java"));
  EXPECT_FALSE(owner_may_run(client_dir / "data/things.dat"));

  fixture.add("bin/mariadbd", "db");
  fs::permissions(fixture.client() / "bin/mariadbd", fs::perms::owner_exec, fs::perm_options::add);
  fixture.publish("1.2");
  // Release 1.2 adds a single file, so bin/java is not fetched again and has to keep the bit the
  // package gave it.
  auto files = run();  // file by file
  ASSERT_TRUE(files) << files.error();
  EXPECT_EQ(files->message, "Atualizacao incremental aplicada: 1 arquivo(s).");
  EXPECT_TRUE(owner_may_run(client_dir / "bin/mariadbd"));
  EXPECT_TRUE(owner_may_run(client_dir / "bin/java"));

  // Same bytes, newly marked: nothing to fetch, the bit still comes.
  fs::permissions(fixture.client() / "data/things.dat", fs::perms::owner_exec, fs::perm_options::add);
  fixture.publish("1.3");
  auto marked = run();
  ASSERT_TRUE(marked) << marked.error();
  // The digest did not change, so the mark alone must lead to a permission change without a
  // download.
  EXPECT_TRUE(file_requests().empty());
  EXPECT_TRUE(owner_may_run(client_dir / "data/things.dat"));
  EXPECT_FALSE(owner_may_run(client_dir / "modules/old.lua"));
}

TEST_F(UpdateClient, RemovedFileIsDeletedWithNothingToFetch) {
  ASSERT_TRUE(run());
  // Not part of a release, so the record does not list it. Deletion has to go by what an earlier
  // release installed, not by what is absent from the new manifest, or the player's own files
  // would go too.
  write_text(client_dir / "player-notes.txt", "kept");
  fixture.remove("modules/old.lua");
  fixture.publish("3.0");
  auto r = run();
  ASSERT_TRUE(r) << r.error();
  // Deleting alone does not count as a change: the run reports the client as up to date, although
  // it removes a file and rewrites the record.
  EXPECT_FALSE(r->changed);
  EXPECT_EQ(r->message, "Cliente ja esta atualizado.");
  EXPECT_THAT(recorder.messages(),
              ElementsAre("checking 5 Verificando atualizacoes...", "ready 100 Cliente atualizado."));
  EXPECT_FALSE(platform::path_exists(client_dir / "modules" / "old.lua"));
  // The folder it emptied goes with it.
  EXPECT_FALSE(platform::path_exists(client_dir / "modules"));
  EXPECT_TRUE(platform::path_exists(client_dir / "player-notes.txt"));
  EXPECT_TRUE(file_requests().empty());
  EXPECT_EQ(read_installed_manifest()->client_version, "3.0");
}

TEST_F(UpdateClient, MissingExecutableWithMatchingRecordIsFetched) {
  // The record still names release 1.0 with the right digest. That must not be enough to call the
  // client up to date when its executable is gone.
  ASSERT_TRUE(run());
  fs::remove(client_dir / "otclient");
  auto r = run();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->message, "Atualizacao incremental aplicada: 1 arquivo(s).");
  EXPECT_THAT(file_requests(), ElementsAre("/client-files/otclient"));
  expect_client_matches_release();
}

TEST_F(UpdateClient, OfflineWithAndWithoutAClient) {
  // Port 1 on the loopback address is expected to have no listener, so the download fails without
  // leaving the machine.
  use_manifest_url("http://127.0.0.1:1/client-release-manifest.json");
  auto none = run();
  ASSERT_FALSE(none);
  EXPECT_THAT(none.error(), StartsWith("Nao foi possivel baixar o manifesto de atualizacao: curl: "));

  // A client with no record beside it is still playable, and its version is reported as "local".
  write_text(client_dir / "otclient", "local build");
  auto local = run();
  ASSERT_TRUE(local) << local.error();
  EXPECT_FALSE(local->changed);
  EXPECT_EQ(local->client_version, "local");
  EXPECT_THAT(local->message, StartsWith("Atualizador indisponivel (curl: "));
  EXPECT_THAT(local->message, HasSubstr("); cliente local liberado."));
  EXPECT_THAT(recorder.messages(), ElementsAre("checking 5 Verificando atualizacoes...",
                                               "ready 100 Cliente instalado; usando versao local."));

  // With a record the offline answer takes the version from it. The digest "d" and the empty file
  // list do not matter, since there is no manifest to compare with.
  ASSERT_TRUE(write_installed_manifest(InstalledManifest{"0.9", "d", {}}));
  auto recorded = run();
  ASSERT_TRUE(recorded);
  EXPECT_EQ(recorded->client_version, "0.9");
}

TEST_F(UpdateClient, DigestMismatchLeavesTheClientAlone) {
  const fs::path manifest = fixture.release() / "client-release-manifest.json";
  std::string text = read_text(manifest);
  // "packageSha256" is 13 characters, and the closing quote, colon, space and opening quote add 4,
  // so the digest begins 17 after the match. It is 64 hex digits long.
  const std::string real = text.substr(text.find("packageSha256") + 17, 64);
  // Replaced by a string of the same length, so the JSON stays valid and the digest still has the
  // right form. What fails is the comparison with the downloaded package.
  text.replace(text.find(real), 64, std::string(64, 'A'));
  write_text(manifest, text);
  auto r = run();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "SHA256 invalido para o pacote do cliente. Esperado " + std::string(64, 'A') +
                           ", recebido " + real);
  // The check comes before the install folder is even created, so a bad package leaves neither a
  // client nor a record.
  EXPECT_FALSE(platform::path_exists(client_dir));
  EXPECT_FALSE(read_installed_manifest());
}

TEST_F(UpdateClient, PackageDigestInUppercaseIsAccepted) {
  const fs::path manifest = fixture.release() / "client-release-manifest.json";
  std::string text = read_text(manifest);
  const std::size_t at = text.find("packageSha256") + 17;
  // Only the 64 digest characters are changed. Digits pass through toupper as they are, and a to f
  // become A to F.
  for (std::size_t i = at; i < at + 64; ++i) text[i] = static_cast<char>(std::toupper(text[i]));
  write_text(manifest, text);
  auto r = run();
  ASSERT_TRUE(r) << r.error();
  // Same release again: the record's lowercase digest matches the manifest's uppercase one.
  auto again = run();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->message, "Cliente ja esta atualizado.");
}

TEST_F(UpdateClient, ShortPackageBodyIsTriedThreeTimes) {
  fixture.server->clear();
  // This fault sends half of the body, as the byte counts in the expected error show. It has to be
  // armed after clear and before the update.
  fixture.server->arm_fault("/client-release.zip", "short");
  recorder.events.clear();
  auto r = update_client(recorder.sink());
  ASSERT_FALSE(r);
  const auto size = fs::file_size(fixture.release() / "client-release.zip");
  EXPECT_EQ(r.error(), "Nao foi possivel baixar o pacote do cliente: Download incompleto: recebido " +
                           std::to_string(size / 2) + " bytes de " + std::to_string(size) + " bytes");
  int package_requests = 0;
  for (const auto& request : fixture.server->requests()) package_requests += request == "/client-release.zip";
  EXPECT_EQ(package_requests, 3);
  // Three attempts have two gaps, each with a pause of two seconds.
  EXPECT_THAT(recorder.pauses_ms, ElementsAre(2000, 2000));
  EXPECT_FALSE(platform::path_exists(update_dir / "client-release.zip"));
}

TEST_F(UpdateClient, ServerGoingSilentEndsPackageAndFileDownloadsAtTheStallLimit) {
  // Lowers the stall limit to one second, so each stalled download in this test ends soon. The
  // value also appears in both error texts.
  ScopedEnv stall("KELMORA_HTTP_STALL_SECONDS", "1");
  // Half the package arrives (the unpacking follows it), then nothing.
  fixture.server->clear();
  fixture.server->arm_fault("/client-release.zip", "hang");
  auto package = update_client(recorder.sink());
  ASSERT_FALSE(package);
  EXPECT_EQ(package.error(),
            "Nao foi possivel baixar o pacote do cliente: Failed while downloading package: no data from the server "
            "for 1 s");
  // Unpacking runs while the package arrives, so by the time of the stall something may already be
  // unpacked. None of it may reach the client folder or stay in staging.
  EXPECT_FALSE(platform::path_exists(client_dir));
  EXPECT_FALSE(platform::path_exists(update_dir / "client-staging"));

  // run() clears the server before updating, and this install has to succeed before the
  // file-by-file half can start.
  ASSERT_TRUE(run());
  fixture.add("data/things.dat", std::string(6000, 'u'));
  fixture.publish("2.0");
  fixture.server->clear();
  fixture.server->arm_fault("/client-files/data/things.dat", "silent");
  auto file = update_client(recorder.sink());
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error(),
            "Nao foi possivel baixar data/things.dat: File download request failed: no data from the server for 1 s");
  // The whole batch is downloaded before the installed files are touched, so a stalled file leaves
  // the old content and the old record.
  EXPECT_EQ(read_text(client_dir / "data/things.dat"), std::string(5000, 't'));
  EXPECT_EQ(read_installed_manifest()->client_version, "1.0");
}

// The unpacking that follows the package as it arrives follows it on across
// continued attempts too.
TEST_F(UpdateClient, PackageCutTwiceIsContinuedWithinTheRun) {
  std::string big(1536 * 1024, '\0');
  // A small generator with a fixed seed fills the file with bytes that hardly compress, so the
  // package stays large and the cuts fall well inside it. The product wraps modulo 2^32, which is
  // defined for unsigned values, and the top byte is taken because the low bits of such a
  // generator repeat quickly.
  std::uint32_t x = 5;
  for (auto& c : big) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
  fixture.add("data/big.bin", big);
  fixture.publish("1.0");
  const auto size = fs::file_size(fixture.release() / "client-release.zip");
  fixture.server->clear();
  // The cuts fall at one third and three quarters of the package. With 1,200,000 bytes that is
  // 400,000 and 900,000, so three requests bring the whole and two pauses lie between them.
  fixture.server->arm_fault("/client-release.zip",
                            "cuts:" + std::to_string(size / 3) + "," + std::to_string(size * 3 / 4));
  recorder.events.clear();
  auto r = update_client(recorder.sink());
  ASSERT_TRUE(r) << r.error();
  expect_client_matches_release();
  // The sum over all attempts is exactly one package: each continued request asked for the missing
  // part and nothing was sent twice.
  EXPECT_EQ(fixture.server->bytes_served("/client-release.zip"), size);
  EXPECT_THAT(recorder.pauses_ms, ElementsAre(2000, 2000));
  for (const char* item : {"client-release.zip", "client-release-resume.json", "client-staging"})
    EXPECT_FALSE(platform::path_exists(update_dir / item)) << item;
}

TEST_F(UpdateClient, FileCutMidwayIsContinuedWithinTheRun) {
  ASSERT_TRUE(run());
  std::string bigger(800 * 1024, '\0');
  // The i / 251 term shifts the pattern as it goes, so a part joined at the wrong offset would not
  // line up and the comparison with the release would fail.
  for (std::size_t i = 0; i < bigger.size(); ++i) bigger[i] = static_cast<char>(i * 7 + i / 251);
  fixture.add("data/things.dat", bigger);
  fixture.publish("2.0");
  fixture.server->clear();
  fixture.server->arm_fault("/client-files/data/things.dat", "cuts:300000", 1);
  recorder.events.clear();
  auto r = update_client(recorder.sink());
  ASSERT_TRUE(r) << r.error();
  expect_client_matches_release();
  // The file is 819,200 bytes. The first request is cut at 300,000 and the second brings the other
  // 519,200, so the same URL appears twice while the bytes served add up to one file.
  EXPECT_THAT(file_requests(), ElementsAre("/client-files/data/things.dat", "/client-files/data/things.dat"));
  EXPECT_EQ(fixture.server->bytes_served("/client-files/data/things.dat"), bigger.size());
  EXPECT_THAT(recorder.pauses_ms, ElementsAre(2000));
  // The percentage must not fall when the second attempt takes over, so continued progress has to
  // count the bytes already on disk.
  int shown = 0;
  for (const auto& e : recorder.events) {
    if (e.phase != "downloading") continue;
    EXPECT_GE(e.percent, shown) << e.message;
    shown = e.percent;
  }
}

TEST_F(UpdateClient, NoContentLengthNorPackageSize) {
  const fs::path manifest = fixture.release() / "client-release-manifest.json";
  std::string text = read_text(manifest);
  // Cuts the whole line, from its indent through its newline, so the rest of the manifest still
  // parses. Together with the fault below, the updater has no source left for the package's size.
  const std::size_t at = text.find("  \"packageSize\"");
  text.erase(at, text.find('\n', at) + 1 - at);
  write_text(manifest, text);
  fixture.server->arm_fault("/client-release.zip", "nolength");
  recorder.events.clear();
  auto r = update_client(recorder.sink());
  ASSERT_TRUE(r) << r.error();
  // With no size known the first message leaves out the megabytes, and the percentage stays at 0
  // until the download ends.
  EXPECT_THAT(recorder.messages(),
              ElementsAre("checking 5 Verificando atualizacoes...", "downloading 0 Baixando cliente...",
                          "downloading 0 Baixando cliente... 0%", "downloading 100 Download concluido.",
                          "checking 100 Validando integridade...", "installing 100 Instalando cliente...",
                          "ready 100 Cliente atualizado."));
  expect_client_matches_release();
}

TEST_F(UpdateClient, ManifestWithoutPackageDigestIsRefused) {
  // The three leading bytes are a UTF-8 byte order mark. The error is about the missing digest and
  // not about parsing, so the mark must have been skipped.
  write_text(fixture.release() / "client-release-manifest.json", "\xEF\xBB\xBF{\"clientVersion\":\"1\"}");
  auto r = run();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Update manifest does not include packageSha256");
  // Cut off after the colon, so this one has to fail in the parser.
  write_text(fixture.release() / "client-release-manifest.json", "{\"clientVersion\":");
  auto broken = run();
  ASSERT_FALSE(broken);
  EXPECT_THAT(broken.error(), StartsWith("Failed to parse update manifest: "));
}

// A running client's open file refuses the rename the swap needs on Windows.
// Root ignores permission bits on Linux, so there an immutable file stands in.
TEST_F(UpdateClient, LockedTargetFailsAndKeepsTheOldFile) {
  ASSERT_TRUE(run());
  const fs::path locked = client_dir / "data" / "things.dat";
#if KELMORA_TESTS_ON_WINDOWS
  // A file opened this way does not share deletion, which Windows also requires for a rename.
  // Error 32 is the sharing violation that follows.
  auto holder = std::make_unique<std::ifstream>(locked);
  const std::string cause = platform::os_error_text(32);
#else
  // Setting the immutable flag needs enough rights and a file system that supports it. Where
  // either is lacking the test is skipped, not failed.
  if (std::system(("chattr +i '" + locked.string() + "' 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "chattr +i is not available on this file system";
  const std::string cause = "Operation not permitted (os error 1)";
#endif
  fixture.add("data/things.dat", std::string(6000, 'n'));
  fixture.publish("2.0");
  auto r = run();
#if KELMORA_TESTS_ON_WINDOWS
  holder.reset();
#else
  // Released before the first assertion, because a failing ASSERT returns at once and would leave
  // a file that cannot be deleted with the test's folder.
  std::system(("chattr -i '" + locked.string() + "'").c_str());
#endif
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to preserve old client file. Feche o OTClient e tente novamente: " + cause);
  // The rename is tried again with waits that grow by 250 ms, seven of them, 7 seconds in all, to
  // give a client that is just closing time to let go.
  EXPECT_THAT(recorder.pauses_ms, ElementsAre(250, 500, 750, 1000, 1250, 1500, 1750));
  EXPECT_EQ(read_text(locked), std::string(5000, 't'));
  EXPECT_EQ(read_installed_manifest()->client_version, "1.0");
  EXPECT_THAT(log(), HasSubstr("update start"));

  // Unlocked, the next run finishes the job from what is on disk.
  auto retried = run();
  ASSERT_TRUE(retried) << retried.error();
  expect_client_matches_release();
  EXPECT_FALSE(platform::path_exists(client_dir / "data" / "things.dat.kelmora-update"));
}

}  // namespace
}  // namespace kelmora

namespace kelmora {
namespace {

// The states a killed run can leave between two steps of a swap.
TEST_F(UpdateClient, SwapLeftoversOfAKilledRunAreRepaired) {
  // Builds by hand the disk state of a killed file-by-file update, then that of a killed folder
  // swap, and expects an ordinary run to recover from each without help.
  ASSERT_TRUE(run());
  fixture.add("data/things.dat", std::string(7000, 'v'));
  fixture.publish("2.0");
  // Killed between "target to backup" and "update copy to target", after a
  // new file was already in: the batch is undone, then applied again.
  const fs::path target = client_dir / "data" / "things.dat";
  fs::rename(target, client_dir / "data" / "things.dat.kelmora-backup");
  // Content that matches no release: if the repair moved this copy into place without checking it,
  // the comparison with the release would fail.
  write_text(client_dir / "data" / "things.dat.kelmora-update", "half");
  write_text(client_dir / "data" / "brand-new.dat", "new");
  // Not committed means the batch has to be undone. An entry with "old" false had no earlier file,
  // so undoing it deletes brand-new.dat; things.dat has "old" true, so its backup goes back. The
  // backup and update names are relative to the file's own folder.
  write_text(client_dir / ".kelmora-journal",
             R"({"committed":false,"files":[)"
             R"({"path":"data/brand-new.dat","backup":"brand-new.dat.kelmora-backup","update":"brand-new.dat.kelmora-update","old":false},)"
             R"({"path":"data/things.dat","backup":"things.dat.kelmora-backup","update":"things.dat.kelmora-update","old":true}]})");
  auto r = run();
  ASSERT_TRUE(r) << r.error();
  expect_client_matches_release();
  // brand-new.dat is in neither release. It goes only because the journal names it, since files
  // unknown to the record are otherwise kept.
  for (const char* left : {"things.dat.kelmora-update", "things.dat.kelmora-backup", "brand-new.dat"})
    EXPECT_FALSE(platform::path_exists(client_dir / "data" / left)) << left;
  EXPECT_FALSE(platform::path_exists(client_dir / ".kelmora-journal"));

  // Killed after the old install folder went and before the new one came.
  fs::remove_all(client_dir);
  // Leftovers of the killed run in the update folder. They must be discarded, or "half extracted"
  // could end up as the client's executable.
  write_text(update_dir / "client-staging" / "otclient", "half extracted");
  write_text(update_dir / "client-release.zip", "partial");
  auto again = run();
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->message, "Cliente baixado e instalado.");
  expect_client_matches_release();
}

// A file where the client has a folder would move the whole folder aside.
TEST_F(UpdateClient, ManifestNamingAClientFolderAsAFileTouchesNothing) {
  ASSERT_TRUE(run());
  // Everything under data leaves the release first. Otherwise "data" would clash with
  // data/things.dat inside the manifest itself, and the run would stop at that check instead of
  // the one meant here.
  fixture.remove("data/things.dat");
  fs::remove_all(fixture.client() / "data" / "maps");
  fixture.add("data.bin", "x");
  fixture.publish("2.0");
  // "data" as a file, where the installed client has a data/ folder.
  auto manifest = nlohmann::json::parse(read_text(fixture.release() / "client-release-manifest.json"));
  // Renamed in the manifest alone, after publishing, because the fixture's client folder cannot
  // easily hold a file under a name it used for a folder.
  for (auto& entry : manifest["filesManifest"])
    if (entry["path"] == "data.bin") entry["path"] = "data";
  write_text(fixture.release() / "client-release-manifest.json", manifest.dump());
  auto r = run();
  ASSERT_FALSE(r);
  // The manifest is consistent in itself, so the clash shows only when it is compared with the
  // installed client. It has to be noticed before the first rename, as the missing backup
  // confirms.
  EXPECT_EQ(r.error(), "Manifest file path names a folder of the client: data");
  EXPECT_EQ(read_text(client_dir / "data" / "things.dat"), std::string(5000, 't'));
  EXPECT_FALSE(platform::path_exists(client_dir / "data.kelmora-backup"));
  EXPECT_EQ(read_installed_manifest()->client_version, "1.0");
}

// Paths that are one file where names ignore case (Windows) are refused
// there at update time, before any download.
TEST_F(UpdateClient, ConflictingManifestPathsAreRefusedBeforeAnyDownload) {
  ASSERT_TRUE(run());
  const fs::path published = fixture.release() / "client-release-manifest.json";
  // Kept aside so that each case adds its one path to the published manifest and not to the
  // previous case's.
  const auto original = nlohmann::json::parse(read_text(published));
  const struct {
    const char* added;
    // These rows name different files where case matters, so there they are no conflict and are
    // skipped. The backslash row is refused everywhere, because both separators lead to the same
    // path.
    bool only_where_case_folds;
    const char* text;
  } cases[] = {
      {"data\\things.dat", false, "Conflicting manifest file paths: data/things.dat and data\\things.dat"},
      {"Data/things.dat", true, "Conflicting manifest file paths: data/things.dat and Data/things.dat"},
      {"DATA", true, "Conflicting manifest file paths: DATA and data/"},
      {"MODULES/OLD.LUA", true, "Conflicting manifest file paths: modules/old.lua and MODULES/OLD.LUA"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.added);
    if (c.only_where_case_folds && !kOnWindows) continue;
    auto manifest = original;
    manifest["clientVersion"] = "2.0";
    // Size and digest are made up. The refusal comes from the paths alone, before anything would
    // be compared with them.
    manifest["filesManifest"].push_back({{"path", c.added}, {"size", 1}, {"sha256", "00"}});
    write_text(published, manifest.dump());
    auto r = run();
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error(), StartsWith(c.text));
    EXPECT_TRUE(file_requests().empty());
    expect_client_matches_release();
    EXPECT_EQ(read_installed_manifest()->client_version, "1.0");
  }
}

// Pointed at a folder that holds something else, the launcher deletes nothing.
TEST_F(UpdateClient, FolderWithOtherContentIsNeverReplaced) {
  // The folder has neither an executable nor a record, so nothing marks it as a client this
  // launcher installed and may replace.
  write_text(client_dir / "saves" / "slot1.sav", "another game's save");
  auto r = run();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "A pasta de instalacao ja contem outros arquivos e nao sera apagada: " + client_dir.string());
  EXPECT_EQ(read_text(client_dir / "saves" / "slot1.sav"), "another game's save");
  // The folder is checked before the package is requested, so the user does not wait for a
  // download that could not be installed.
  EXPECT_TRUE(fixture.server->requests().size() == 1) << "only the manifest";

  // An empty folder is fine.
  fs::remove_all(client_dir / "saves");
  auto installed = run();
  ASSERT_TRUE(installed) << installed.error();
  expect_client_matches_release();
}

TEST_F(UpdateClient, CliAnswersJsonLinesWithEvents) {
  // Runs the real program in its own process. It finds the config through the working folder and
  // the client folder through the environment set by the fixture.
  auto outcome = run_program(::kelmora::test::cli_path(), {"run", "update_client", "--json"}, fs::current_path());
  ASSERT_EQ(outcome.status, 0) << outcome.err << outcome.out;
  // Compared as exact text, so the order of the fields and the line break after the object are
  // part of what is checked.
  EXPECT_THAT(outcome.out, StartsWith(R"({"event":"client-update-progress","payload":{"phase":"checking","percent":5,)"
                                      R"("message":"Verificando atualizacoes..."}})"
                                      "\n"));
  // While bytes move the events carry them, after the three fields.
  const std::string size = std::to_string(fs::file_size(fixture.release() / "client-release.zip"));
  // At the end both byte counts equal the package's size. The speed varies from run to run, so the
  // match stops at its key.
  EXPECT_THAT(outcome.out, HasSubstr(R"({"phase":"downloading","percent":100,"message":"Download concluido.",)"
                                     R"("bytesDone":)" + size + R"(,"bytesTotal":)" + size + R"(,"bytesPerSecond":)"));
  // The line breaks on both sides show that the result is a line of its own. The folder goes
  // through the JSON library so that backslashes in a Windows path are escaped as in the output.
  EXPECT_THAT(outcome.out, HasSubstr("\n{\"ok\":{\"changed\":true,\"clientVersion\":\"1.0\",\"installDir\":" +
                                     nlohmann::json(platform::display_text(client_dir)).dump() +
                                     ",\"message\":\"Cliente baixado e instalado.\"}}\n"));

  // A client is installed by now, yet a manifest that arrives but cannot be used is an error.
  // Falling back to the local client, as in the offline test, does not apply here.
  write_text(fixture.release() / "client-release-manifest.json", "{}");
  auto failed = run_program(::kelmora::test::cli_path(), {"run", "update_client"}, fs::current_path());
  EXPECT_EQ(failed.status, 1);
  // Progress lines come first on stderr, so the comparison starts at the last place the error text
  // begins. The program adds the log's location to the library's message.
  EXPECT_EQ(failed.err.substr(failed.err.rfind("Update manifest")),
            "Update manifest does not include packageSha256. Log: " + (fixture.dir / "data" / "launcher.log").string() +
                "\n");
  EXPECT_THAT(log(), HasSubstr("] update failed: Update manifest does not include packageSha256\n"));
}

}  // namespace
}  // namespace kelmora

namespace kelmora {
namespace {

TEST_F(UpdateClient, SpaceShortageStopsBeforeAnyDownload) {
  // The file's size is 616 bytes short of 2^64, so adding any usual margin passes the limit and
  // the sum has to stop at the maximum. Shown in units of 2^30 that is 2^34, the 17179869184.00 GB
  // expected below. A sum that wrapped would be small and let the download begin.
  write_text(fixture.release() / "client-release-manifest.json",
             R"({"clientVersion":"9","packageSha256":"ab","packageSize":1,)"
             R"("filesManifest":[{"path":"otclient","size":18446744073709551000,"sha256":"ab"}]})");
  auto whole = run();
  ASSERT_FALSE(whole);
  EXPECT_TRUE(whole.error().starts_with("Espaco insuficiente para baixar e instalar o cliente. Livre: "));
  EXPECT_TRUE(whole.error().ends_with(". Necessario: 17179869184.00 GB. Libere espaco no disco onde o launcher "
                                      "instala o cliente e abra novamente."));
  // With a client present the same list goes file by file and asks for its own amount.
  write_text(client_dir / "otclient", "x");
  // The executable alone, without a record, is enough to choose the file-by-file road, as the
  // different wording of the error shows.
  auto files = run();
  ASSERT_FALSE(files);
  EXPECT_TRUE(files.error().starts_with("Espaco insuficiente para baixar a atualizacao. Livre: ")) << files.error();
  for (const auto& request : fixture.server->requests()) EXPECT_EQ(request, "/client-release-manifest.json");
}

}  // namespace
}  // namespace kelmora

namespace kelmora {
namespace {

// A patch listed by hand, made by another encoder: this is the test of the
// patched update that runs where patches cannot be made (Windows).
TEST_F(UpdateClient, ListedPatchRebuildsTheFileFromTheInstalledOne) {
  // Release 1.5 installs the file the patch starts from, and 2.0 then publishes the file it must
  // produce.
  fixture.add("data/fixture.bin", patch_fixture_old());
  fixture.publish("1.5");
  ASSERT_TRUE(run());
  fixture.add("data/fixture.bin", patch_fixture_new());
  fixture.publish("2.0");
  // The name joins the digest of the file the patch starts from and that of its result.
  const std::string url = std::string("patches/") + kPatchFixtureOldSha256 + "-" + kPatchFixtureNewSha256 + ".zst";
  // Written after publish, since the patch is not something this publish made, and listed in the
  // manifest by the edits that follow.
  write_text(fixture.release() / "client-files" / platform::path_from_utf8(url), patch_fixture_patch());
  auto manifest = nlohmann::json::parse(read_text(fixture.release() / "client-release-manifest.json"));
  for (auto& entry : manifest["filesManifest"])
    if (entry["path"] == "data/fixture.bin")
      entry["patches"] = {{{"fromSha256", kPatchFixtureOldSha256}, {"url", url}, {"size", 50},
                           {"sha256", *sha256_file(fixture.release() / "client-files" / url)}}};
  write_text(fixture.release() / "client-release-manifest.json", manifest.dump());

  auto r = run();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->message, "Atualizacao incremental aplicada: 1 arquivo(s).");
  expect_client_matches_release();
  // A request for data/fixture.bin itself would mean that the patch failed and the whole file was
  // fetched instead.
  EXPECT_THAT(file_requests(), ElementsAre("/client-files/" + url));
  // The manifest and the patch, nothing else.
  EXPECT_EQ(fixture.server->bytes_served(), fs::file_size(fixture.release() / "client-release-manifest.json") + 50);
  EXPECT_THAT(log(), HasSubstr("] patched data/fixture.bin with 50 bytes\n"));
  // The files' size, and the patch's bytes that crossed the wire.
  EXPECT_THAT(log(), HasSubstr(" downloaded=50 install_dir="));
}

// A large file that does not compress, so only a patch can make its update
// small.
std::string noise(std::size_t size, std::uint32_t seed) {
  // The standard fixes the output of mt19937 for a given seed, so the same bytes come out on each
  // platform, and calls with different seeds give unrelated contents.
  std::mt19937 random(seed);
  std::string out(size, '\0');
  for (auto& c : out) c = static_cast<char>(random() & 0xff);
  return out;
}

// Past the decoder's 1 MiB read buffer, small enough that publish's strong
// level stays quick.
constexpr std::size_t kLargeSize = 2 * 1024 * 1024;
// Past the first 1,048,576 bytes and before the end at 2,097,152, so the change is met only after
// the decoder has refilled its buffer.
constexpr std::size_t kChangedByte = 1'500'000;

// Release 1.0 installed, release 2.0 changes one byte of a large file and is
// published with patches from 1.0.
class PatchedUpdate : public UpdateClient {
 protected:
  void SetUp() override {
    // Skips before the base SetUp has run, so old_cwd is still empty. TearDown relies on that.
    if (!kCanMakePatches) GTEST_SKIP() << "this build cannot make patches";
    UpdateClient::SetUp();
    large = noise(kLargeSize, 7);
    fixture.add("data/large.bin", large);
    fixture.publish("1.5");
    ASSERT_TRUE(run());
    // XOR with a value other than zero is certain to change the byte, whatever the noise put
    // there.
    large[kChangedByte] = static_cast<char>(large[kChangedByte] ^ 0x5a);
    fixture.add("data/large.bin", large);
    fixture.add("otclient", "client executable v2");
    fixture.publish("2.0", true, true);
    manifest = nlohmann::json::parse(read_text(fixture.release() / "client-release-manifest.json"));
  }
  void TearDown() override {
    // GoogleTest calls TearDown after a skipped SetUp too. There is then no saved working folder,
    // and going back to an empty path would throw.
    if (!old_cwd.empty()) UpdateClient::TearDown();
  }

  // Returns a reference into the manifest member, so edits made through it count, but reach the
  // server only after save_manifest. Assigning a new value to the manifest makes earlier
  // references invalid.
  nlohmann::json& large_entry() {
    for (auto& entry : manifest["filesManifest"])
      if (entry["path"] == "data/large.bin") return entry;
    throw std::runtime_error("no large file");
  }
  // Built from the URL the manifest holds at the moment of the call. A test that changes the URL
  // has to take this path first.
  fs::path patch_file() {
    return fixture.release() / "client-files" / large_entry()["patches"][0]["url"].get<std::string>();
  }
  void save_manifest() { write_text(fixture.release() / "client-release-manifest.json", manifest.dump(2)); }

  bool requested(std::string_view prefix) {
    return std::ranges::any_of(file_requests(), [&](const std::string& r) { return r.starts_with(prefix); });
  }

  std::string large;
  nlohmann::json manifest;
};

TEST_F(PatchedUpdate, OneChangedByteDownloadsAFractionOfTheFile) {
  // Only changed files that a patch makes smaller have one.
  EXPECT_FALSE(large_entry()["patches"].empty());
  // The executable changed as well, but it is only a few bytes long, so a patch would not make it
  // smaller and none is listed.
  for (const auto& entry : manifest["filesManifest"])
    EXPECT_EQ(entry.contains("patches"), entry["path"] == "data/large.bin") << entry["path"];

  auto r = run();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->message, "Atualizacao incremental aplicada: 2 arquivo(s).");
  expect_client_matches_release();
  EXPECT_TRUE(requested("/client-files/patches/"));
  EXPECT_FALSE(requested("/client-files/data/large.bin"));
  const std::uint64_t served = fixture.server->bytes_served();  // the manifest included
  std::printf("one changed byte of %zu: %llu bytes downloaded (%.4f%% of the file)\n", kLargeSize,
              static_cast<unsigned long long>(served), 100.0 * static_cast<double>(served) / kLargeSize);
  // One hundredth of the file is 20,971 bytes, and the manifest and the whole new executable have
  // to fit in that along with the patch.
  EXPECT_LT(served, kLargeSize / 100);
  // The smaller kind, where publish kept a bsdiff patch beside the zstd one.
  std::uint64_t used = large_entry()["patches"][0]["size"];
  if (large_entry().contains("bsdiffPatches")) used = std::min<std::uint64_t>(used, large_entry()["bsdiffPatches"][0]["size"]);
  EXPECT_THAT(log(), HasSubstr("] patched data/large.bin with " + std::to_string(used) + " bytes\n"));

  int last = 0;
  for (const auto& e : recorder.events) {
    // Covers only the messages that carry a running percentage; the announcement before them and
    // the phases after them are left out.
    if (!e.message.starts_with("Baixando atualizacao... ")) continue;
    EXPECT_GE(e.percent, last) << e.message;
    last = e.percent;
  }
  EXPECT_EQ(recorder.messages().back(), "ready 100 Cliente atualizado.");
}

// A player three releases behind: every changed file comes as a patch from
// what they have, chosen among patches from several earlier releases.
TEST_F(UpdateClient, ThreeReleasesBehindIsPatchedFromTheInstalledFiles) {
  // The installed client stays at release 1 while 2, 3 and 4 are published. a.bin changes in each
  // of them, b.bin in 3 and c.bin in 4, so the single run at the end has to update all three
  // files.
  if (!kCanMakePatches) GTEST_SKIP() << "this build cannot make patches";
  std::string a = noise(128 * 1024, 11), b = noise(128 * 1024, 12), c = noise(128 * 1024, 13);
  const auto add = [&] {
    fixture.add("a.bin", a);
    fixture.add("b.bin", b);
    fixture.add("c.bin", c);
  };
  add();
  fixture.publish("1");
  ASSERT_TRUE(run());
  std::vector<fs::path> earlier;
  // Copies the release aside because the next publish reuses the folder. The growing list is what
  // later releases make their patches from.
  const auto keep = [&](const char* name) {
    fs::copy(fixture.release(), fixture.dir / name, fs::copy_options::recursive);
    earlier.push_back(fixture.dir / name);
  };
  keep("r1");
  a[100] ^= 1;  // a.bin changes in every release
  add();
  fixture.publish_with("2", true, earlier);
  keep("r2");
  a[200] ^= 1;
  b[300] ^= 1;
  add();
  fixture.publish_with("3", true, earlier);
  keep("r3");
  a[300] ^= 1;
  // c.bin relinked: a constant added all over, which a bsdiff patch carries
  // in a few bytes and a zstd one cannot.
  for (std::size_t i = 400; i < c.size(); i += 64) c[i] = static_cast<char>(c[i] + 16);
  add();
  fixture.publish_with("4", true, earlier);

  const auto manifest = nlohmann::json::parse(read_text(fixture.release() / "client-release-manifest.json"));
  // a.bin is different in releases 1, 2 and 3, so each gives a patch of its own. The player has
  // the one from release 1, and the updater has to pick the patch by the installed file's digest.
  EXPECT_EQ(manifest["filesManifest"][0]["patches"].size(), 3u) << "a.bin: one from each earlier release";
  const auto& c_entry = manifest["filesManifest"][2];
  ASSERT_EQ(c_entry["path"], "c.bin");
  EXPECT_FALSE(c_entry["patches"].empty()) << "kept for launchers that know no other kind";
  if (kCanMakeBsdiffPatches) {
    ASSERT_FALSE(c_entry["bsdiffPatches"].empty());
    EXPECT_LT(c_entry["bsdiffPatches"][0]["size"], c_entry["patches"][0]["size"]);
  }
  fixture.server->clear();
  auto r = run();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->message, "Atualizacao incremental aplicada: 3 arquivo(s).");
  expect_client_matches_release();
  const auto requests = file_requests();
  EXPECT_EQ(requests.size(), 3u);
  for (const auto& request : requests) EXPECT_TRUE(request.starts_with("/client-files/patches/")) << request;
  // The three files are 393,216 bytes together, so manifest and patches must stay under 39,321.
  EXPECT_LT(fixture.server->bytes_served(), 3 * 128 * 1024 / 10);
  if (kCanMakeBsdiffPatches) {
    const auto& used = c_entry["bsdiffPatches"][0];
    // Where both kinds exist the smaller one is chosen, and it is asked for exactly once.
    EXPECT_TRUE(std::ranges::count(requests, "/client-files/" + used["url"].get<std::string>()) == 1);
    EXPECT_THAT(log(), HasSubstr("] patched c.bin with " + std::to_string(used["size"].get<std::uint64_t>()) + " bytes\n"));
  }
}

// Whatever goes wrong with a patch, the whole file is fetched and the client
// ends up equal to the release.
TEST_F(PatchedUpdate, AnyPatchFailureFallsBackToTheWholeFile) {
  // One way to spoil a patch and the traces expected from it. Each case runs from the same
  // restored state, so a new one can be added without regard to its neighbours.
  struct Case {
    const char* name;
    // Runs after the state is restored and right before the update. It may change the manifest,
    // the patch file or the installed file.
    std::function<void()> spoil;
    const char* logged;
    // False where the updater can tell without a download that the patch is no use, from the
    // installed file's digest or from the patch's URL.
    bool patch_requested;
    bool whole_file = true;
    const char* also_logged = "";
  };
  // A bsdiff patch listed before the zstd one (smaller) that is not there.
  const auto missing_bsdiff = [&] {
    // Copied from the zstd entry so that it starts from the same installed file. The size of 1
    // makes it the smallest and thus the first one tried, and no file exists at its URL.
    nlohmann::json patch = large_entry()["patches"][0];
    patch["url"] = "patches/missing.bsdiff";
    patch["size"] = 1;
    large_entry()["bsdiffPatches"] = nlohmann::json::array({patch});
    save_manifest();
  };
  const Case cases[] = {
      {"missing patch", [&] { fs::remove(patch_file()); }, "Patch download returned HTTP error", true},
      {"patch with the wrong digest",
       [&] {
         std::string bytes = read_text(patch_file());
         bytes[bytes.size() / 2] ^= 1;
         write_text(patch_file(), bytes);
       },
       "Patch SHA256 invalid", true},
      {"corrupt patch listed with its digest",
       [&] {
         // The same damage as in the case above, but the manifest now lists the damaged file's
         // digest. The download check passes, so the decoder or the check of the rebuilt file has
         // to catch it.
         std::string bytes = read_text(patch_file());
         bytes[bytes.size() / 2] ^= 1;
         write_text(patch_file(), bytes);
         large_entry()["patches"][0]["sha256"] = *sha256_file(patch_file());
         save_manifest();
       },
       "", true},
      {"installed file changed by the player",
       [&] { write_text(client_dir / "data" / "large.bin", noise(kLargeSize, 8)); },
       "no patch from the installed file", false},
      // The manifest claims the patch starts from what is installed: it is
      // decoded against the wrong base, and its result is refused.
      {"patch listed from another base",
       [&] {
         write_text(client_dir / "data" / "large.bin", noise(kLargeSize, 8));
         large_entry()["patches"][0]["fromSha256"] = *sha256_file(client_dir / "data" / "large.bin");
         save_manifest();
       },
       "", true},
      {"patch url outside the file base",
       [&] {
         // This file does exist on the server, one level above client-files. The path is refused
         // before a request is made.
         large_entry()["patches"][0]["url"] = "../client-release.zip";
         save_manifest();
       },
       "Invalid manifest file path: ../client-release.zip", false},
      {"bsdiff patch that fails, then the zstd one", missing_bsdiff,
       "Patch download returned HTTP error: HTTP status 404", true, false},
      {"both kinds fail",
       [&] {
         missing_bsdiff();
         fs::remove(patch_file());
       },
       "Patch download returned HTTP error: HTTP status 404", true, true, ".zst)\n"},
  };
  // Both are read once before the loop, since cases change the installed file and the manifest and
  // each run updates the client.
  const std::string v1 = read_text(client_dir / "data" / "large.bin");
  const std::string release = read_text(fixture.release() / "client-release-manifest.json");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_text(client_dir / "data" / "large.bin", v1);
    write_text(fixture.release() / "client-release-manifest.json", release);
    manifest = nlohmann::json::parse(release);
    // Each case lists the kinds it needs.
    large_entry().erase("bsdiffPatches");
    save_manifest();
    // Taken before spoil, which may change the URL or delete the file, so that the end of the
    // round can put the same bytes back in the same place.
    const fs::path patch = patch_file();
    const std::string patch_bytes = read_text(patch);
    // The log grows from run to run, and a line from the previous case could satisfy the checks of
    // this one.
    fs::remove(fixture.dir / "data" / "launcher.log");
    // The previous round recorded 2.0, and with that record the next run could take the client for
    // up to date. This one has no file list and a digest that matches nothing, so the run has to
    // go by the files on disk.
    ASSERT_TRUE(write_installed_manifest(*parse_installed_manifest(
        R"({"clientVersion":"1.5","packageSha256":"x"})")));
    c.spoil();

    auto r = run();
    ASSERT_TRUE(r) << r.error();
    // Holds in each case, whichever patch failed and whether the zstd patch or the whole file
    // finished the job.
    expect_client_matches_release();
    EXPECT_EQ(requested("/client-files/patches/"), c.patch_requested);
    EXPECT_EQ(requested("/client-files/data/large.bin"), c.whole_file);
    // Each patch that did not work is logged, the first one tried too.
    EXPECT_THAT(log(), HasSubstr("] patch not used for data/large.bin: " + std::string(c.logged)));
    EXPECT_THAT(log(), HasSubstr(c.also_logged));
    // Without the whole file the zstd patch must have done the work after the bsdiff one failed,
    // so the log names the size of that second patch.
    if (!c.whole_file) {
      EXPECT_THAT(log(), HasSubstr("] patched data/large.bin with " +
                                   std::to_string(large_entry()["patches"][0]["size"].get<std::uint64_t>()) + " bytes\n"));
    }
    write_text(patch, patch_bytes);
  }
}

}  // namespace
}  // namespace kelmora
