#pragma once

#include <functional>
#include <string_view>

#include "core/result.h"

namespace kelmora {

inline constexpr int kFileOperationAttempts = 8;

// Runs a delete or rename that a running client can block, up to eight
// times, pausing n x 250 ms after failed try n. The last failure becomes
// label + ": " + its system error.
Result<void> retry_file_operation(std::string_view label, const std::function<Result<void>()>& operation);

}  // namespace kelmora
