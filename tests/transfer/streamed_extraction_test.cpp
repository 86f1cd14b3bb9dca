/*
 * Checks that unpacking a zip package while its bytes are still arriving gives the same outcome as
 * unpacking the finished file. Each test writes archive bytes to a file and reports them through
 * written(), then ends the extraction with complete(), cancel() or by dropping it. The first test
 * compares folder contents, errors and log lines with those of extract_client_package(); the
 * others look at timing, stopping early and starting over.
 */
#include "transfer/streamed_extraction.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/filesystem.h"
#include "support/temp_dir.h"
#include "support/zip_writer.h"
#include "transfer/package_extraction.h"
#include "zip/zip_test_data.h"

namespace kelmora {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::TempDir;
using test::ZipFixtureEntry;

// Every path under `root` with its content ("/" for folders).
std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> out;
  // A staging folder that was never created counts as an empty tree, since the iterator would
  // throw on a missing root.
  if (!fs::exists(root)) return out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string path = fs::relative(entry.path(), root).generic_string();
    out[path] = entry.is_directory() ? "/" : read_text(entry.path());
  }
  return out;
}

// Writes the package as a download does, `chunk` bytes at a time, telling the
// extraction after each write; then completes it.
Result<void> stream_and_complete(const std::string& bytes, const fs::path& package, const fs::path& staging,
                                 std::size_t chunk) {
  auto file = platform::File::create(package);
  if (!file) return fail(file.error());
  auto unpacking = StreamedExtraction::start(package, staging);
  if (!unpacking) return fail("streaming did not start");
  for (std::size_t at = 0; at < bytes.size(); at += chunk) {
    const std::size_t n = std::min(chunk, bytes.size() - at);
    if (auto written = file->write_all(bytes.data() + at, n); !written) return fail(written.error());
    // The argument is the total written so far, not the size of this chunk: 250 bytes in chunks of
    // 97 report 97, 194 and 250. The call follows a successful write, so no byte is announced
    // before it has been handed to the file.
    unpacking->written(at + n);
  }
  file->close();
  return unpacking->complete();
}

// The Info-ZIP Unicode path field: the directory names the entry otherwise
// than its local header does.
std::string unicode_path_extra(std::string_view plain, std::string_view utf8) {
  std::string field;
  // The checksum covers the plain name, which lets a reader see that the field still belongs to
  // the name in the header.
  const auto crc = static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(plain.data()),
                                                    static_cast<uInt>(plain.size())));
  field.push_back('\x75');
  field.push_back('\x70');
  // The length counts one version byte, four checksum bytes and the name, without the four bytes
  // of tag and length. For café.txt, 9 bytes in UTF-8, it is 14, stored low byte first as 0E 00,
  // and the whole field takes 18 bytes.
  const auto length = static_cast<std::uint16_t>(5 + utf8.size());
  field.push_back(static_cast<char>(length & 0xFF));
  field.push_back(static_cast<char>(length >> 8));
  field.push_back('\x01');
  for (int i = 0; i < 4; ++i) field.push_back(static_cast<char>((crc >> (8 * i)) & 0xFF));
  field.append(utf8);
  return field;
}

// Whatever the package, unpacking while it arrives ends exactly as unpacking
// it afterwards: same files, same result, same log.
TEST(StreamedExtraction, EndsExactlyAsExtractingTheWholePackage) {
  const std::string text = test::mixed_sample(800);
  const std::string cut = test::compress_for_zip(8, text).substr(0, 100);
  std::vector<ZipFixtureEntry> dup;
  // Every copy has its own text, from version 0 to version 39, so the tree comparison shows if the
  // two ways let different copies win.
  for (int i = 0; i < 40; ++i) dup.push_back({.name = "same.txt", .data = "version " + std::to_string(i)});
  // More than 256 bytes, yet short enough in UTF-16 for Windows' paths.
  std::string deep_name;
  // Three folders of 40 three-byte characters and a slash, then deep.txt, give 3 * 121 + 8 = 371
  // bytes but only 3 * 41 + 8 = 131 UTF-16 units.
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 40; ++j) deep_name += "\xE2\x82\xAC";  // the euro sign
    deep_name += "/";
  }
  deep_name += "deep.txt";
  struct Case {
    std::string name;
    std::vector<ZipFixtureEntry> entries;
    test::ZipFixtureOptions options{};
  };
  // No case states its expected outcome; the whole-package extraction supplies it, so a case may
  // succeed or fail as long as both ways agree.
  const std::vector<Case> cases = {
      {"plain",
       {{.name = "otclient", .data = "exe"},
        {.name = "data/", .data = "", .method = 0},
        {.name = "data/big.bin", .data = test::noise(300000)},
        {.name = "data/text.txt", .data = text},
        {.name = "mods/a/b.lua", .data = "stored", .method = 0},
        {.name = "empty.txt", .data = ""}}},
      {"data descriptor midway",
       {{.name = "a.txt", .data = text},
        {.name = "b.txt", .data = text, .data_descriptor = true},
        {.name = "c.txt", .data = "c"}}},
      {"zip64 fields", {{.name = "a.txt", .data = text, .zip64 = true}, {.name = "b.txt", .data = "b", .zip64 = true}}},
      {"stub in front", {{.name = "a.txt", .data = text}}, {.prefix = std::string(5000, 'S'), .comment = "", .zip64_end = false}},
      {"hostile names",
       {{.name = "ok.txt", .data = "ok"},
        {.name = "../evil.dll", .data = "evil"},
        {.name = "after.txt", .data = "after"},
        {.name = "/abs", .data = "evil"}}},
      {"later entries overwrite earlier ones", dup},
      {"file then folder of the same name", {{.name = "a", .data = "file"}, {.name = "a/b", .data = "x"}}},
      {"folder then file of the same name", {{.name = "a/", .data = "", .method = 0}, {.name = "a", .data = "x"}}},
      {"bad CRC", {{.name = "ok.txt", .data = "fine"}, {.name = "a.txt", .data = text, .crc = 0xdeadbeef}}},
      {"truncated entry", {{.name = "ok.txt", .data = "fine"}, {.name = "a.txt", .data = text, .compressed = cut}}},
      {"encrypted entry", {{.name = "ok.txt", .data = "fine"}, {.name = "s.txt", .data = "x", .flags = 1}}},
      {"unknown method", {{.name = "odd.bin", .data = "x", .method = 98, .compressed = "x"}}},
      {"directory names the entry otherwise",
       {{.name = "first.txt", .data = "1"},
        {.name = "plain.txt", .data = "renamed", .extra = unicode_path_extra("plain.txt", "caf\xc3\xa9.txt")}}},
      {"name beyond ASCII without the UTF-8 flag", {{.name = "caf\x82.txt", .data = "cp437"}}},
      {"names longer than the header's first read",
       {{.name = "a.txt", .data = text},
        {.name = deep_name, .data = "deep", .flags = 0x800},
        {.name = "b.txt", .data = "b"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // The log goes to the parent of the client folder, so this run writes
    // streamed-logs/launcher.log. The same variable is set again below to give the other run its
    // own log.
    test::ScopedEnv client_dir("KELMORA_CLIENT_DIR", (dir / "streamed-logs/client").string());
    const std::string bytes = test::make_zip(c.entries, c.options);
    test::write_zip(dir / "whole.zip", c.entries, c.options);
    // A leftover staging folder goes first, in both.
    test::write_text(dir / "streamed/old.txt", "stale");
    // Chunks of 97 bytes split headers, names and data across writes; the 371-byte name alone
    // spans at least four.
    auto streamed = stream_and_complete(bytes, dir / "streamed.zip", dir / "streamed", 97);
    const std::string streamed_log = fs::exists(dir / "streamed-logs/launcher.log")
                                         ? read_text(dir / "streamed-logs/launcher.log") : "";
    test::ScopedEnv whole_logs("KELMORA_CLIENT_DIR", (dir / "whole-logs/client").string());
    auto whole = extract_client_package(dir / "whole.zip", dir / "whole");
    const std::string whole_log = fs::exists(dir / "whole-logs/launcher.log")
                                      ? read_text(dir / "whole-logs/launcher.log") : "";
    // On a mismatch exactly one side holds an error, and the message picks that side. The
    // assertion ends the whole test, so later cases do not run.
    ASSERT_EQ(streamed.has_value(), whole.has_value()) << (streamed ? whole.error() : streamed.error());
    if (!whole) {
      EXPECT_EQ(streamed.error(), whole.error());
      continue;
    }
    EXPECT_EQ(tree(dir / "streamed"), tree(dir / "whole"));
    // Log lines without their time stamps: each skipped name once.
    auto lines = [](const std::string& log) {
      std::string out;
      // For each "] " the text after it is taken up to and including the newline, so the line
      // "[17] ab" yields "ab". Stepping on by 2 keeps the search from finding the same mark again.
      for (std::size_t at = 0; (at = log.find("] ", at)) != std::string::npos; at += 2)
        out += log.substr(at + 2, log.find('\n', at) + 1 - at - 2);
      return out;
    };
    EXPECT_EQ(lines(streamed_log), lines(whole_log));
  }
}

// The head start is real: entries land in the staging folder while the
// download is still open, before anything is verified.
TEST(StreamedExtraction, UnpacksBeforeTheDownloadIsDeclaredWhole) {
  TempDir dir;
  const std::string data = test::noise(200000);
  const std::string bytes = test::make_zip({{.name = "a.bin", .data = data}, {.name = "b.txt", .data = "b"}});
  auto file = platform::File::create(dir / "p.zip");
  ASSERT_TRUE(file);
  auto unpacking = StreamedExtraction::start(dir / "p.zip", dir / "staging");
  ASSERT_TRUE(unpacking);
  ASSERT_TRUE(file->write_all(bytes));
  unpacking->written(bytes.size());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  auto unpacked = [&] {
    std::error_code ec;
    // On error file_size() returns the largest value instead of throwing, so a file not there yet
    // counts as not unpacked. Checking the full size of a.bin as well keeps the marker below from
    // being written while a.bin is still growing.
    return fs::file_size(dir / "staging/b.txt", ec) == 1 && fs::file_size(dir / "staging/a.bin", ec) == data.size();
  };
  while (!unpacked() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(read_text(dir / "staging/a.bin"), data);
  // What was unpacked ahead is kept when the directory agrees with it: a
  // marker put in its place survives complete() (nothing is unpacked twice).
  test::write_text(dir / "staging/a.bin", "marker");
  file->close();
  ASSERT_TRUE(unpacking->complete());
  EXPECT_EQ(read_text(dir / "staging/a.bin"), "marker");
  EXPECT_EQ(read_text(dir / "staging/b.txt"), "b");
}

// Only the first 1000 bytes are written and announced, and neither complete() nor cancel() is
// called, so the destructor alone must end the wait. No assertion follows reset(): an extraction
// that kept waiting would hang the test.
TEST(StreamedExtraction, DroppedWhileWaitingForBytesItStopsAtOnce) {
  TempDir dir;
  const std::string bytes = test::make_zip({{.name = "a.bin", .data = test::noise(100000)}});
  auto file = platform::File::create(dir / "p.zip");
  ASSERT_TRUE(file);
  auto unpacking = StreamedExtraction::start(dir / "p.zip", dir / "staging");
  ASSERT_TRUE(unpacking);
  ASSERT_TRUE(file->write_all(bytes.data(), 1000));
  unpacking->written(1000);
  unpacking.reset();
}

// A failed attempt stops the extraction at once (it waits on bytes that will
// never come); the next attempt starts over on a fresh staging folder.
TEST(StreamedExtraction, AFailedAttemptStopsAndTheNextStartsOver) {
  TempDir dir;
  const std::string data = test::noise(300000);
  const std::string bytes = test::make_zip({{.name = "a.bin", .data = data}, {.name = "b.txt", .data = "b"}});
  {
    auto file = platform::File::create(dir / "p.zip");
    ASSERT_TRUE(file);
    auto unpacking = StreamedExtraction::start(dir / "p.zip", dir / "staging");
    ASSERT_TRUE(unpacking);
    ASSERT_TRUE(file->write_all(bytes.data(), bytes.size() / 2));
    unpacking->written(bytes.size() / 2);
    unpacking->cancel();
  }
  // The scope above has dropped the extraction and the file object, which matters on Windows,
  // where an open file usually cannot be deleted.
  ASSERT_TRUE(platform::remove_file(dir / "p.zip"));
  ASSERT_TRUE(stream_and_complete(bytes, dir / "p.zip", dir / "staging", 65536));
  // Comparing the full tree also shows that nothing else is left over from the first attempt.
  EXPECT_EQ(tree(dir / "staging"), (std::map<std::string, std::string>{{"a.bin", data}, {"b.txt", "b"}}));
}

}  // namespace
}  // namespace kelmora
