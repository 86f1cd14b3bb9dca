#pragma once

namespace kelmora::platform {

// Standard output and error write bytes unchanged (no LF to CR LF on
// Windows), so the CLI's JSON lines are the same on every platform.
void use_binary_standard_streams();

}  // namespace kelmora::platform
