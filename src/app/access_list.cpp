#include "app/access_list.h"

#include <algorithm>
#include <array>

namespace kelmora {

AccessList::AccessList(std::vector<std::string> granted) : granted_(std::move(granted)) {}

bool AccessList::allows(std::string_view permission) const {
  return std::ranges::find(granted_, permission) != granted_.end();
}

Result<void> AccessList::check(std::string_view permission) const {
  if (allows(permission)) return {};
  return fail("Not allowed by the access list", permission);
}

std::string command_permission(std::string_view command) { return "command:" + std::string(command); }
std::string window_permission(std::string_view operation) { return "window:" + std::string(operation); }
std::string event_permission(std::string_view operation) { return "event:" + std::string(operation); }

AccessList main_window_access_list() {
  static constexpr std::array<std::string_view, 6> kCommands = {
      "get_launcher_config", "update_client", "update_launcher", "launch_client", "open_site", "close_launcher"};
  // The shell exposes no window queries to the page; its default set comes
  // down to listening to events and ending that.
  static constexpr std::array<std::string_view, 2> kDefaults = {"listen", "unlisten"};
  static constexpr std::array<std::string_view, 6> kWindow = {"set_size",        "center",         "minimize",
                                                              "toggle_maximize", "start_dragging", "close"};
  std::vector<std::string> granted;
  for (auto name : kCommands) granted.push_back(command_permission(name));
  for (auto name : kDefaults) granted.push_back(event_permission(name));
  for (auto name : kWindow) granted.push_back(window_permission(name));
  return AccessList(std::move(granted));
}

}  // namespace kelmora
