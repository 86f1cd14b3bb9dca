#pragma once

#include <gtest/gtest.h>

namespace kelmora::test {
inline constexpr bool kOnWindows = KELMORA_TESTS_ON_WINDOWS != 0;
}

// Skips a test whose fixtures only exist on POSIX systems (shell-script fake
// programs, /proc, fork).
#define KELMORA_POSIX_ONLY()                                                   \
  do {                                                                         \
    if (::kelmora::test::kOnWindows) GTEST_SKIP() << "needs a POSIX system";  \
  } while (0)

// Skips a test of Windows behaviour elsewhere.
#define KELMORA_WINDOWS_ONLY()                                                  \
  do {                                                                          \
    if (!::kelmora::test::kOnWindows) GTEST_SKIP() << "needs Windows";         \
  } while (0)
