// The free-space probe on Windows: PowerShell (the fake beside the test
// binary) runs the script for the nearest existing folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/filesystem.h"
#include "platform/powershell_scripts.h"
#include "support/temp_dir.h"
#include "transfer/free_space.h"

namespace kelmora {
namespace {

using test::ScopedEnv;
using test::TempDir;

TEST(Win32FreeSpace, ShortageNamesBothAmounts) {
  TempDir tmp;
  ScopedEnv log("KELMORA_FAKE_LOG", (tmp / "calls.log").string());
  ScopedEnv out("KELMORA_FAKE_POWERSHELL_STDOUT", " 524288000\r\n");
  const auto result = ensure_free_space(tmp / "not" / "yet", 2147483648ULL, "baixar e instalar o cliente");
  EXPECT_EQ(result.error(),
            "Espaco insuficiente para baixar e instalar o cliente. Livre: 500.0 MB. Necessario: 2.00 GB. Libere espaco "
            "no disco onde o launcher instala o cliente e abra novamente.");
  EXPECT_EQ(test::read_text(tmp / "calls.log"),
            "powershell\t-NoProfile\t-ExecutionPolicy\tBypass\t-Command\t" + platform::free_space_script(tmp.path()) +
                "\n");
  EXPECT_TRUE(ensure_free_space(tmp.path(), 524288000ULL, "baixar a atualizacao"));
}

TEST(Win32FreeSpace, FailedOrUnreadableQuery) {
  TempDir tmp;
  {
    ScopedEnv code("KELMORA_FAKE_POWERSHELL_EXIT", "1");
    ScopedEnv err("KELMORA_FAKE_POWERSHELL_STDERR", "Resolve-Path: not a drive");
    EXPECT_EQ(ensure_free_space(tmp.path(), 1, "baixar a atualizacao").error(),
              "Falha ao consultar espaco livre em disco.");
  }
  ScopedEnv out("KELMORA_FAKE_POWERSHELL_STDOUT", "-5");
  EXPECT_EQ(ensure_free_space(tmp.path(), 1, "baixar a atualizacao").error(),
            "Falha ao interpretar espaco livre em disco: invalid digit found in string");
}

}  // namespace
}  // namespace kelmora
