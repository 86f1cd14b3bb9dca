#pragma once

#include <string_view>

namespace kelmora::shell {

// Injected at document start, before any page script: defines
// window.__KELMORA_SHELL__ (invoke, listen, window operations) and the
// drag-region behaviour of the data-kelmora-drag-region attribute.
std::string_view bridge_script();

}  // namespace kelmora::shell
