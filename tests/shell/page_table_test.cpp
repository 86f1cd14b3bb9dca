#include "shell/page_table.h"
#include "support/test_paths.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace kelmora::shell {
const PageTable& test_page_files();
}

namespace kelmora::shell {
namespace {

const std::filesystem::path kFixture = ::kelmora::test::page_fixture_dir();

TEST(PageTable, EveryFixtureFileDecodesToItsBytes) {
  const auto& table = test_page_files();
  ASSERT_EQ(table.files.size(), 4u);  // .gitkeep is not a page file
  for (const char* path : {"/index.html", "/assets/app.js", "/assets/style.css", "/assets/noise.png"}) {
    SCOPED_TRACE(path);
    const PageFile* file = find_page_file(table, path);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->path, path);
    auto bytes = decode_page_file(table, *file);
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_EQ(*bytes, test::read_text(kFixture / std::string(path).substr(1)));
  }
}

TEST(PageTable, TextShrinksAndNoiseIsStoredAsIs) {
  const auto& table = test_page_files();
  const PageFile* html = find_page_file(table, "/index.html");
  const PageFile* noise = find_page_file(table, "/assets/noise.png");
  ASSERT_TRUE(html && noise);
  EXPECT_LT(html->compressed_size, html->size);
  // Uncompressed meta-blocks: a few header bytes around the data itself.
  EXPECT_GE(noise->compressed_size, noise->size);
  EXPECT_LE(noise->compressed_size, noise->size + 16);
}

TEST(PageTable, PathsOutsideTheTableAreNotFound) {
  const auto& table = test_page_files();
  for (const char* path : {"", "/", "index.html", "/INDEX.HTML", "/index.htm", "/index.html/", "/assets",
                           "/assets/", "/../index.html", "/./index.html", "//index.html", "/index.html?x=1",
                           "/assets/app.js.map", "/.gitkeep", "/etc/passwd"}) {
    EXPECT_EQ(find_page_file(table, path), nullptr) << path;
  }
}

TEST(PageTable, ReaderStreamsInSmallPieces) {
  const auto& table = test_page_files();
  const PageFile* noise = find_page_file(table, "/assets/noise.png");
  ASSERT_NE(noise, nullptr);
  PageFileReader reader(table, *noise);
  std::string decoded;
  std::array<std::uint8_t, 777> buffer{};
  while (true) {
    auto got = reader.read(buffer);
    ASSERT_TRUE(got) << got.error();
    if (*got == 0) break;
    decoded.append(reinterpret_cast<const char*>(buffer.data()), *got);
  }
  EXPECT_EQ(decoded, test::read_text(kFixture / "assets/noise.png"));
}

// A byte range starts by skipping: what follows is the file from there.
TEST(PageTable, ReaderSkipsToARangeStart) {
  const auto& table = test_page_files();
  const PageFile* noise = find_page_file(table, "/assets/noise.png");
  ASSERT_NE(noise, nullptr);
  const std::string whole = test::read_text(kFixture / "assets/noise.png");
  for (const std::uint64_t first : {std::uint64_t{0}, std::uint64_t{1}, noise->size / 2, noise->size}) {
    SCOPED_TRACE(first);
    PageFileReader reader(table, *noise);
    ASSERT_TRUE(reader.skip(first));
    std::vector<std::uint8_t> rest(whole.size() + 1);
    std::size_t filled = 0;
    for (;;) {
      auto got = reader.read(std::span(rest.data() + filled, rest.size() - filled));
      ASSERT_TRUE(got) << got.error();
      if (*got == 0) break;
      filled += *got;
    }
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(rest.data()), filled), whole.substr(first));
  }
  PageFileReader beyond(table, *noise);
  EXPECT_EQ(beyond.skip(noise->size + 1).error(), "Failed to decode page file: range beyond the end of the file");
}

TEST(PageTable, DamagedStreamsFail) {
  const auto& table = test_page_files();
  const PageFile* html = find_page_file(table, "/index.html");
  ASSERT_NE(html, nullptr);
  auto bytes = compressed_bytes(table, *html);

  // Cut short.
  PageFile truncated = *html;
  truncated.compressed_size = bytes.size() / 2;
  auto cut = decode_page_file(table, truncated);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error(), "Failed to decode page file: stream is truncated");

  // A recorded size that does not match the stream.
  PageFile longer = *html;
  longer.size += 1;
  auto mismatch = decode_page_file(table, longer);
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error(), "Failed to decode page file: fewer bytes than recorded");

  // Garbage.
  std::vector<std::uint8_t> garbage(64, 0xff);
  const PageFile file{"/x", 0, garbage.size(), 10};
  const std::int16_t slots[] = {0};
  const PageTable bad{std::span<const PageFile>(&file, 1), slots, 0, garbage};
  auto broken = decode_page_file(bad, file);
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().starts_with("Failed to decode page file: ")) << broken.error();
}

TEST(PageTable, ContentTypesFitTheKind) {
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html"},
      {"/assets/index-C_ZFDzkg.js", "text/javascript"},
      {"/assets/index-CbqsacDh.css", "text/css"},
      {"/assets/figma-background.jpg", "image/jpeg"},
      {"/assets/figma-entrar.png", "image/png"},
      {"/assets/INTRO.MP4", "video/mp4"},
      {"/assets/icon.svg", "image/svg+xml"},
      {"/assets/font.woff2", "font/woff2"},
      {"/assets/data.bin", "application/octet-stream"},
      {"/assets.js/README", "application/octet-stream"},
      {"/noextension", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(content_type_for(path), type) << path;
}

TEST(PageTable, LauncherPageHasItsDocumentAndScript) {
  const auto& table = launcher_page_files();
  const PageFile* index = find_page_file(table, "/index.html");
  ASSERT_NE(index, nullptr);
  auto html = decode_page_file(table, *index);
  ASSERT_TRUE(html) << html.error();
  EXPECT_NE(html->find("<title>Kelmora Launcher</title>"), std::string::npos);
  // Every file of the table is reachable through the hash and decodes.
  for (const auto& file : table.files) {
    EXPECT_EQ(find_page_file(table, file.path), &file) << file.path;
    if (file.size < (4u << 20)) {
      EXPECT_TRUE(decode_page_file(table, file)) << file.path;
    }
  }
}

// The style sheet is served from the table, so all it names must be there too:
// an address elsewhere is a request to a third party that fails offline.
TEST(PageTable, StyleSheetNamesOnlyPageFiles) {
  const auto& table = launcher_page_files();
  const PageFile* sheet = find_page_file(table, "/assets/index-CbqsacDh.css");
  ASSERT_NE(sheet, nullptr);
  auto css = decode_page_file(table, *sheet);
  ASSERT_TRUE(css) << css.error();
  EXPECT_EQ(css->find("@import"), std::string::npos);
  std::size_t fonts = 0;
  for (auto at = css->find("url("); at != std::string::npos; at = css->find("url(", at + 4)) {
    const auto end = css->find(')', at);
    ASSERT_NE(end, std::string::npos);
    std::string target = css->substr(at + 4, end - at - 4);
    std::erase(target, '"');
    std::erase(target, '\'');
    SCOPED_TRACE(target);
    ASSERT_EQ(target.find(':'), std::string::npos) << "a scheme or host";
    if (target.starts_with("./")) target.erase(0, 2);
    const std::string path = target.starts_with('/') ? target : "/assets/" + target;
    const PageFile* file = find_page_file(table, path);
    ASSERT_NE(file, nullptr) << path;
    if (content_type_for(path) != "font/woff2") continue;
    ++fonts;
    auto bytes = decode_page_file(table, *file);
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_TRUE(bytes->starts_with("wOF2"));
  }
  EXPECT_GT(fonts, 0u);
}

}  // namespace
}  // namespace kelmora::shell
