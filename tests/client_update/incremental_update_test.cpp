#include "client_update/incremental_update.h"

#include <algorithm>
#include <chrono>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "client_update/release_fixture.h"
#include "support/platform_skip.h"
#include "support/test_os.h"
#include "client_update/retry_file_operation.h"
#include "platform/filesystem.h"
#include "platform/path_text.h"
#include "support/platform_skip.h"
#include "transfer/file_digest.h"

namespace kelmora {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace test;

ManifestFileEntry entry_for(const fs::path& root, const std::string& path) {
  const fs::path file = root / platform::path_from_utf8(path);
  return ManifestFileEntry{path, *sha256_file(file), fs::file_size(file)};
}

std::vector<std::string> paths(const std::vector<ManifestFileEntry>& plan) {
  std::vector<std::string> out;
  for (const auto& e : plan) out.push_back(e.path);
  return out;
}

TEST(PlanIncrementalUpdate, TrustsTheRecordAndHashesOnlyWhereItCannotVouch) {
  TempDir dir;
  write_text(dir / "same.txt", "abc");
  write_text(dir / "tampered.txt", "abc");
  write_text(dir / "unrecorded.txt", "abc");
  write_text(dir / "wrong-size.txt", "abcd");
  fs::create_directories(dir / "folder.txt");
  const auto good = entry_for(dir.path(), "same.txt");
  std::vector<ManifestFileEntry> files;
  for (const char* p : {"same.txt", "tampered.txt", "unrecorded.txt", "wrong-size.txt", "missing.txt"})
    files.push_back(ManifestFileEntry{p, good.sha256, 3});
  files[2].sha256 = std::string(64, '0');  // unrecorded and different content
  // Changed on disk without changing size: the record still vouches for it.
  write_text(dir / "tampered.txt", "xyz");
  InstalledManifest record{"1", "d", {files[0], files[1], {"..\\bad", "x", 1}}};

  auto plan = plan_incremental_update(dir.path(), files, record);
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_THAT(paths(*plan), ElementsAre("unrecorded.txt", "wrong-size.txt", "missing.txt"));

  // Without a record the tampered file is hashed and planned.
  auto unaided = plan_incremental_update(dir.path(), files, std::nullopt);
  ASSERT_TRUE(unaided);
  EXPECT_THAT(paths(*unaided), ElementsAre("tampered.txt", "unrecorded.txt", "wrong-size.txt", "missing.txt"));

  // A file whose place holds a folder is refused before anything is touched.
  files.push_back(ManifestFileEntry{"folder.txt", good.sha256, 3});
  auto folder = plan_incremental_update(dir.path(), files, record);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), "Manifest file path names a folder of the client: folder.txt");
  files.pop_back();

  files.push_back(ManifestFileEntry{"a//b", "x", 1});
  auto invalid = plan_incremental_update(dir.path(), files, record);
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error(), "Invalid manifest file path: a//b");
}

// Entries below folders are looked up from their own folder, whatever order
// the folders come in: kept where the record vouches, fetched where a file
// stands in for a folder or the folder is missing, refused where a folder
// stands in for the file.
TEST(PlanIncrementalUpdate, EntriesBelowFoldersAreJudgedAsAtTheTop) {
  TempDir dir;
  write_text(dir / "sub" / "a.txt", "abc");
  write_text(dir / "sub" / "deeper" / "b.txt", "abc");
  write_text(dir / "plain.txt", "abc");
  const auto good = entry_for(dir.path(), "plain.txt");
  std::vector<ManifestFileEntry> files;
  for (const char* p : {"sub/a.txt", "sub/deeper/b.txt", "plain.txt/c.txt", "sub/x.txt", "gone/e.txt", "plain.txt"})
    files.push_back(ManifestFileEntry{p, good.sha256, 3});
  const InstalledManifest record{"1", "d", files};

  auto plan = plan_incremental_update(dir.path(), files, record);
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_THAT(paths(*plan), ElementsAre("plain.txt/c.txt", "sub/x.txt", "gone/e.txt"));

  files.push_back(ManifestFileEntry{"sub/deeper", good.sha256, 3});
  auto folder = plan_incremental_update(dir.path(), files, record);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), "Manifest file path names a folder of the client: sub/deeper");
}

// A large client is stat-ed in ranges side by side: the plan keeps manifest
// order across the ranges, and of two refused entries the first in the
// manifest is the one reported, as a single pass would.
TEST(PlanIncrementalUpdate, LargeManifestsAreCheckedInRangesWithManifestOrderKept) {
  TempDir dir;
  write_text(dir / "kept-early.txt", "abc");
  write_text(dir / "kept-late.txt", "abc");
  fs::create_directories(dir / "folder");
  const auto kept = entry_for(dir.path(), "kept-early.txt");
  std::vector<ManifestFileEntry> files;
  for (int i = 0; i < 12000; ++i) files.push_back(ManifestFileEntry{"m/" + std::to_string(i), kept.sha256, 3});
  files[10].path = "kept-early.txt";
  files[11990].path = "kept-late.txt";
  const InstalledManifest record{"1", "d", {files[10], files[11990]}};

  auto plan = plan_incremental_update(dir.path(), files, record);
  ASSERT_TRUE(plan) << plan.error();
  ASSERT_EQ(plan->size(), files.size() - 2);
  EXPECT_EQ(plan->front().path, "m/0");
  EXPECT_EQ((*plan)[10].path, "m/11");
  EXPECT_EQ(plan->back().path, "m/11999");
  EXPECT_TRUE(std::ranges::none_of(*plan, [](const auto& e) { return e.path.starts_with("kept"); }));

  files[11000].path = "a//b";
  files[100].path = "folder";
  auto refused = plan_incremental_update(dir.path(), files, record);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Manifest file path names a folder of the client: folder");
}

// Without a record every file is hashed, on several threads at once: the
// progress still counts one finished file at a time up to the whole, and the
// plan keeps manifest order whichever file finished first.
TEST(PlanIncrementalUpdate, HashesSideBySideAndCountsEachFinishedFile) {
  TempDir dir;
  std::vector<ManifestFileEntry> files;
  std::uint64_t total = 0;
  for (int i = 0; i < 40; ++i) {
    const std::string name = "f" + std::to_string(i) + ".bin";
    write_text(dir / name, std::string(static_cast<std::size_t>(1000 + i), static_cast<char>('a' + i % 26)));
    files.push_back(entry_for(dir.path(), name));
    total += files.back().size;
  }
  for (int i : {3, 17, 31}) write_text(dir / files[static_cast<std::size_t>(i)].path,
                                       std::string(files[static_cast<std::size_t>(i)].size, '#'));
  std::vector<std::pair<std::size_t, std::uint64_t>> told;
  auto plan = plan_incremental_update(dir.path(), files, std::nullopt,
                                      [&](std::size_t entries, std::uint64_t bytes) { told.emplace_back(entries, bytes); });
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_THAT(paths(*plan), ElementsAre("f3.bin", "f17.bin", "f31.bin"));
  ASSERT_EQ(told.size(), files.size() + 2);  // the start, each file, the end
  for (std::size_t k = 0; k + 1 < told.size(); ++k) {
    EXPECT_EQ(told[k].first, std::min(k, files.size()));
    EXPECT_LE(told[k].second, told[k + 1].second);
  }
  EXPECT_EQ(told.back(), std::make_pair(files.size(), total));
}

TEST(ReleaseFileUrl, EncodesBytesAndKeepsOneSlash) {
  EXPECT_EQ(release_file_url("http://h/files///", "data/a b é.txt"), "http://h/files/data/a%20b%20%C3%A9.txt");
  EXPECT_EQ(release_file_url("http://h/files", "x~y_z-1.2"), "http://h/files/x~y_z-1.2");
}

class ApplyIncremental : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture.add("ten.bin", std::string(10, '1'));
    fixture.add("sub/thirty.bin", std::string(30, '3'));
    fixture.add("empty.bin", "");
    fixture.publish("1");
    ASSERT_TRUE(fixture.server->running());
  }
  Result<std::uint64_t> apply(const std::vector<ManifestFileEntry>& plan) {
    return apply_incremental_update(recorder.sink(), fixture.server->url("/client-files//"), install, update, plan);
  }
  ManifestFileEntry entry(const std::string& path) { return entry_for(fixture.client(), path); }

  ReleaseFixture fixture;
  Recorder recorder;
  ScopedPauses pauses{recorder};
  fs::path install = fixture.dir / "client";
  fs::path update = fixture.dir / "update";
};

// Files arrive side by side, so their order varies; the percent still counts
// finished files by size (each of these arrives in one chunk).
TEST_F(ApplyIncremental, PercentCountsFinishedFilesBySize) {
  write_text(install / "ten.bin", "old old old");
  ASSERT_TRUE(apply({entry("ten.bin"), entry("sub/thirty.bin"), entry("empty.bin")}));
  using ::testing::AnyOf;
  EXPECT_THAT(recorder.messages(),
              ElementsAre(AnyOf("downloading 25 Baixando atualizacao... 25% (1/3)",
                                "downloading 25 Baixando atualizacao... 25% (2/3)",
                                "downloading 75 Baixando atualizacao... 75% (1/3)",
                                "downloading 75 Baixando atualizacao... 75% (2/3)"),
                          AnyOf("downloading 100 Baixando atualizacao... 100% (1/3)",
                                "downloading 100 Baixando atualizacao... 100% (2/3)",
                                "downloading 100 Baixando atualizacao... 100% (3/3)"),
                          "installing 100 Aplicando atualizacao..."));
  EXPECT_EQ(read_text(install / "ten.bin"), std::string(10, '1'));
  EXPECT_EQ(read_text(install / "sub" / "thirty.bin"), std::string(30, '3'));
  EXPECT_TRUE(platform::is_regular_file(install / "empty.bin"));
  EXPECT_FALSE(platform::path_exists(install / "ten.bin.kelmora-backup"));
  EXPECT_FALSE(platform::path_exists(update / "client-incremental-staging"));
  EXPECT_THAT(fixture.server->requests(), ::testing::UnorderedElementsAre("/client-files/ten.bin",
                                                                          "/client-files/sub/thirty.bin",
                                                                          "/client-files/empty.bin"));
}

TEST_F(ApplyIncremental, BadFilesFailAfterThreeAttemptsAndNothingIsReplaced) {
  write_text(install / "ten.bin", "old");
  auto wrong = entry("sub/thirty.bin");
  wrong.sha256 = std::string(64, 'f');
  auto r = apply({entry("ten.bin"), wrong});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Nao foi possivel baixar sub/thirty.bin: SHA256 invalido para sub/thirty.bin. Esperado " +
                           std::string(64, 'f') + ", recebido " + entry("sub/thirty.bin").sha256);
  EXPECT_THAT(recorder.pauses_ms, ElementsAre(2000, 2000));
  EXPECT_EQ(read_text(install / "ten.bin"), "old");  // files are swapped only after all are verified

  fixture.server->arm_fault("/client-files/ten.bin", "short", 3);
  auto short_body = apply({entry("ten.bin")});
  ASSERT_FALSE(short_body);
  EXPECT_EQ(short_body.error(), "Nao foi possivel baixar ten.bin: Download incompleto de ten.bin: recebido 5 bytes de 10 bytes");

  auto missing = apply({ManifestFileEntry{"nope.bin", "x", 1}});
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error(), ::testing::StartsWith(
                                   "Nao foi possivel baixar nope.bin: File download returned HTTP error: HTTP status 404"));
}

TEST_F(ApplyIncremental, BodyEndingEarlyOrRunningPastItsLengthFailsEachAttempt) {
  write_text(install / "ten.bin", "old");
  auto smaller = entry("ten.bin");
  smaller.size = 5;  // the server announces and sends 10: cut at the manifest's size
  auto zero = entry("ten.bin");
  zero.size = 0;  // reads nothing, so a non-empty body never passes (nor is fetched again each run)
  const struct {
    const char* fault;
    ManifestFileEntry entry;
    std::string error;
  } cases[] = {
      {"empty", entry("ten.bin"), "Download incompleto de ten.bin: recebido 0 bytes de 10 bytes"},
      {"endless", entry("ten.bin"), "Download maior que o esperado de ten.bin: recebido mais de 10 bytes"},
      {"", smaller, "Download maior que o esperado de ten.bin: recebido mais de 5 bytes"},
      {"huge", entry("ten.bin"), "Download maior que o esperado de ten.bin: recebido mais de 10 bytes"},
      {"", zero, "Download maior que o esperado de ten.bin: recebido mais de 0 bytes"},
      {"endless", zero, "Download maior que o esperado de ten.bin: recebido mais de 0 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    fixture.server->clear();
    if (*c.fault != '\0') fixture.server->arm_fault("/client-files/ten.bin", c.fault);
    recorder.pauses_ms.clear();
    auto r = apply({c.entry});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Nao foi possivel baixar ten.bin: " + c.error);
    EXPECT_EQ(fixture.server->requests().size(), 3u);
    EXPECT_THAT(recorder.pauses_ms, ElementsAre(2000, 2000));
    EXPECT_FALSE(platform::path_exists(update / "client-incremental-staging" / "ten.bin"));
    EXPECT_EQ(read_text(install / "ten.bin"), "old");
  }
}

TEST_F(ApplyIncremental, ADripEndsEachAttemptAtTheRateFloorWindow) {
  ScopedEnv stall("KELMORA_HTTP_STALL_SECONDS", "3");
  write_text(install / "ten.bin", "old");
  fixture.server->arm_fault("/client-files/ten.bin", "drip");
  const auto started = std::chrono::steady_clock::now();
  auto r = apply({entry("ten.bin")});
  ASSERT_FALSE(r);
  const std::string body_failed = "Nao foi possivel baixar ten.bin: Failed while downloading update file: ";
  // wine's WinHTTP may hold a read until its buffer fills: its stall limit then ends the drip.
  if (test::kOnWindows && r.error() != body_failed + "the server sent less than 1024 bytes/s for 3 s")
    EXPECT_EQ(r.error(), body_failed + "no data from the server for 3 s");
  else
    EXPECT_EQ(r.error(), body_failed + "the server sent less than 1024 bytes/s for 3 s");
  EXPECT_EQ(fixture.server->requests().size(), 3u);
  EXPECT_EQ(read_text(install / "ten.bin"), "old");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
}

// Swap files sit beside their file under names of their own, beyond ASCII
// too: a player's files that look like ours are neither used nor deleted.
TEST_F(ApplyIncremental, PlayerFilesNamedLikeSwapFilesSurvive) {
  fixture.add("\xC3\xA1gua.bin", "agua");
  fixture.publish("2");
  for (const std::string name : {"ten.bin", "\xC3\xA1gua.bin"}) {
    const fs::path target = install / platform::path_from_utf8(name);
    write_text(target, "old");
    write_text(install / platform::path_from_utf8(name + ".kelmora-update"), "player's update");
    write_text(install / platform::path_from_utf8(name + ".kelmora-backup"), "player's backup");
    ASSERT_TRUE(apply({entry(name)})) << name;
    EXPECT_EQ(read_text(target), read_text(fixture.client() / platform::path_from_utf8(name))) << name;
    EXPECT_EQ(read_text(install / platform::path_from_utf8(name + ".kelmora-backup")), "player's backup");
    EXPECT_EQ(read_text(install / platform::path_from_utf8(name + ".kelmora-update")), "player's update");
  }
  auto left = platform::list_directory(install);
  ASSERT_TRUE(left);
  EXPECT_EQ(left->size(), 6u);
}

// A client file that is a link is replaced as the link: what it points at
// is never written through.
TEST_F(ApplyIncremental, AClientFileThatIsALinkIsReplacedNotWrittenThrough) {
  write_text(fixture.dir / "elsewhere", "not the client's");
  fs::create_directories(install);
  if (!make_file_link(fixture.dir / "elsewhere", install / "ten.bin")) GTEST_SKIP() << kNoLinkHere;
  ASSERT_TRUE(apply({entry("ten.bin")}));
  EXPECT_EQ(read_text(fixture.dir / "elsewhere"), "not the client's");
  EXPECT_FALSE(is_link(install / "ten.bin"));
  EXPECT_EQ(read_text(install / "ten.bin"), std::string(10, '1'));
}

// A file of the batch that cannot be swapped in puts back every file swapped
// before it, whichever step failed: the client is the old release again, new
// files and the folders made for them are gone, and the text names the step.
TEST_F(ApplyIncremental, AFileThatCannotBeSwappedInPutsTheWholeBatchBack) {
  const struct {
    const char* point;
    const char* text;
  } cases[] = {
      {"after-batch-journal-written=error", "Injected failure at after-batch-journal-written"},
      {"after-update-copy-written=error@3", "Injected failure at after-update-copy-written"},
      {"after-batch-flushed=error", "Injected failure at after-batch-flushed"},
      {"after-old-file-moved-aside=error@2", "Injected failure at after-old-file-moved-aside"},
      {"after-new-file-moved-in=error@3", "Injected failure at after-new-file-moved-in"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.point);
    fs::remove_all(install);
    write_text(install / "ten.bin", "old ten");
    write_text(install / "empty.bin", "old empty");
    ScopedEnv armed("KELMORA_FAILPOINT", c.point);
    auto r = apply({entry("ten.bin"), entry("sub/thirty.bin"), entry("empty.bin")});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.text);
    EXPECT_EQ(read_text(install / "ten.bin"), "old ten");
    EXPECT_EQ(read_text(install / "empty.bin"), "old empty");
    EXPECT_FALSE(platform::path_exists(install / "sub"));
    auto left = platform::list_directory(install);
    ASSERT_TRUE(left);
    EXPECT_EQ(left->size(), 2u);  // no backup, update copy or journal
  }
}

// Files of the same content are fetched once and copied; the copy is whole
// and the update folder keeps nothing of the client.
TEST_F(ApplyIncremental, FilesOfTheSameContentAreFetchedOnce) {
  fixture.add("copy/ten.bin", std::string(10, '1'));
  fixture.add("again.bin", std::string(10, '1'));
  fixture.publish("2");
  write_text(install / "ten.bin", "old");
  ASSERT_TRUE(apply({entry("ten.bin"), entry("copy/ten.bin"), entry("sub/thirty.bin"), entry("again.bin")}));
  for (const char* p : {"ten.bin", "copy/ten.bin", "again.bin"}) EXPECT_EQ(read_text(install / p), std::string(10, '1'));
  EXPECT_EQ(read_text(install / "sub" / "thirty.bin"), std::string(30, '3'));
  const auto requested = fixture.server->requests();
  const auto asked = [&](const char* p) { return std::count(requested.begin(), requested.end(), std::string("/client-files/") + p); };
  EXPECT_EQ(asked("ten.bin") + asked("copy/ten.bin") + asked("again.bin"), 1);
  EXPECT_EQ(asked("sub/thirty.bin"), 1);
  EXPECT_FALSE(platform::path_exists(update / "client-incremental-staging"));
}

// Many files fetched side by side, one of them at fault: the batch answers
// that file's text, stops the others (a slow one included), leaves no update
// copy beside the client's files and does not touch them.
class ParallelIncremental : public ::testing::Test {
 protected:
  static constexpr int kFiles = 12;
  void SetUp() override {
    // The first file is large enough that, served slowly, it is always under
    // way when another file gives up (1 MiB at 4 KiB per 50 ms).
    for (int i = 0; i < kFiles; ++i) {
      fixture.add(name(i), std::string(i == 0 ? 1048576 : 65536, static_cast<char>('a' + i)));
      write_text(install / name(i), "old");
    }
    fixture.publish("1");
    ASSERT_TRUE(fixture.server->running());
    for (int i = 0; i < kFiles; ++i) plan.push_back(entry_for(fixture.client(), name(i)));
  }
  static std::string name(int i) { return "f" + std::to_string(100 + i) + ".bin"; }
  std::string url(int i) const { return "/client-files/" + name(i); }
  Result<std::uint64_t> apply() {
    return apply_incremental_update(recorder.sink(), fixture.server->url("/client-files/"), install, update, plan);
  }
  void expect_percent_never_goes_back() {
    int last = 0;
    for (const auto& e : recorder.events) {
      EXPECT_GE(e.percent, last) << e.message;
      last = e.percent;
    }
  }

  ReleaseFixture fixture;
  Recorder recorder;
  ScopedPauses pauses{recorder};
  fs::path install = fixture.dir / "client";
  fs::path update = fixture.dir / "update";
  std::vector<ManifestFileEntry> plan;
};

TEST_F(ParallelIncremental, OneFailingFileFailsTheBatchAndKeepsTheClient) {
  const std::string wrong(64, 'f');
  const struct {
    const char* what;
    int file;
    const char* fault;  // armed on that file; none: its digest is made wrong
    std::string error;
  } cases[] = {
      {"404 among many", 5, "status:404", "Nao foi possivel baixar f105.bin: File download returned HTTP error: HTTP status 404"},
      {"digest mismatch", 7, nullptr,
       "Nao foi possivel baixar f107.bin: SHA256 invalido para f107.bin. Esperado " + wrong + ", recebido "},
      {"short body", 11, "short", "Nao foi possivel baixar f111.bin: Download incompleto de f111.bin: recebido 32768 bytes de 65536 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fixture.server->clear();
    recorder.events.clear();
    recorder.pauses_ms.clear();
    auto bad = plan;
    if (c.fault) fixture.server->arm_fault(url(c.file), c.fault);
    else bad[static_cast<std::size_t>(c.file)].sha256 = wrong;
    // A slow file is under way when the bad one gives up.
    fixture.server->arm_fault(url(0), "slow");
    auto r = apply_incremental_update(recorder.sink(), fixture.server->url("/client-files/"), install, update, bad);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
    EXPECT_THAT(recorder.pauses_ms, ElementsAre(2000, 2000));  // the bad file's own retries only
    const auto requested = fixture.server->requests();
    EXPECT_EQ(std::count(requested.begin(), requested.end(), url(c.file)), 3);
    for (int i = 0; i < kFiles; ++i) EXPECT_EQ(read_text(install / name(i)), "old") << name(i);
    auto left = platform::list_directory(install);
    ASSERT_TRUE(left);
    EXPECT_EQ(left->size(), static_cast<std::size_t>(kFiles));  // no update copy, backup or journal
    expect_percent_never_goes_back();
    for (const auto& e : recorder.events) EXPECT_NE(e.phase, "installing");
  }
}

TEST_F(ParallelIncremental, SlowFileAndRetriesStillEndWhole) {
  fixture.server->arm_fault(url(1), "slow");
  fixture.server->arm_fault(url(3), "reset", 1);  // one failed attempt, its bytes no longer count
  ASSERT_TRUE(apply());
  for (int i = 0; i < kFiles; ++i) EXPECT_EQ(read_text(install / name(i)), read_text(fixture.client() / name(i)));
  EXPECT_THAT(recorder.pauses_ms, ElementsAre(2000));
  expect_percent_never_goes_back();
  // The slow file comes in hundreds of chunks: one event per visible change.
  const auto shown = recorder.messages();
  EXPECT_EQ(std::adjacent_find(shown.begin(), shown.end()), shown.end());
  ASSERT_GE(recorder.events.size(), 2u);
  EXPECT_EQ(recorder.events[recorder.events.size() - 2].percent, 100);
  EXPECT_EQ(recorder.messages().back(), "installing 100 Aplicando atualizacao...");
}

TEST(RetryFileOperation, EightTriesWithGrowingPausesThenTheLabel) {
  Recorder recorder;
  ScopedPauses pauses{recorder};
  int calls = 0;
  auto r = retry_file_operation("Failed to remove stale update file", [&]() -> Result<void> {
    ++calls;
    return fail("Device or resource busy (os error 16)");
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to remove stale update file: Device or resource busy (os error 16)");
  EXPECT_EQ(calls, 8);
  EXPECT_THAT(recorder.pauses_ms, ElementsAre(250, 500, 750, 1000, 1250, 1500, 1750));

  recorder.pauses_ms.clear();
  calls = 0;
  EXPECT_TRUE(retry_file_operation("x", [&]() -> Result<void> {
    if (++calls < 3) return fail("busy");
    return {};
  }));
  EXPECT_THAT(recorder.pauses_ms, ElementsAre(250, 500));
}

TEST(RemoveObsoleteFiles, DeletesOnlyFilesTheOldRecordListed) {
  TempDir dir;
  for (const char* p : {"keep.txt", "gone/deeper/old.txt", "unlisted.txt", "Kept/Case.txt", "half/old.txt",
                        "half/player.txt"})
    write_text(dir / p, "x");
  InstalledManifest record{"1", "d", {{"keep.txt", "", 1}, {"gone\\deeper\\old.txt", "", 1}, {"../escape", "", 1},
                                      {"Kept/Case.txt", "", 1}, {"half/old.txt", "", 1}}};
  std::vector<ManifestFileEntry> files{{"keep.txt", "", 1}, {"Kept\\Case.txt", "", 1}, {"bad//", "", 1}};
  remove_obsolete_files(dir.path(), record, files);
  EXPECT_TRUE(platform::path_exists(dir / "keep.txt"));
  EXPECT_TRUE(platform::path_exists(dir / "Kept/Case.txt"));
  EXPECT_TRUE(platform::path_exists(dir / "unlisted.txt"));
  // Folders emptied go too; one that holds anything stays, and the install
  // folder itself always does.
  EXPECT_FALSE(platform::path_exists(dir / "gone"));
  EXPECT_FALSE(platform::path_exists(dir / "half/old.txt"));
  EXPECT_TRUE(platform::path_exists(dir / "half/player.txt"));
  remove_obsolete_files(dir.path(), InstalledManifest{"1", "d", {{"unlisted.txt", "", 1}}}, files);
  EXPECT_TRUE(platform::path_exists(dir.path()));
  remove_obsolete_files(dir.path(), std::nullopt, {});
  EXPECT_TRUE(platform::path_exists(dir / "keep.txt"));
}

}  // namespace
}  // namespace kelmora
