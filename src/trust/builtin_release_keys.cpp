/*
 * Passes the compiled-in key text on when the build defines KELMORA_HAS_BUILTIN_RELEASE_KEYS;
 * otherwise the call does nothing.
 */
#include "trust/builtin_release_keys.h"

#include "trust/release_keys.h"

#ifdef KELMORA_HAS_BUILTIN_RELEASE_KEYS
#include "trust/builtin_release_keys_text.h"
#endif

namespace kelmora {

void install_builtin_release_keys() {
#ifdef KELMORA_HAS_BUILTIN_RELEASE_KEYS
  use_builtin_release_keys(kBuiltinReleaseKeys);
#endif
}

}  // namespace kelmora
