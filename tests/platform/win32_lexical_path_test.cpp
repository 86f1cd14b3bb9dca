// Lexical normalisation of the path forms Windows hands out.
#include "platform/lexical_path.h"

#include <gtest/gtest.h>

namespace kelmora::platform {
namespace {

TEST(Win32LexicalPath, KeepsTheExtendedLengthPrefix) {
  struct Case {
    const wchar_t* path;
    const wchar_t* want;
  };
  const Case cases[] = {
      {LR"(\\?\C:\Games\config\..\client\otclient.exe)", LR"(\\?\C:\Games\client\otclient.exe)"},
      {LR"(\\?\C:\Games\config\../client/./otclient.exe)", LR"(\\?\C:\Games\client\otclient.exe)"},
      {LR"(\\?\C:\..\..\otclient.exe)", LR"(\\?\C:\otclient.exe)"},
      // The share is the root of a network path.
      {LR"(\\?\UNC\srv\share\config\..\client\a.exe)", LR"(\\?\UNC\srv\share\client\a.exe)"},
      {LR"(\\?\UNC\srv\share\..\..\a.exe)", LR"(\\?\UNC\srv\share\a.exe)"},
      {LR"(\\?\unc\srv\share)", LR"(\\?\unc\srv\share)"},
      {LR"(C:\Games\config\..\client\otclient.exe)", LR"(C:\Games\client\otclient.exe)"},
  };
  for (const auto& c : cases) EXPECT_EQ(lexically_normal_path(c.path).native(), c.want) << c.path;
}

}  // namespace
}  // namespace kelmora::platform
