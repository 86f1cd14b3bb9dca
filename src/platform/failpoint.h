#pragma once

#include <string_view>

#include "core/result.h"

namespace kelmora {

// Named step boundaries of the work that must survive a crash. Tests set
// KELMORA_FAILPOINT to "NAME" to end the process at once when NAME is reached
// (as a kill or a power cut would), or to "NAME=error" to make that step fail
// as an I/O error would; "NAME@N" or "NAME=error@N" acts only at the Nth time
// NAME is reached. Unset, every failpoint is a no-op.
Result<void> failpoint(std::string_view name);

// The status the process ends with at a killing failpoint.
inline constexpr int kFailpointExitCode = 86;

}  // namespace kelmora
