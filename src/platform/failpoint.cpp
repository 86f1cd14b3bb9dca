#include "platform/failpoint.h"

#include <charconv>
#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/environment_variables.h"

namespace kelmora {

Result<void> failpoint(std::string_view name) {
  const auto armed = platform::environment_variable("KELMORA_FAILPOINT");
  if (!armed || !armed->starts_with(name)) return {};
  std::string_view rest = std::string_view(*armed).substr(name.size());
  // "@N": only the Nth time the point is reached in this process acts, so a
  // test can stop in the middle of a batch; without it, every time does.
  int nth = 1;
  if (const auto at = rest.find('@'); at != std::string_view::npos) {
    const auto count = rest.substr(at + 1);
    if (std::from_chars(count.data(), count.data() + count.size(), nth).ec != std::errc{}) return {};
    rest = rest.substr(0, at);
  }
  if (!rest.empty() && rest != "=error") return {};
  if (nth != 1) {
    // Counted per armed text, so a process that tries several in turn (a
    // test) counts each from the start.
    static std::mutex mutex;
    static std::string counted;
    static int reached = 0;
    const std::lock_guard lock(mutex);
    if (counted != *armed) {
      counted = *armed;
      reached = 0;
    }
    if (++reached != nth) return {};
  }
  if (rest.empty()) std::_Exit(kFailpointExitCode);
  return fail("Injected failure at " + std::string(name));
}

}  // namespace kelmora
