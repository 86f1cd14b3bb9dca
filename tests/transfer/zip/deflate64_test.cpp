#include <gtest/gtest.h>
#include "support/test_paths.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/platform_skip.h"
#include "support/temp_dir.h"
#include "transfer/zip/zip_archive.h"
#include "zip_test_data.h"

namespace kelmora::zip {
namespace {

namespace fs = std::filesystem;

const fs::path kFixtures = fs::path(::kelmora::test::support_dir()) / ".." / "transfer" / "zip" / "fixtures";

std::string numbers_text() {
  std::string once;
  char line[16];
  for (int i = 1; i <= 7000; ++i) {
    std::snprintf(line, sizeof line, "%05d\n", i);
    once += line;
  }
  return once + once;
}

Result<std::string> read_all(ZipArchive& archive, std::size_t index) {
  auto reader = archive.open_entry(index);
  if (!reader) return Failure(reader.error());
  std::string out;
  std::vector<std::uint8_t> buffer(1000);
  for (;;) {
    auto n = reader->read(buffer);
    if (!n) return Failure(n.error());
    if (*n == 0) return out;
    out.append(reinterpret_cast<const char*>(buffer.data()), *n);
  }
}

Result<ZipArchive> open_path(const fs::path& path) {
  auto file = platform::File::open_read(path);
  if (!file) return Failure(file.error());
  auto input = FileArchiveInput::from(std::move(*file));
  if (!input) return Failure(input.error());
  return ZipArchive::open(std::make_unique<FileArchiveInput>(std::move(*input)));
}

// Writes a Deflate64 stream by hand, for the codes an encoder rarely emits.
class BitWriter {
 public:
  void bits(std::uint32_t value, unsigned count) {
    for (unsigned i = 0; i < count; ++i) push((value >> i) & 1u);
  }
  // Huffman codes go most significant bit first.
  void code(std::uint32_t value, unsigned length) {
    for (unsigned i = length; i-- > 0;) push((value >> i) & 1u);
  }
  void align() {
    while (count_ % 8 != 0) push(0);
  }
  void byte(std::uint8_t b) { bits(b, 8); }
  // Fixed code of a literal/length symbol.
  void symbol(unsigned s) {
    if (s < 144) code(0x30 + s, 8);
    else if (s < 256) code(0x190 + s - 144, 9);
    else if (s < 280) code(s - 256, 7);
    else code(0xC0 + s - 280, 8);
  }
  const std::string& bytes() const { return out_; }

 private:
  void push(std::uint32_t bit) {
    if (count_ % 8 == 0) out_.push_back('\0');
    out_.back() = static_cast<char>(out_.back() | static_cast<char>(bit << (count_ % 8)));
    ++count_;
  }
  std::string out_;
  std::size_t count_ = 0;
};

TEST(Deflate64, DecodesAnArchiveMadeBy7Zip) {
  auto archive = open_path(kFixtures / "deflate64_numbers.zip");
  ASSERT_TRUE(archive) << archive.error();
  ASSERT_EQ(archive->entries().size(), 1u);
  EXPECT_EQ(archive->entries()[0].method, 9);
  auto data = read_all(*archive, 0);
  ASSERT_TRUE(data) << data.error();
  EXPECT_TRUE(*data == numbers_text());
}

TEST(Deflate64, LongLengthsAndFarDistances) {
  const std::string stored = test::noise(60000);
  BitWriter w;
  w.bits(0, 1);  // stored block, not the last
  w.bits(0, 2);
  w.align();
  w.bits(60000, 16);
  w.bits(static_cast<std::uint32_t>(~60000u & 0xFFFF), 16);
  for (const char c : stored) w.byte(static_cast<std::uint8_t>(c));
  w.bits(1, 1);  // fixed block, the last
  w.bits(1, 2);
  w.symbol(285);  // length 100: code 285 is 3 + 16 extra bits here
  w.bits(97, 16);
  w.code(31, 5);  // distance 60000: code 31 is 49153 + 14 extra bits
  w.bits(60000 - 49153, 14);
  w.symbol('a');
  w.symbol(285);  // the longest match, 65538
  w.bits(65535, 16);
  w.code(0, 5);
  w.symbol(284);  // code 284 reaches 258 here
  w.bits(31, 5);
  w.code(0, 5);
  w.symbol(256);
  const std::string expected = stored + stored.substr(0, 100) + std::string(1 + 65538 + 258, 'a');

  const std::string zip = test::make_zip({{.name = "x", .data = expected, .method = 9, .compressed = w.bytes()}});
  auto archive = ZipArchive::open(std::make_unique<MemoryArchiveInput>(zip));
  ASSERT_TRUE(archive) << archive.error();
  auto data = read_all(*archive, 0);
  ASSERT_TRUE(data) << data.error();
  EXPECT_TRUE(*data == expected);
}

TEST(Deflate64, DamagedStreamsFail) {
  const std::string content = numbers_text();
  auto archive = open_path(kFixtures / "deflate64_numbers.zip");
  ASSERT_TRUE(archive) << archive.error();
  const auto& e = archive->entries()[0];
  std::string compressed;
  {
    auto bytes = platform::read_file(kFixtures / "deflate64_numbers.zip");
    ASSERT_TRUE(bytes);
    const auto name_length = static_cast<std::uint8_t>((*bytes)[26]) | (static_cast<std::uint8_t>((*bytes)[27]) << 8);
    const auto extra_length = static_cast<std::uint8_t>((*bytes)[28]) | (static_cast<std::uint8_t>((*bytes)[29]) << 8);
    compressed = bytes->substr(30u + static_cast<std::size_t>(name_length + extra_length), e.compressed_size);
  }
  struct Case {
    std::string compressed;
    std::string error;
  };
  BitWriter far;
  far.bits(1, 1);
  far.bits(1, 2);
  far.symbol('a');
  far.symbol(257);
  far.code(1, 5);  // distance 2 with one byte written
  far.symbol(256);
  const std::vector<Case> cases = {
      {compressed.substr(0, compressed.size() / 2), "unexpected end of compressed data"},
      {std::string("\x07", 1), "invalid Deflate64 data: invalid block type"},
      {far.bytes(), "invalid Deflate64 data: distance too far back"},
  };
  for (const auto& c : cases) {
    const std::string zip = test::make_zip({{.name = "x", .data = content, .method = 9, .compressed = c.compressed}});
    auto damaged = ZipArchive::open(std::make_unique<MemoryArchiveInput>(zip));
    ASSERT_TRUE(damaged) << damaged.error();
    auto data = read_all(*damaged, 0);
    ASSERT_FALSE(data);
    EXPECT_EQ(data.error(), c.error);
  }
}

// Archives made by 7-Zip itself, every method it shares with us.
TEST(SevenZipArchives, ExtractByteIdentical) {
  KELMORA_POSIX_ONLY("makes its archives with the host's 7z, which a Windows test process cannot run");
  if (!fs::exists("/usr/bin/7z")) GTEST_SKIP() << "7z (p7zip-full) is not installed";
  test::TempDir dir;
  const std::string noise = test::noise(50000, 7);
  const std::vector<std::pair<std::string, std::string>> files = {
      {"numbers.txt", numbers_text()},
      {"far.bin", noise + std::string(3000, 'z') + noise + std::string(100000, '\0') + noise},
      {"mixed.bin", test::mixed_sample(20000)},
      {"empty.txt", ""},
  };
  for (const auto& [name, data] : files) test::write_text(dir / name, data);
  for (const std::string method : {"Deflate64", "Deflate", "BZip2", "LZMA", "Copy"}) {
    const fs::path zip = dir / (method + ".zip");
    const std::string command = "cd '" + dir.path().string() + "' && 7z a -tzip -mm=" + method + " '" + zip.string() +
                                "' numbers.txt far.bin mixed.bin empty.txt >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    auto archive = open_path(zip);
    ASSERT_TRUE(archive) << archive.error();
    ASSERT_EQ(archive->entries().size(), files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
      const auto& entry = archive->entries()[i];
      auto data = read_all(*archive, i);
      ASSERT_TRUE(data) << method << " " << entry.name << ": " << data.error();
      const auto expected = std::find_if(files.begin(), files.end(), [&](const auto& f) { return f.first == entry.name; });
      ASSERT_NE(expected, files.end()) << entry.name;
      EXPECT_TRUE(*data == expected->second) << method << " " << entry.name;
    }
  }
}

}  // namespace
}  // namespace kelmora::zip
