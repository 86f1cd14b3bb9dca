#include <gtest/gtest.h>
#include <pthread.h>

#include "platform/thread_with_stack.h"

namespace kelmora::platform {
namespace {

TEST(StartupThread, RunsTheBodyOnAThreadWithTheAskedStack) {
  std::size_t stack = 0;
  bool other_thread = false;
  const pthread_t caller = pthread_self();
  auto ran = run_on_thread_with_stack(8u << 20, [&] {
    other_thread = pthread_equal(pthread_self(), caller) == 0;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      pthread_attr_getstacksize(&attr, &stack);
      pthread_attr_destroy(&attr);
    }
  });
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_TRUE(other_thread);
  EXPECT_GE(stack, std::size_t{8} << 20);
}

TEST(StartupThread, AnImpossibleStackFailsWithTheSystemText) {
  bool ran_body = false;
  auto ran = run_on_thread_with_stack(1, [&] { ran_body = true; });
  ASSERT_FALSE(ran);
  EXPECT_FALSE(ran_body);
  EXPECT_NE(ran.error().find("(os error "), std::string::npos) << ran.error();
}

}  // namespace
}  // namespace kelmora::platform
