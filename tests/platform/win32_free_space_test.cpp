// The free-space probe on Windows: the volume's free bytes, asked of the
// system for the nearest existing folder.
#include <gtest/gtest.h>

#include "core/text.h"
#include "platform/free_space_probe.h"
#include "support/temp_dir.h"
#include "transfer/free_space.h"

namespace kelmora {
namespace {

using test::TempDir;

TEST(Win32FreeSpace, FolderAndNotYetExistingSubfolder) {
  TempDir tmp;
  const auto free_bytes = platform::available_disk_space(tmp.path());
  ASSERT_TRUE(free_bytes) << free_bytes.error();
  EXPECT_GT(*free_bytes, 0u);
  // A folder that does not exist yet is measured on its nearest existing one.
  EXPECT_TRUE(ensure_free_space(tmp / "not" / "yet", 1, "baixar a atualizacao"));
  const auto shortage = ensure_free_space(tmp / "not" / "yet", UINT64_MAX, "baixar e instalar o cliente");
  ASSERT_FALSE(shortage);
  EXPECT_TRUE(shortage.error().starts_with("Espaco insuficiente para baixar e instalar o cliente. Livre: "))
      << shortage.error();
  EXPECT_TRUE(shortage.error().ends_with(
      ". Necessario: 17179869184.00 GB. Libere espaco no disco onde o launcher instala o cliente e abra novamente."))
      << shortage.error();
}

TEST(Win32FreeSpace, UnreadableVolumeNamesTheSystemError) {
  const auto result = platform::available_disk_space("\\\\?\\Volume{00000000-0000-0000-0000-000000000000}\\");
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("Falha ao verificar espaco livre em disco: ")) << result.error();
  EXPECT_NE(result.error().find(" (os error "), std::string::npos) << result.error();
}

}  // namespace
}  // namespace kelmora
