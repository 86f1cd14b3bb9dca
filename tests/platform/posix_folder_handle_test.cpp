/*
 * Opens names relative to a folder handle and checks the outcome for a nested file, a symbolic
 * link, a FIFO and a missing name. All the entries are created before the folder is opened, and
 * the expected error texts use Linux error numbers.
 */
#include "platform/folder_handle.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "support/temp_dir.h"

namespace kelmora::platform {
namespace {

using test::TempDir;
using test::write_text;

TEST(FolderHandle, OpensFilesBelowItButNeverThroughALinkNorWaitsOnAFifo) {
  TempDir dir;
  fs::create_directories(dir / "in" / "sub");
  write_text(dir / "in" / "sub" / "file", "inside");
  write_text(dir / "outside", "outside");
  fs::create_symlink(dir / "outside", dir / "in" / "link");
  ASSERT_EQ(mkfifo((dir / "in" / "fifo").c_str(), 0644), 0);
  auto folder = FolderHandle::open(dir / "in");
  ASSERT_TRUE(folder) << folder.error();

  auto file = folder->open_read("sub/file");
  ASSERT_TRUE(file) << file.error();
  char buffer[16] = {};
  // The buffer holds 16 bytes, so the count of 6 is the length of the file and not of the buffer.
  EXPECT_EQ(file->read(buffer, sizeof buffer).value(), 6u);
  EXPECT_EQ(std::string(buffer, 6), "inside");

  // The link's target exists, so this error comes from refusing the link itself; following it
  // would have opened a file outside the folder.
  EXPECT_EQ(folder->open_read("link").error(), "Too many levels of symbolic links (os error 40)");
  // Opened at once with no writer, and read as empty rather than waited on.
  auto fifo = folder->open_read("fifo");
  ASSERT_TRUE(fifo) << fifo.error();
  EXPECT_EQ(fifo->read(buffer, sizeof buffer).value(), 0u);
  EXPECT_EQ(folder->open_read("missing").error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace kelmora::platform
