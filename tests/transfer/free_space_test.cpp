#include "transfer/free_space.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/text.h"
#include "support/platform_skip.h"
#include "support/temp_dir.h"

namespace kelmora {
namespace {

constexpr const char* kTail = ". Libere espaco no disco onde o launcher instala o cliente e abra novamente.";

TEST(FreeSpace, SizeTexts) {
  EXPECT_EQ(size_text(0), "0.0 MB");
  EXPECT_EQ(size_text(123456789), "117.7 MB");
  EXPECT_EQ(size_text(524288000), "500.0 MB");
  EXPECT_EQ(size_text(1073741823), "1024.0 MB");
  EXPECT_EQ(size_text(1073741824), "1.00 GB");
  EXPECT_EQ(size_text(2147483648), "2.00 GB");
  EXPECT_EQ(size_text(UINT64_MAX), "17179869184.00 GB");
}

TEST(FreeSpace, ShortageMessageNamesBothAmounts) {
  EXPECT_EQ(check_space_amounts(524288000, 2147483648, "baixar e instalar o cliente").error(),
            std::string("Espaco insuficiente para baixar e instalar o cliente. Livre: 500.0 MB. Necessario: 2.00 GB") +
                kTail);
  EXPECT_TRUE(check_space_amounts(2147483648, 2147483648, "x"));
  EXPECT_TRUE(check_space_amounts(1, 0, "x"));
}

TEST(FreeSpace, ProbesNearestExistingFolder) {
  KELMORA_POSIX_ONLY("POSIX paths; the Windows ones are tested in win32_free_space_test.cpp");
  test::TempDir dir;
  const auto target = dir / "not" / "yet" / "there";
  EXPECT_TRUE(ensure_free_space(target, 0, "baixar a atualizacao"));
  EXPECT_TRUE(ensure_free_space(dir.path(), 1, "baixar a atualizacao"));
  test::write_text(dir / "file", "x");
  EXPECT_TRUE(ensure_free_space(dir / "file", 1, "baixar a atualizacao"));
  // A caller's saturated sum can never be met.
  const auto shortage = ensure_free_space(target, UINT64_MAX, "baixar a atualizacao");
  ASSERT_FALSE(shortage);
  EXPECT_TRUE(shortage.error().starts_with("Espaco insuficiente para baixar a atualizacao. Livre: ")) << shortage.error();
  EXPECT_TRUE(shortage.error().ends_with(". Necessario: 17179869184.00 GB" + std::string(kTail))) << shortage.error();
}

TEST(FreeSpace, EmptyPathHasNoExistingAncestor) {
  const auto result = ensure_free_space("", 1, "x");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Nao foi possivel encontrar pasta existente para verificar espaco: ");
}

TEST(FreeSpace, RelativePathEndsInCurrentFolder) {
  KELMORA_POSIX_ONLY("POSIX paths; the Windows ones are tested in win32_free_space_test.cpp");
  test::TempDir dir;
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  const auto result = ensure_free_space("missing/sub", 1, "x");
  std::filesystem::current_path(previous);
  EXPECT_TRUE(result) << result.error();
}

}  // namespace
}  // namespace kelmora
