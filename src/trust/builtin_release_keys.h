#pragma once

namespace kelmora {

// Hands the keys compiled in with KELMORA_RELEASE_PUBLIC_KEY, if any, to
// trusted_release_keys. Each program's main calls it first.
void install_builtin_release_keys();

}  // namespace kelmora
