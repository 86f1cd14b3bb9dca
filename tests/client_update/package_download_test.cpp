#include "client_update/package_download.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "client_update/release_fixture.h"
#include "core/text.h"
#include "platform/filesystem.h"
#include "support/platform_skip.h"
#include "transfer/file_digest.h"

namespace kelmora {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace test;

class PackageDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    // 600 KiB: three 256 KiB chunks at most, several whole percents.
    std::string big(600 * 1024, '\0');
    std::uint32_t x = 12345;  // noise, so the package does not shrink
    for (auto& c : big) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
    fixture.add("otclient", "exe");
    fixture.add("data/big.bin", big);
    fixture.publish("1");
    ASSERT_TRUE(fixture.server->running());
    destination = fixture.dir / "update" / "client-release.zip";
    package_size = std::filesystem::file_size(fixture.release() / "client-release.zip");
  }

  Result<void> download(std::string_view query = "", std::optional<std::uint64_t> hint = std::nullopt) {
    return download_client_package(recorder.sink(), fixture.server->url("/client-release.zip") + std::string(query),
                                   destination, hint);
  }

  ReleaseFixture fixture;
  Recorder recorder;
  ScopedPauses pauses{recorder};
  std::filesystem::path destination;
  std::uint64_t package_size = 0;
};

TEST_F(PackageDownload, StreamsTheBodyWithWholePercentEvents) {
  ASSERT_TRUE(download());
  EXPECT_EQ(read_text(destination), read_text(fixture.release() / "client-release.zip"));
  // Events sent again while bytes stop (same texts, fresh speed) aside.
  std::vector<UpdateProgress> events;
  for (const auto& e : recorder.events)
    if (events.empty() || e.percent != events.back().percent || e.message != events.back().message) events.push_back(e);
  ASSERT_GE(events.size(), 3u);
  // Every event of the transfer tells its bytes, never going back, of the
  // whole length.
  std::uint64_t done = 0;
  for (const auto& e : recorder.events) {
    ASSERT_TRUE(e.transfer) << e.message;
    EXPECT_EQ(e.transfer->total, package_size);
    EXPECT_GE(e.transfer->done, done);
    done = e.transfer->done;
  }
  EXPECT_EQ(done, package_size);
  EXPECT_EQ(events.front().message, "Baixando cliente... 0%");
  EXPECT_EQ(events.back().message, "Download concluido.");
  EXPECT_EQ(events.back().percent, 100);
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    EXPECT_GT(events[i].percent, events[i - 1].percent);  // only when the whole percent changes
    EXPECT_THAT(events[i].message, StartsWith("Baixando cliente... " + std::to_string(events[i].percent) + "% ("));
    EXPECT_THAT(events[i].message, HasSubstr("/" + megabytes_text(package_size) + " MB)"));
  }
  EXPECT_EQ(events[events.size() - 2].percent, 100);
  EXPECT_TRUE(recorder.pauses_ms.empty());
}

TEST_F(PackageDownload, WithoutAnyLengthOnlyTheFirstAndLastEvents) {
  ASSERT_TRUE(download("?fault=nolength"));
  EXPECT_THAT(recorder.messages(), ElementsAre("downloading 0 Baixando cliente... 0%", "downloading 100 Download concluido."));
  EXPECT_EQ(std::filesystem::file_size(destination), package_size);
}

TEST_F(PackageDownload, SizeHintStandsInForAMissingContentLength) {
  ASSERT_TRUE(download("?fault=nolength", package_size));
  EXPECT_GT(recorder.events.size(), 3u);
  // A hint larger than the body makes the body short.
  auto short_body = download("?fault=nolength", package_size + 10);
  ASSERT_FALSE(short_body);
  EXPECT_EQ(short_body.error(), "Download incompleto: recebido " + std::to_string(package_size) + " bytes de " +
                                    std::to_string(package_size + 10) + " bytes");
}

TEST_F(PackageDownload, ShortBodyIsTriedThreeTimesAndTheFileDeleted) {
  // A body that ends before its first byte is short too, not a transfer error.
  for (const auto& [fault, received] : {std::pair{"short", package_size / 2}, std::pair{"empty", std::uint64_t{0}}}) {
    SCOPED_TRACE(fault);
    fixture.server->clear();
    recorder.pauses_ms.clear();
    auto r = download(std::string("?fault=") + fault);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Download incompleto: recebido " + std::to_string(received) + " bytes de " +
                             std::to_string(package_size) + " bytes");
    EXPECT_EQ(fixture.server->requests().size(), 3u);
    EXPECT_THAT(recorder.pauses_ms, ElementsAre(2000, 2000));
    EXPECT_FALSE(platform::path_exists(destination));
  }
}

TEST_F(PackageDownload, NothingPastTheDeclaredSizeIsWritten) {
  // The declared size caps the body whatever the server announces.
  const struct {
    const char* fault;
    std::optional<std::uint64_t> declared;
    std::uint64_t cap;
  } cases[] = {
      {"huge", 15, 15},                             // announces 1 GiB, sends zeros
      {"endless", 15, 15},                          // announces nothing, sends without end
      {"", package_size - 1000, package_size - 1000},  // announces the real, larger length
      {"nolength", package_size - 1000, package_size - 1000},
      {"endless", 0, 0},                            // a declared 0 reads nothing
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.fault) + " " + std::to_string(c.cap));
    fixture.server->clear();
    recorder.pauses_ms.clear();
    recorder.events.clear();
    std::uint64_t largest = 0;
    DownloadWatch watch;
    watch.written = [&](std::uint64_t size) { largest = std::max(largest, size); };
    const std::string query = *c.fault ? std::string("?fault=") + c.fault : "";
    auto r = download_client_package_hashed(recorder.sink(), fixture.server->url("/client-release.zip") + query,
                                            destination, c.declared, watch);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Download maior que o esperado: recebido mais de " + std::to_string(c.cap) + " bytes");
    EXPECT_LE(largest, c.cap);
    EXPECT_EQ(fixture.server->requests().size(), 3u);
    EXPECT_THAT(recorder.pauses_ms, ElementsAre(2000, 2000));
    EXPECT_FALSE(platform::path_exists(destination));
    for (const auto& e : recorder.events) {
      EXPECT_LE(e.percent, 100);
      EXPECT_NE(e.message, "Download concluido.");
    }
  }
}

// With no declared size and no Content-Length, the body may take what the
// drive can spare above the 512 MiB margin and no more. The test variable
// lowers the drive's figure so that spare is 64 KiB.
TEST_F(PackageDownload, WithoutAnySizeTheCapIsTheSpareSpaceAboveTheMargin) {
  constexpr std::uint64_t kSpare = 64 * 1024;
  ScopedEnv space("KELMORA_TEST_FREE_SPACE_BYTES", std::to_string(512ull * 1024 * 1024 + kSpare));
  for (const char* fault : {"endless", "endless-chunked"}) {
    SCOPED_TRACE(fault);
    fixture.server->clear();
    std::uint64_t largest = 0;
    DownloadWatch watch;
    watch.written = [&](std::uint64_t size) { largest = std::max(largest, size); };
    auto r = download_client_package_hashed(recorder.sink(), fixture.server->url("/client-release.zip?fault=") + fault,
                                            destination, std::nullopt, watch);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Download maior que o esperado: recebido mais de " + std::to_string(kSpare) + " bytes");
    EXPECT_LE(largest, kSpare);
    EXPECT_FALSE(platform::path_exists(destination));
  }
  // A body within the spare still lands whole.
  fixture.server->clear();
  ScopedEnv roomy("KELMORA_TEST_FREE_SPACE_BYTES", std::to_string(512ull * 1024 * 1024 + 2 * package_size));
  ASSERT_TRUE(download("?fault=nolength"));
  EXPECT_EQ(std::filesystem::file_size(destination), package_size);
}

TEST_F(PackageDownload, DeclaredSizeIsTheExpectedLength) {
  // A server announcing less than declared sends a short body.
  auto r = download("", package_size + 10);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Download incompleto: recebido " + std::to_string(package_size) + " bytes de " +
                           std::to_string(package_size + 10) + " bytes");
  ASSERT_TRUE(download("", package_size));
}

TEST_F(PackageDownload, ADripEndsEachAttemptAtTheRateFloorWindow) {
  // One byte every 2 s keeps each wait shorter than the 3 s stall limit, but
  // is far under the rate floor.
  ScopedEnv stall("KELMORA_HTTP_STALL_SECONDS", "3");
  const auto started = std::chrono::steady_clock::now();
  auto r = download("?fault=drip");
  ASSERT_FALSE(r);
  const std::string floor = "Failed while downloading package: the server sent less than 1024 bytes/s for 3 s";
  // wine's WinHTTP may hold a read until its buffer fills: its stall limit then ends the drip.
  if (test::kOnWindows && r.error() != floor)
    EXPECT_EQ(r.error(), "Failed while downloading package: no data from the server for 3 s");
  else
    EXPECT_EQ(r.error(), floor);
  EXPECT_EQ(fixture.server->requests().size(), 3u);
  EXPECT_FALSE(platform::path_exists(destination));
  // Three windows and the pauses (recorded, not slept), with room for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
}

TEST_F(PackageDownload, RetrySucceedsAfterTransientFaults) {
  fixture.server->arm_fault("/client-release.zip", "reset", 2);
  ASSERT_TRUE(download());
  EXPECT_EQ(fixture.server->requests().size(), 3u);
  EXPECT_EQ(std::filesystem::file_size(destination), package_size);
}

TEST_F(PackageDownload, DigestHashedWhileStreamingIsThatOfTheFinalFile) {
  // Failed attempts must not leave their bytes in the digest.
  fixture.server->arm_fault("/client-release.zip", "reset", 2);
  auto digest = download_client_package_hashed(recorder.sink(), fixture.server->url("/client-release.zip"),
                                               destination, std::nullopt);
  ASSERT_TRUE(digest) << digest.error();
  EXPECT_EQ(*digest, sha256_file(fixture.release() / "client-release.zip").value());
  EXPECT_EQ(*digest, sha256_file(destination).value());
}

TEST_F(PackageDownload, ErrorTextsOfEachStage) {
  auto missing = download("?fault=status:404");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "Download returned HTTP error: HTTP status 404 Not Found for url (" +
                fixture.server->url("/client-release.zip?fault=status:404") + ")");
  EXPECT_FALSE(platform::path_exists(destination));

  auto reset = download("?fault=reset");
  ASSERT_FALSE(reset);
  // wine's WinHTTP reads a reset as the end of the body: then the length check catches it.
  if (test::kOnWindows && reset.error().starts_with("Download incompleto: "))
    EXPECT_THAT(reset.error(), HasSubstr(" bytes de " + std::to_string(package_size) + " bytes"));
  else
    EXPECT_THAT(reset.error(), StartsWith("Failed while downloading package: "));

  auto refused = download_client_package(recorder.sink(), "http://127.0.0.1:1/x.zip", destination, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error(), StartsWith("Download request failed: "));

  auto server_error = download("?fault=status:503");
  ASSERT_FALSE(server_error);
  EXPECT_THAT(server_error.error(), StartsWith("Download returned HTTP error: HTTP status 503"));
}

TEST_F(PackageDownload, AServerThatGoesSilentEndsEachAttemptAtTheStallLimit) {
  ScopedEnv stall("KELMORA_HTTP_STALL_SECONDS", "1");
  const std::pair<const char*, const char*> cases[] = {
      {"silent", "Download request failed: no data from the server for 1 s"},
      {"hang", "Failed while downloading package: no data from the server for 1 s"},
  };
  for (const auto& [fault, text] : cases) {
    SCOPED_TRACE(fault);
    fixture.server->clear();
    auto r = download(std::string("?fault=") + fault);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), text);
    EXPECT_EQ(fixture.server->requests().size(), 3u);
    EXPECT_FALSE(platform::path_exists(destination));
  }
}

TEST_F(PackageDownload, RedirectsAreFollowed) {
  ASSERT_TRUE(download("?fault=redirect"));
  EXPECT_EQ(std::filesystem::file_size(destination), package_size);
}

TEST_F(PackageDownload, FreeSpaceDemandFailsTheAttempt) {
  auto r = download("", std::nullopt);
  ASSERT_TRUE(r);
  // An absurd Content-Length hint: the demand of length + 512 MiB cannot be met.
  auto huge = download("?fault=nolength", UINT64_MAX / 2);
  ASSERT_FALSE(huge);
  EXPECT_THAT(huge.error(), StartsWith("Espaco insuficiente para baixar a atualizacao. Livre: "));
  EXPECT_EQ(fixture.server->requests().size(), 4u);
}

}  // namespace
}  // namespace kelmora
