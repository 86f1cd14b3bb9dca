#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "app/access_list.h"
#include "core/result.h"
#include "shell/page_table.h"

namespace kelmora {

struct ApplicationIdentity {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string author;
  std::string description;
  std::string package_name;
};

struct WindowDescription {
  std::string label;
  std::string page;  // path inside the page files, without the leading "/"
  std::string title;
  unsigned width = 0;  // logical pixels
  unsigned height = 0;
  bool centered = true;
  bool resizable = false;
  bool decorations = false;
  bool transparent = true;
  bool shadow = false;
  bool visible = true;
  bool focused = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool fullscreen = false;
  bool maximized = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool skip_taskbar = false;
  bool file_drop = true;
};

struct WindowIcon {
  unsigned width = 0;
  unsigned height = 0;
  std::span<const std::uint8_t> rgba;  // width * height * 4 bytes, rows top to bottom
};

// Everything the window shell needs to know about the launcher, fixed at
// build time and assembled once at start-up.
struct ApplicationDescription {
  ApplicationIdentity identity;
  std::vector<WindowDescription> windows;  // exactly one: "main"
  const shell::PageTable* page_files = nullptr;
  AccessList access;
  WindowIcon icon;
  // For the WebView2 shell; WebKitGTK takes the equivalent settings.
  std::string browser_arguments;
};

// The window icon compiled into the program.
WindowIcon launcher_window_icon();

// Fails when the page files lack a window's page or the icon is malformed.
Result<ApplicationDescription> build_application_description(const shell::PageTable& page_files, WindowIcon icon);

}  // namespace kelmora
