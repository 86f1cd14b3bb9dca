#pragma once

#include <cstdint>
#include <filesystem>

#include "core/result.h"

namespace kelmora::platform {

// Bytes available to this user on the drive holding `existing` (a path that
// exists), quotas honoured. A failure is the user-facing text "Falha ao
// verificar espaco livre em disco: <os error>".
Result<std::uint64_t> available_disk_space(const std::filesystem::path& existing);

}  // namespace kelmora::platform
