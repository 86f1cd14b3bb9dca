#include "platform/standard_streams.h"

namespace kelmora::platform {

void use_binary_standard_streams() {}

}  // namespace kelmora::platform
