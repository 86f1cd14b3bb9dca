#pragma once

#include <cstddef>
#include <functional>

#include "core/result.h"

namespace kelmora::platform {

// Runs `body` on a new thread with a stack of `stack_bytes` and waits for it.
// Fails with the system's error text when the thread cannot be created.
Result<void> run_on_thread_with_stack(std::size_t stack_bytes, std::function<void()> body);

}  // namespace kelmora::platform
