#pragma once

#include <cstdint>
#include <filesystem>

#include "core/result.h"

namespace kelmora::platform {

// Bytes available to this user on the drive holding `existing` (a path that
// exists), quotas honoured. A failure is the user-facing text "Falha ao
// verificar espaco livre em disco: <os error>".
// KELMORA_TEST_FREE_SPACE_BYTES=N (tests only) makes the figure at most N: it
// can lower what the drive reports, never raise it.
Result<std::uint64_t> available_disk_space(const std::filesystem::path& existing);

// The probed figure with that test limit applied (for the implementations).
std::uint64_t with_test_free_space_limit(std::uint64_t probed);

}  // namespace kelmora::platform
