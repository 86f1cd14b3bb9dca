#include "platform/thread_with_stack.h"

#include <pthread.h>

#include "platform/os_error.h"

namespace kelmora::platform {

namespace {
void* run_body(void* body) {
  (*static_cast<std::function<void()>*>(body))();
  return nullptr;
}
}  // namespace

Result<void> run_on_thread_with_stack(std::size_t stack_bytes, std::function<void()> body) {
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) return fail(os_error_text(rc));
  int rc = pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread{};
  if (rc == 0) rc = pthread_create(&thread, &attr, run_body, &body);
  pthread_attr_destroy(&attr);
  if (rc != 0) return fail(os_error_text(rc));
  if (rc = pthread_join(thread, nullptr); rc != 0) return fail(os_error_text(rc));
  return {};
}

}  // namespace kelmora::platform
