#include "core/failpoint.h"

#include <cstdlib>
#include <string>

#include "platform/environment_variables.h"

namespace kelmora {

Result<void> failpoint(std::string_view name) {
  const auto armed = platform::environment_variable("KELMORA_FAILPOINT");
  if (!armed || !armed->starts_with(name)) return {};
  const std::string_view rest = std::string_view(*armed).substr(name.size());
  if (rest.empty()) std::_Exit(kFailpointExitCode);
  if (rest == "=error") return fail("Injected failure at " + std::string(name));
  return {};
}

}  // namespace kelmora
