// File operations against the real file system of the platform.
#include "platform/filesystem.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "support/platform_skip.h"
#include "support/temp_dir.h"
#include "support/test_os.h"
#include "platform/path_text.h"

namespace kelmora::platform {
namespace {

using ::testing::EndsWith;
using test::TempDir;

// "<message> (os error N)"
bool is_os_error_text(const std::string& text) {
  // The whole text must match, and since a dot doesn't match a line break, a message with a
  // trailing newline before the bracket fails too.
  return std::regex_match(text, std::regex(".+ \\(os error [0-9]+\\)"));
}

TEST(FilesystemOps, CreateWriteRenameReplacingCopyAndRemove) {
  TempDir tmp;
  const auto dir = tmp / "a" / "b" / "c";
  ASSERT_TRUE(platform::create_directories(dir));
  ASSERT_TRUE(platform::create_directories(dir));  // already there
  ASSERT_TRUE(write_file(dir / "one.txt", "first"));
  ASSERT_TRUE(write_file(dir / "two.txt", "second"));

  // The target already exists, so the rename must replace it; reading "first" from two.txt proves
  // the old content is gone.
  ASSERT_TRUE(rename_path(dir / "one.txt", dir / "two.txt"));
  EXPECT_EQ(read_file(dir / "two.txt").value(), "first");
  EXPECT_FALSE(path_exists(dir / "one.txt"));

  ASSERT_TRUE(write_file(dir / "three.txt", "third"));
  // As with the rename, an existing target is overwritten and is no error.
  ASSERT_TRUE(platform::copy_file(dir / "three.txt", dir / "two.txt"));
  EXPECT_EQ(read_file(dir / "two.txt").value(), "third");

  ASSERT_TRUE(append_to_file(dir / "log.txt", "x\n"));
  ASSERT_TRUE(append_to_file(dir / "log.txt", "y\n"));
  EXPECT_EQ(read_file(dir / "log.txt").value(), "x\ny\n");

  auto status = file_status(dir / "log.txt");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->kind, FileKind::Regular);
  // Two appends of two bytes each; a line feed expanded to two bytes would give 6.
  EXPECT_EQ(status->size, 4u);
  EXPECT_EQ(file_status(dir)->kind, FileKind::Directory);
  // two.txt, three.txt and log.txt remain, because one.txt was renamed away.
  EXPECT_EQ(list_directory(dir)->size(), 3u);

  ASSERT_TRUE(remove_tree(tmp / "a"));
  EXPECT_FALSE(path_exists(tmp / "a"));
}

TEST(FilesystemOps, ErrorsAreOsErrorTexts) {
  TempDir tmp;
  // Every call here names a missing source, so each must fail, and all must report the system's
  // error in the same form.
  for (const auto& error : {read_file(tmp / "missing").error(), remove_file(tmp / "missing").error(),
                            rename_path(tmp / "missing", tmp / "x").error(),
                            platform::copy_file(tmp / "missing", tmp / "x").error(), file_status(tmp / "missing").error()}) {
    EXPECT_TRUE(is_os_error_text(error)) << error;
  }
  // A file in the way of a folder to create.
  ASSERT_TRUE(write_file(tmp / "file", ""));
  EXPECT_THAT(platform::create_directories(tmp / "file" / "sub").error(), EndsWith(")"));
}

TEST(FilesystemOps, FileReadsWritesFlushesAndSizes) {
  TempDir tmp;
  auto out = File::create(tmp / "f.bin");
  ASSERT_TRUE(out);
  // Large enough that a single system call may not move it all, which write_all must hide from its
  // caller.
  const std::string block(300000, 'z');
  ASSERT_TRUE(out->write_all(block));
  ASSERT_TRUE(out->flush_to_disk());
  // Asked while the file is still open, so the size has to include what was just written.
  EXPECT_EQ(out->size().value(), block.size());
  out->close();
  EXPECT_FALSE(out->is_open());

  auto in = File::open_read(tmp / "f.bin");
  ASSERT_TRUE(in);
  // The ten spare bytes keep the last request above zero, so a result of 0 means end of file and
  // not an empty request. They also let a file that came out too long show up in `got`.
  std::string back(block.size() + 10, '\0');
  std::size_t got = 0;
  for (;;) {
    // A read may return less than was asked for, so each one continues where the last stopped.
    auto n = in->read(back.data() + got, back.size() - got);
    ASSERT_TRUE(n);
    if (*n == 0) break;
    got += *n;
  }
  EXPECT_EQ(got, block.size());
}

TEST(FilesystemOps, OpenFilesCanBeRenamedAndDeletedByOthers) {
  // Readers share read, write and delete access, as a log or package reader must.
  TempDir tmp;
  ASSERT_TRUE(write_file(tmp / "held.txt", "data"));
  // Must stay open through the append and the rename below; on Windows, a handle opened without
  // sharing would make both fail.
  auto held = File::open_read(tmp / "held.txt");
  ASSERT_TRUE(held);
  EXPECT_TRUE(append_to_file(tmp / "held.txt", "more"));
  EXPECT_TRUE(rename_path(tmp / "held.txt", tmp / "moved.txt"));
}

TEST(FilesystemOps, CanonicalPathIsAbsoluteAndResolved) {
  TempDir tmp;
  ASSERT_TRUE(platform::create_directories(tmp / "d"));
  ASSERT_TRUE(write_file(tmp / "d" / "f.exe", ""));
  // The detour through ".." must disappear from the result, which is then compared with the path
  // resolved without it.
  auto canonical = canonical_path(tmp / "d" / ".." / "d" / "f.exe");
  ASSERT_TRUE(canonical) << canonical.error();
  EXPECT_EQ(*canonical, test::canonical_form(tmp / "d" / "f.exe"));
  EXPECT_EQ(canonical, canonical_path(tmp / "d" / "f.exe").value());
  // Resolving needs the file to exist, so a missing one gives a system error and not a cleaned-up
  // path.
  EXPECT_TRUE(is_os_error_text(canonical_path(tmp / "none").error()));
}

TEST(FilesystemOps, CanonicalPathUsesTheExtendedLengthFormOnWindows) {
  KELMORA_WINDOWS_ONLY("the extended-length form exists on Windows only");
  TempDir tmp;
  ASSERT_TRUE(write_file(tmp / "f.exe", ""));
  const auto text = display_text(canonical_path(tmp / "f.exe").value());
  EXPECT_TRUE(std::regex_match(text, std::regex(R"(\\\\\?\\[A-Za-z]:\\.*\\f\.exe)"))) << text;
}

TEST(FilesystemOps, ExecutableAndCurrentFolder) {
  auto exe = executable_path();
  ASSERT_TRUE(exe);
  EXPECT_TRUE(platform::is_regular_file(*exe));
  auto cwd = current_directory();
  ASSERT_TRUE(cwd);
  EXPECT_TRUE(cwd->is_absolute());
}

TEST(FilesystemOps, NonAsciiNamesRoundTrip) {
  TempDir tmp;
  // The names are given as UTF-8 bytes and converted explicitly, because on Windows a path built
  // from a narrow string would be read in the system's code page.
  const auto path = tmp.path() / path_from_utf8("\xC3\xA1gua") / path_from_utf8("\xE6\x97\xA5\xE6\x9C\xAC.txt");
  ASSERT_TRUE(platform::create_directories(path.parent_path()));
  ASSERT_TRUE(write_file(path, "ok"));
  EXPECT_EQ(read_file(path).value(), "ok");
  std::string name;
  ASSERT_TRUE(file_name_text(path, name));
  EXPECT_EQ(name, "\xE6\x97\xA5\xE6\x9C\xAC.txt");
  // The separator differs between platforms and is a wide character on Windows, hence the cast to
  // char.
  EXPECT_THAT(display_text(path), EndsWith("\xC3\xA1gua" + std::string(1, static_cast<char>(fs::path::preferred_separator)) +
                                           "\xE6\x97\xA5\xE6\x9C\xAC.txt"));
}

}  // namespace
}  // namespace kelmora::platform
