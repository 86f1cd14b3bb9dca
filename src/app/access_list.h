#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace kelmora {

// What the page of a window may call through the shell. Permissions are
// "command:<name>", "window:<operation>" and "event:<operation>"; anything not
// granted is refused, whatever the page forges.
class AccessList {
 public:
  explicit AccessList(std::vector<std::string> granted = {});

  bool allows(std::string_view permission) const;
  // "Not allowed by the access list: <permission>" when refused.
  Result<void> check(std::string_view permission) const;

  const std::vector<std::string>& granted() const { return granted_; }

 private:
  std::vector<std::string> granted_;
};

std::string command_permission(std::string_view command);
std::string window_permission(std::string_view operation);
std::string event_permission(std::string_view operation);

// The main window's list: the six commands, the shell's read-only default set
// (event subscription and its end) and exactly six window operations.
AccessList main_window_access_list();

}  // namespace kelmora
