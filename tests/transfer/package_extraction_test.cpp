#include "transfer/package_extraction.h"
#include "support/test_paths.h"

#include <gtest/gtest.h>

#if !KELMORA_TESTS_ON_WINDOWS
#include <sys/stat.h>
#endif

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "platform/os_error.h"
#include "support/platform_skip.h"
#include "support/temp_dir.h"
#include "support/test_os.h"
#include "support/zip_writer.h"
#include "transfer/folder_reader.h"
#include "transfer/item_move.h"
#include "zip/zip_test_data.h"

namespace kelmora {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::TempDir;
using test::write_text;

// Every path under `root`, relative, folders marked with a trailing "/".
std::set<std::string> tree(const fs::path& root) {
  std::set<std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    std::string path = fs::relative(entry.path(), root).generic_string();
    if (entry.is_directory() && !entry.is_symlink()) path += "/";
    out.insert(path);
  }
  return out;
}

TEST(ExtractClientPackage, EveryMethodGivesByteIdenticalFiles) {
  TempDir dir;
  const std::string big = test::mixed_sample();
  std::vector<test::ZipFixtureEntry> entries;
  for (const std::uint16_t method : std::initializer_list<std::uint16_t>{0, 8, 12, 14, 93, 95})
    if (test::zip_method_available(method)) entries.push_back({.name = "m" + std::to_string(method) + "/file.bin", .data = big, .method = method});
  test::write_zip(dir / "client-release.zip", entries);
  const fs::path staging = dir / "client-staging";
  auto result = extract_client_package(dir / "client-release.zip", staging);
  ASSERT_TRUE(result) << result.error();
  for (const auto& e : entries) EXPECT_TRUE(read_text(staging / e.name) == big) << e.name;
}

TEST(ExtractClientPackage, HostileNamesWriteNothingOutsideAndRaiseNoError) {
  TempDir dir;
  TempDir logs;
  test::ScopedEnv client_dir("KELMORA_CLIENT_DIR", (logs / "data/client").string());
  const fs::path update = dir / "update";
  const fs::path staging = update / "client-staging";
  ASSERT_FALSE(fs::exists("/x-kelmora-hostile"));
  test::write_zip(update / "client-release.zip",
                  {
                      {.name = "../evil.dll", .data = "evil"},
                      {.name = "..\\evil2.dll", .data = "evil"},
                      {.name = "a/../../escape.txt", .data = "evil"},
                      {.name = "/x-kelmora-hostile", .data = "evil"},
                      {.name = "C:/drive.txt", .data = "drive or folder"},
                      {.name = "time 12:30.txt", .data = "colon"},
                      {.name = "\\\\server\\share\\x", .data = "evil"},
                      {.name = std::string("nul\0.txt", 8), .data = "evil"},
                      {.name = "dir/./a/../b.txt", .data = "b"},
                      {.name = "data/", .data = "", .method = 0},
                      {.name = "data/file.bin", .data = "file"},
                      {.name = "a/b.txt", .data = "no folder entry"},
                      {.name = "win\\path\\c.txt", .data = "c"},
                      {.name = "dup.txt", .data = "first, and longer"},
                      {.name = "dup.txt", .data = "second"},
                      {.name = "link", .data = "../../outside", .method = 0, .unix_mode = 0120777},
                  });
  auto result = extract_client_package(update / "client-release.zip", staging);
  ASSERT_TRUE(result) << result.error();
  std::set<std::string> expected{"update/", "update/client-release.zip", "update/client-staging/",
                                 "update/client-staging/dir/", "update/client-staging/dir/b.txt",
                                 "update/client-staging/data/", "update/client-staging/data/file.bin",
                                 "update/client-staging/a/", "update/client-staging/a/b.txt",
                                 "update/client-staging/win/", "update/client-staging/win/path/",
                                 "update/client-staging/win/path/c.txt", "update/client-staging/dup.txt",
                                 "update/client-staging/link"};
  // Every skipped entry is named in the log with the reason.
  std::string skipped = "zip entry skipped name=../evil.dll reason='..' climbs above the folder\n"
                        "zip entry skipped name=..\\evil2.dll reason='..' climbs above the folder\n"
                        "zip entry skipped name=a/../../escape.txt reason='..' climbs above the folder\n"
                        "zip entry skipped name=/x-kelmora-hostile reason=absolute path\n"
                        "zip entry skipped name=C:/drive.txt reason=drive prefix\n";
  if (test::kOnWindows) {
    // A stream name to Windows.
    skipped += "zip entry skipped name=time 12:30.txt reason=':' in a name part\n";
  } else {
    // Past a drive prefix, ':' is an ordinary character on POSIX.
    expected.insert("update/client-staging/time 12:30.txt");
  }
  skipped += "zip entry skipped name=\\\\server\\share\\x reason=absolute path\n"
             "zip entry skipped name=nul?.txt reason=NUL in name\n";
  EXPECT_EQ(tree(dir.path()), expected);
  if (!test::kOnWindows) {
    EXPECT_EQ(read_text(staging / "time 12:30.txt"), "colon");
  }
  std::string logged = read_text(logs / "data/launcher.log");
  std::string lines;
  for (std::size_t at = 0; (at = logged.find("] ", at)) != std::string::npos; at += 2)
    lines += logged.substr(at + 2, logged.find('\n', at) + 1 - at - 2);
  EXPECT_EQ(lines, skipped);
  EXPECT_FALSE(fs::exists("/x-kelmora-hostile"));
  EXPECT_EQ(read_text(staging / "dir/b.txt"), "b");
  EXPECT_EQ(read_text(staging / "dup.txt"), "second");
  // A link entry is a plain file holding the target's text, never a link.
  EXPECT_FALSE(fs::is_symlink(staging / "link"));
  EXPECT_EQ(read_text(staging / "link"), "../../outside");
}

TEST(ExtractClientPackage, RemovesAStagingFolderLeftFromAnEarlierRun) {
  TempDir dir;
  write_text(dir / "client-staging/old/stale.txt", "stale");
  test::write_zip(dir / "p.zip", {{.name = "new.txt", .data = "new"}});
  ASSERT_TRUE(extract_client_package(dir / "p.zip", dir / "client-staging"));
  EXPECT_EQ(tree(dir / "client-staging"), (std::set<std::string>{"new.txt"}));
}

TEST(ExtractClientPackage, FailuresNameTheStep) {
  TempDir dir;
  const std::string content = test::mixed_sample(3000);
  std::string cut = test::compress_for_zip(8, content);
  cut.resize(cut.size() / 2);
  test::write_zip(dir / "bad-crc.zip", {{.name = "ok.txt", .data = "fine"}, {.name = "a.txt", .data = content, .crc = 0xdeadbeef}});
  test::write_zip(dir / "truncated.zip", {{.name = "a.txt", .data = content, .compressed = cut}});
  test::write_zip(dir / "encrypted.zip", {{.name = "secret.txt", .data = "x", .flags = 1}});
  test::write_zip(dir / "method.zip", {{.name = "odd.bin", .data = "x", .method = 98, .compressed = "x"}});
  test::write_zip(dir / "clash.zip", {{.name = "a", .data = "file"}, {.name = "a/", .data = "", .method = 0}});
  test::write_zip(dir / "clash2.zip", {{.name = "a", .data = "file"}, {.name = "a/b", .data = "x"}});
  test::write_zip(dir / "clash3.zip", {{.name = "a/", .data = "", .method = 0}, {.name = "a", .data = "x"}});
  write_text(dir / "not.zip", "this is not a zip archive at all, just text");
  write_text(dir / "staging-file", "a file where the staging folder goes");

  struct Case {
    std::string package;
    std::string staging;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"bad-crc.zip", "s", "Failed to extract file: CRC-32 mismatch: expected deadbeef, got "},
      {"truncated.zip", "s", "Failed to extract file: unexpected end of compressed data"},
      {"encrypted.zip", "s", "Failed to read zip entry: encrypted entries are not supported: secret.txt"},
      {"method.zip", "s", "Failed to read zip entry: unsupported compression method 98"},
      {"clash.zip", "s", "Failed to create extracted directory: "},
      {"clash2.zip", "s", "Failed to create extracted file directory: "},
      {"clash3.zip", "s", std::string("Failed to create extracted file: ") + test::posix_wording("Is a directory (os error 21)")},
      {"not.zip", "s", "Failed to read client package zip: end of central directory not found"},
      {"missing.zip", "s", "Failed to open client package: " + platform::os_error_text(2)},
      {"p.zip", "staging-file",
       std::string("Failed to remove old staging directory: ") + test::posix_wording("Not a directory (os error 20)")},
      {"p.zip", "staging-file/below", "Failed to create staging directory: "},
  };
  for (const auto& c : cases) {
    auto result = extract_client_package(dir / c.package, dir / c.staging);
    ASSERT_FALSE(result) << c.package;
    EXPECT_EQ(result.error().substr(0, c.error.size()), c.error) << result.error();
  }
  EXPECT_EQ(read_text(dir / "staging-file"), "a file where the staging folder goes");
}

TEST(FindPackageRoot, AcceptsTheThreeLayouts) {
  TempDir dir;
  const fs::path update = dir / "update";
  const fs::path staging = update / "client-staging";

  write_text(staging / "otclient", "exe");
  EXPECT_EQ(find_package_root(update, staging, "otclient").value_or("?"), staging);

  fs::remove_all(staging);
  write_text(staging / "Kelmora/otclient", "exe");
  EXPECT_EQ(find_package_root(update, staging, "otclient").value_or("?"), staging / "Kelmora");

  fs::remove_all(staging);
  write_text(staging / "one/otclient", "exe");
  write_text(staging / "two/data.bin", "x");
  auto missing = find_package_root(update, staging, "otclient");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Pacote baixado nao contem otclient");

  // The update folder itself holds a client tree: its items join the staging
  // folder, the update folder's own working items stay.
  write_text(update / "otclient", "exe");
  write_text(update / "data/things.dat", "things");
  write_text(update / "client-release.zip", "zip");
  write_text(update / "client-release-manifest.json", "{}");
  auto gathered = find_package_root(update, staging, "otclient");
  ASSERT_TRUE(gathered) << gathered.error();
  EXPECT_EQ(*gathered, staging);
  EXPECT_EQ(tree(update), (std::set<std::string>{"client-release.zip", "client-release-manifest.json",
                                                 "client-staging/", "client-staging/otclient", "client-staging/data/",
                                                 "client-staging/data/things.dat", "client-staging/one/",
                                                 "client-staging/one/otclient", "client-staging/two/",
                                                 "client-staging/two/data.bin"}));
}

TEST(FindPackageRoot, FailsWhenTheStagingFolderCannotBeRead) {
  TempDir dir;
  auto result = find_package_root(dir.path(), dir / "client-staging", "otclient");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Failed to read staging directory: " + platform::os_error_text(kelmora::test::kOnWindows ? 3 : 2));
}

// A listing that breaks off after some entries (an I/O error mid-folder):
// what was read is handled, then the entry's own text, apart from the texts
// of a folder that cannot be opened at all.
TEST(FolderEntries, AnUnreadableEntryHasItsOwnText) {
  TempDir dir;
  const std::string cause = platform::os_error_text(5);
  std::set<fs::path> broken;
  const FolderReader reader = [&](const fs::path& path) -> Result<platform::DirectoryListing> {
    auto listing = platform::read_directory(path);
    if (listing && broken.contains(path)) listing->entry_error = cause;
    return listing;
  };

  write_text(dir / "src/sub/a.txt", "a");
  broken = {dir / "src/sub"};
  auto copied = copy_item_recursively(dir / "src", dir / "dest", reader);
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error(), "Failed to read copied entry: " + cause);
  EXPECT_EQ(read_text(dir / "dest/sub/a.txt"), "a");

  // The staging folder's unreadable entries are only skipped.
  const fs::path update = dir / "update";
  const fs::path staging = update / "client-staging";
  write_text(staging / "Kelmora/otclient", "exe");
  broken = {staging};
  EXPECT_EQ(find_package_root(update, staging, "otclient", reader).value_or("?"), staging / "Kelmora");

  // The update folder's stop the gathering of its client tree.
  fs::remove_all(staging);
  write_text(staging / "one/x", "x");
  write_text(staging / "two/y", "y");
  write_text(update / "otclient", "exe");
  broken = {update};
  auto gathered = find_package_root(update, staging, "otclient", reader);
  ASSERT_FALSE(gathered);
  EXPECT_EQ(gathered.error(), "Failed to read update entry: " + cause);
  EXPECT_EQ(read_text(staging / "otclient"), "exe");
}

TEST(MoveExtractedItem, RenamesOntoAMissingOrExistingDestination) {
  TempDir dir;
  write_text(dir / "src/a/b.txt", "new");
  write_text(dir / "dest/old.txt", "old");
  ASSERT_TRUE(move_extracted_item(dir / "src", dir / "dest"));
  EXPECT_FALSE(fs::exists(dir / "src"));
  EXPECT_EQ(tree(dir / "dest"), (std::set<std::string>{"a/", "a/b.txt"}));

  write_text(dir / "file.txt", "one");
  write_text(dir / "target.txt", "old");
  ASSERT_TRUE(move_extracted_item(dir / "file.txt", dir / "target.txt"));
  EXPECT_EQ(read_text(dir / "target.txt"), "one");
  EXPECT_FALSE(fs::exists(dir / "file.txt"));
}

TEST(MoveExtractedItem, RetriesALockedDestinationEightTimes) {
  TempDir dir;
  write_text(dir / "src/new.txt", "new");
  write_text(dir / "dest/locked.txt", "old");
  int attempts = 0;
  std::vector<std::chrono::milliseconds> pauses;
  DestinationRemoval busy{[&](const fs::path&) -> Result<void> {
                            ++attempts;
                            return fail("The process cannot access the file (os error 32)");
                          },
                          [&](std::chrono::milliseconds pause) { pauses.push_back(pause); }};
  auto result = move_extracted_item(dir / "src", dir / "dest", busy);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Failed to remove existing destination: The process cannot access the file (os error 32)");
  EXPECT_EQ(attempts, 8);
  using std::chrono::milliseconds;
  EXPECT_EQ(pauses, (std::vector<milliseconds>{milliseconds(250), milliseconds(500), milliseconds(750),
                                               milliseconds(1000), milliseconds(1250), milliseconds(1500),
                                               milliseconds(1750)}));
  EXPECT_EQ(read_text(dir / "src/new.txt"), "new");

  // A lock that goes away after three tries lets the move go on.
  attempts = 0;
  pauses.clear();
  DestinationRemoval released{[&](const fs::path& path) -> Result<void> {
                                if (++attempts <= 3) return fail("busy (os error 32)");
                                fs::remove_all(path);
                                return {};
                              },
                              [&](std::chrono::milliseconds pause) { pauses.push_back(pause); }};
  ASSERT_TRUE(move_extracted_item(dir / "src", dir / "dest", released));
  EXPECT_EQ(attempts, 4);
  EXPECT_EQ(pauses.size(), 3u);
  EXPECT_EQ(read_text(dir / "dest/new.txt"), "new");
}

// The one test with the real pauses: a file that cannot be deleted keeps the
// destination for the whole 7 seconds.
TEST(MoveExtractedItem, LockedDestinationFailsAfterAboutSevenSeconds) {
  TempDir dir;
  write_text(dir / "src/new.txt", "new");
  write_text(dir / "dest/locked.txt", "old");
#if KELMORA_TESTS_ON_WINDOWS
  // Open without delete sharing, as a running client holds its files.
  std::ofstream holder(dir / "dest/locked.txt", std::ios::app);
  const std::string expected = "Failed to remove existing destination: " + platform::os_error_text(32);
#else
  // Immutable: even root cannot delete it.
  const std::string locked = (dir / "dest/locked.txt").string();
  if (std::system(("chattr +i '" + locked + "' 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "chattr +i is not available here";
  const std::string expected = "Failed to remove existing destination: Operation not permitted (os error 1)";
#endif
  const auto start = std::chrono::steady_clock::now();
  auto result = move_extracted_item(dir / "src", dir / "dest");
  const auto elapsed = std::chrono::steady_clock::now() - start;
#if KELMORA_TESTS_ON_WINDOWS
  holder.close();
#else
  (void)std::system(("chattr -i '" + locked + "'").c_str());
#endif
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), expected);
  EXPECT_GE(elapsed, std::chrono::milliseconds(7000));
  EXPECT_EQ(read_text(dir / "src/new.txt"), "new");
}

#if !KELMORA_TESTS_ON_WINDOWS
TEST(MoveExtractedItem, CopiesAcrossFileSystemsAndLogsTheFallback) {
  TempDir dir;
  char shm_template[] = "/dev/shm/kelmora-move-XXXXXX";
  if (::mkdtemp(shm_template) == nullptr) GTEST_SKIP() << "/dev/shm is not usable";
  const fs::path shm(shm_template);
  struct stat a {}, b {};
  if (::stat(shm.c_str(), &a) != 0 || ::stat(dir.path().c_str(), &b) != 0 || a.st_dev == b.st_dev) {
    fs::remove_all(shm);
    GTEST_SKIP() << "/dev/shm and the temp folder share a file system";
  }
  test::ScopedEnv client_dir("KELMORA_CLIENT_DIR", (dir / "data/client").string());
  write_text(shm / "client/otclient", "exe");
  write_text(shm / "client/data/things.dat", "things");
  write_text(dir / "data/client/old.txt", "old");

  auto result = move_extracted_item(shm / "client", dir / "data/client");
  fs::remove_all(shm);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(tree(dir / "data/client"), (std::set<std::string>{"otclient", "data/", "data/things.dat"}));
  const std::string log = read_text(dir / "data/launcher.log");
  EXPECT_NE(log.find("] rename failed, copying extracted item instead: Invalid cross-device link (os error 18)\n"),
            std::string::npos)
      << log;
}

#endif

TEST(MoveExtractedItem, ReportsAFailedCopyFallback) {
  TempDir dir;
  test::ScopedEnv client_dir("KELMORA_CLIENT_DIR", (dir / "data/client").string());
  auto result = move_extracted_item(dir / "missing", dir / "dest");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "Failed to move extracted item: " + platform::os_error_text(2) +
                ". Copy fallback failed: Failed to copy extracted item: " + platform::os_error_text(2));
  EXPECT_NE(read_text(dir / "data/launcher.log").find("rename failed, copying extracted item instead: "),
            std::string::npos);
}

TEST(CopyItemRecursively, CopiesATreeAndLeavesTheSource) {
  TempDir dir;
  write_text(dir / "src/a.txt", "a");
  write_text(dir / "src/sub/deeper/b.bin", "b");
  fs::create_directories(dir / "src/empty");
  write_text(dir / "dest/sub/deeper/b.bin", "old b");
  ASSERT_TRUE(copy_item_recursively(dir / "src", dir / "dest"));
  EXPECT_EQ(tree(dir / "dest"), tree(dir / "src"));
  EXPECT_EQ(read_text(dir / "dest/sub/deeper/b.bin"), "b");
  EXPECT_EQ(read_text(dir / "src/sub/deeper/b.bin"), "b");

  ASSERT_TRUE(copy_item_recursively(dir / "src/a.txt", dir / "new/folder/a.txt"));
  EXPECT_EQ(read_text(dir / "new/folder/a.txt"), "a");

  write_text(dir / "blocker", "a file");
  auto blocked = copy_item_recursively(dir / "src", dir / "blocker/dest");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().rfind("Failed to create copied directory: ", 0), 0u) << blocked.error();
  auto blocked_file = copy_item_recursively(dir / "src/a.txt", dir / "blocker/a.txt");
  ASSERT_FALSE(blocked_file);
  EXPECT_EQ(blocked_file.error().rfind("Failed to create copied file directory: ", 0), 0u) << blocked_file.error();
}

}  // namespace
}  // namespace kelmora

namespace kelmora {
namespace {

TEST(CliExtract, UnpacksAPackageOrPrintsTheError) {
  TempDir dir;
  test::write_zip(dir / "p.zip", {{.name = "Kelmora/otclient", .data = "exe"}});
  const auto extract = [&](const std::string& zip, const std::string& out, std::vector<std::string> more = {}) {
    std::vector<std::string> args{"extract", (dir / zip).string(), (dir / out).string()};
    args.insert(args.end(), more.begin(), more.end());
    return test::run_program(::kelmora::test::cli_path(), args, dir.path());
  };
  ASSERT_EQ(extract("p.zip", "out").status, 0);
  EXPECT_EQ(read_text(dir / "out/Kelmora/otclient"), "exe");

  const auto bad = extract("missing.zip", "out2");
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err, "Failed to open client package: " + platform::os_error_text(2) + "\n");

  // A folder with content is emptied only on request.
  EXPECT_EQ(extract("p.zip", "out").status, 2);
  EXPECT_EQ(read_text(dir / "out/Kelmora/otclient"), "exe");
  ASSERT_EQ(extract("p.zip", "out", {"--replace"}).status, 0);
}

}  // namespace
}  // namespace kelmora
