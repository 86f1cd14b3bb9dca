#include "platform/private_file.h"

namespace kelmora::platform {

// Only private keys are written this way, and keys are made on Linux.
Result<void> create_private_file(const std::filesystem::path&, std::string_view) {
  return fail("private key files are written by the Linux build only");
}

}  // namespace kelmora::platform
