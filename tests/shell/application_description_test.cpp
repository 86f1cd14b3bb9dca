#include "app/application_description.h"

#include <gtest/gtest.h>

#include <vector>

namespace kelmora::shell {
const PageTable& test_page_files();
}

namespace kelmora {
namespace {

const std::vector<std::uint8_t> kIcon(32 * 32 * 4, 0x80);

TEST(ApplicationDescription, DescribesTheLauncherAndItsOneWindow) {
  auto app = build_application_description(shell::test_page_files(), {32, 32, kIcon});
  ASSERT_TRUE(app) << app.error();
  EXPECT_EQ(app->identity.product_name, "KelmoraLauncher");
  EXPECT_EQ(app->identity.version, "0.1.5");
  EXPECT_EQ(app->identity.identifier, "com.kelmora.launcher");
  EXPECT_EQ(app->identity.author, "Kelmora");
  EXPECT_EQ(app->identity.description, "Launcher oficial do Kelmora");
  EXPECT_EQ(app->identity.package_name, "kelmora-launcher");
  ASSERT_EQ(app->windows.size(), 1u);
  const auto& main = app->windows.front();
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.page, "index.html");
  EXPECT_EQ(main.title, "Kelmora Launcher");
  EXPECT_EQ(main.width, 300u);
  EXPECT_EQ(main.height, 300u);
  EXPECT_TRUE(main.centered && main.transparent && main.visible && main.focused);
  EXPECT_FALSE(main.resizable || main.decorations || main.shadow || main.fullscreen || main.maximized);
  EXPECT_EQ(app->browser_arguments,
            "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection --autoplay-policy=no-user-gesture-required");
  EXPECT_TRUE(app->access.allows("window:start_dragging"));
  EXPECT_FALSE(app->access.allows("window:set_position"));
}

TEST(ApplicationDescription, FailsWithoutItsPageOrWithABadIcon) {
  const shell::PageTable empty{};
  auto no_page = build_application_description(empty, {32, 32, kIcon});
  ASSERT_FALSE(no_page);
  EXPECT_EQ(no_page.error(), "Page file missing from the program: /index.html");

  auto bad_icon = build_application_description(shell::test_page_files(), {32, 32, std::span(kIcon).first(100)});
  ASSERT_FALSE(bad_icon);
  EXPECT_EQ(bad_icon.error(), "Window icon is malformed: 100 bytes");
}

}  // namespace
}  // namespace kelmora
