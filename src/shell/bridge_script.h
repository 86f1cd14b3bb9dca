#pragma once

#include <string>
#include <string_view>

namespace kelmora::shell {

// Injected at document start, before any page script: defines
// window.__KELMORA_SHELL__ (invoke, listen, window operations) and the
// drag-region behaviour of the data-kelmora-drag-region attribute. With a
// `media_base`, video and audio of the page are loaded from there (the same
// path appended) instead of from the page's own origin.
std::string bridge_script(std::string_view media_base);

}  // namespace kelmora::shell
