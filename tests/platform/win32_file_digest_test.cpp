// sha256_file on Windows: system error texts and files held without sharing.
#include <gtest/gtest.h>

#include "platform/os_error.h"
#include "platform/win32/win32.h"
#include "support/temp_dir.h"
#include "transfer/file_digest.h"

namespace kelmora {
namespace {

using test::TempDir;

TEST(Win32Sha256File, ErrorsNameTheStepAndTheSystemError) {
  TempDir dir;
  // The expected text is built with os_error_text because the system words the message in its own
  // language.
  EXPECT_EQ(sha256_file(dir / "missing").error(),
            "Failed to open file for SHA256: " + platform::os_error_text(ERROR_FILE_NOT_FOUND));
  // A folder cannot be opened as a file on Windows.
  EXPECT_EQ(sha256_file(dir.path()).error(),
            "Failed to open file for SHA256: " + platform::os_error_text(ERROR_ACCESS_DENIED));
}

TEST(Win32Sha256File, FileHeldWithoutSharingFailsAtOpen) {
  TempDir dir;
  test::write_text(dir / "held.bin", "data");
  // Share mode 0 refuses every other open of the file while this handle lives, so hashing fails at
  // its first step, before a byte is read.
  HANDLE held = CreateFileW((dir / "held.bin").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_EQ(sha256_file(dir / "held.bin").error(),
            "Failed to open file for SHA256: " + platform::os_error_text(ERROR_SHARING_VIOLATION));
  CloseHandle(held);
  // With the handle closed the same file hashes normally, so the earlier failure came from the
  // sharing mode. The digest is 64 lower-case hex digits over the four bytes `data`.
  EXPECT_EQ(sha256_file(dir / "held.bin").value(), "3a6eb0790f39ac87c94f3856b2dd2c5d110e6811602261a9a923d3bb23adc8b7");
}

}  // namespace
}  // namespace kelmora
