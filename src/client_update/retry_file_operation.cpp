/*
 * Repeats a file operation until it succeeds or its tries run out, keeping only the latest error.
 */
#include "client_update/retry_file_operation.h"

#include <string>

#include "client_update/retry_pause.h"

namespace kelmora {

Result<void> retry_file_operation(std::string_view label, const std::function<Result<void>()>& operation) {
  std::string last_error;
  for (int attempt = 1; attempt <= kFileOperationAttempts; ++attempt) {
    auto done = operation();
    if (done) return {};
    last_error = std::move(done.error());
    // The last try has no pause after it: seven waits, 250 to 1750 ms, total 7 seconds.
    if (attempt < kFileOperationAttempts) pause_between_attempts(std::chrono::milliseconds(250 * attempt));
  }
  return fail(label, last_error);
}

}  // namespace kelmora
