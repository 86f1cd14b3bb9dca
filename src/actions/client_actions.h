#pragma once

#include "core/result.h"

namespace kelmora {

// Starts the resolved client executable in its own folder; does not wait.
Result<void> launch_client();

// Opens the active environment's site address with the default handler.
Result<void> open_site();

}  // namespace kelmora
