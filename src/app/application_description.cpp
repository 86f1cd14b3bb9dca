#include "app/application_description.h"

namespace kelmora {

Result<ApplicationDescription> build_application_description(const shell::PageTable& page_files, WindowIcon icon) {
  ApplicationDescription app;
  app.identity = {
      .product_name = "KelmoraLauncher",
      .version = "0.1.5",
      .identifier = "com.kelmora.launcher",
      .author = "Kelmora",
      .description = "Launcher oficial do Kelmora",
      .package_name = "kelmora-launcher",
  };

  WindowDescription main;
  main.label = "main";
  main.page = "index.html";
  main.title = "Kelmora Launcher";
  // The intro's size; the page enlarges the window itself afterwards.
  main.width = 300;
  main.height = 300;
  app.windows.push_back(std::move(main));

  for (const auto& window : app.windows)
    if (!shell::find_page_file(page_files, "/" + window.page))
      return fail("Page file missing from the program", "/" + window.page);
  app.page_files = &page_files;

  if (icon.width == 0 || icon.height == 0 ||
      icon.rgba.size() != static_cast<std::size_t>(icon.width) * icon.height * 4)
    return fail("Window icon is malformed", std::to_string(icon.rgba.size()) + " bytes");
  app.icon = icon;

  app.access = main_window_access_list();
  app.browser_arguments =
      "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection --autoplay-policy=no-user-gesture-required";
  return app;
}

}  // namespace kelmora
