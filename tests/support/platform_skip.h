#pragma once

#include <gtest/gtest.h>

namespace kelmora::test {
inline constexpr bool kOnWindows = KELMORA_TESTS_ON_WINDOWS != 0;

// Why a test of links is skipped when none could be made (wine 8 makes no
// reparse point: CreateSymbolicLinkW succeeds without one, a junction's
// FSCTL_SET_REPARSE_POINT is not supported, and a host symlink shows as a
// plain file whose opens reach its target).
inline constexpr const char* kNoLinkHere =
    "this system made no link (wine 8 makes no reparse point: CreateSymbolicLinkW succeeds without one, "
    "FSCTL_SET_REPARSE_POINT is not supported, a host symlink shows as a plain file)";

// An OS error text as POSIX systems word it. Windows words it otherwise, so
// there a prefix check keeps only the fixed phrase before it.
inline const char* posix_wording(const char* text) { return kOnWindows ? "" : text; }
}

// Skips a test whose fixtures only exist on POSIX systems (shell-script fake
// programs, /proc, fork), printing why: KELMORA_POSIX_ONLY("reason").
#define KELMORA_POSIX_ONLY(reason)                                                      \
  do {                                                                                  \
    if (::kelmora::test::kOnWindows) GTEST_SKIP() << "needs a POSIX system: " << reason; \
  } while (0)

// Skips a test of Windows behaviour elsewhere, printing why.
#define KELMORA_WINDOWS_ONLY(reason)                                               \
  do {                                                                             \
    if (!::kelmora::test::kOnWindows) GTEST_SKIP() << "needs Windows: " << reason; \
  } while (0)
