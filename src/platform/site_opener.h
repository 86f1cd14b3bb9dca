#pragma once

#include <string_view>

#include "core/result.h"

namespace kelmora::platform {

// Hands `url` to the desktop's default handler (Windows: cmd's "start";
// elsewhere xdg-open) without waiting for it. The address is never read by a
// shell. A failure to start the opener is an OS error text.
Result<void> open_with_default_handler(std::string_view url);

}  // namespace kelmora::platform
