#include "app/access_list.h"

#include <gtest/gtest.h>

namespace kelmora {
namespace {

TEST(AccessList, MainWindowGrantsCommandsEventsAndSixWindowOperations) {
  const auto access = main_window_access_list();
  for (const char* command :
       {"get_launcher_config", "update_client", "update_launcher", "launch_client", "open_site", "close_launcher"})
    EXPECT_TRUE(access.allows(command_permission(command))) << command;
  for (const char* operation : {"set_size", "center", "minimize", "toggle_maximize", "start_dragging", "close"})
    EXPECT_TRUE(access.allows(window_permission(operation))) << operation;
  EXPECT_TRUE(access.allows(event_permission("listen")));
  EXPECT_TRUE(access.allows(event_permission("unlisten")));
  EXPECT_EQ(access.granted().size(), 14u);
}

TEST(AccessList, EverythingElseIsRefusedWithItsName) {
  const auto access = main_window_access_list();
  for (const char* operation : {"set_position", "hide", "show", "set_title", "create", "set_fullscreen",
                                "set_always_on_top", "set_decorations", "set_resizable", "unminimize", "maximize",
                                "Set_Size", "set_size "}) {
    auto refused = access.check(window_permission(operation));
    ASSERT_FALSE(refused) << operation;
    EXPECT_EQ(refused.error(), std::string("Not allowed by the access list: window:") + operation);
  }
  EXPECT_FALSE(access.allows(command_permission("run_shell")));
  EXPECT_FALSE(access.allows(command_permission("")));
  EXPECT_FALSE(access.allows(event_permission("emit")));
  // A command name is not a window operation and the other way round.
  EXPECT_FALSE(access.allows(window_permission("close_launcher")));
  EXPECT_FALSE(access.allows(command_permission("close")));
  EXPECT_TRUE(access.check(window_permission("close")));
}

}  // namespace
}  // namespace kelmora
