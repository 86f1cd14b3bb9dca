#include "platform/thread_with_stack.h"

#include "platform/os_error.h"
#include "platform/win32/win32.h"

namespace kelmora::platform {

namespace {
DWORD WINAPI run_body(void* body) {
  (*static_cast<std::function<void()>*>(body))();
  return 0;
}
}  // namespace

Result<void> run_on_thread_with_stack(std::size_t stack_bytes, std::function<void()> body) {
  // The size is what the thread reserves, not just its first commit.
  HANDLE thread = CreateThread(nullptr, stack_bytes, run_body, &body, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == nullptr) return fail(last_os_error_text());
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  return {};
}

}  // namespace kelmora::platform
