/*
 * Checks how the text printed by a free-space query becomes a byte count or an error. The parser
 * is tried alone on numbers and malformed text, then through the function that weighs the exit
 * status first: a failing status gives one fixed text, exit code 0 gives whatever the parser makes
 * of the output. Errors are compared in full, so a change of wording fails here.
 */
#include "platform/free_space_probe.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelmora::platform {
namespace {

TEST(ParseFreeSpaceOutput, Numbers) {
  EXPECT_EQ(parse_free_space_output("524288000\r\n").value(), 524288000u);
  EXPECT_EQ(parse_free_space_output("  +42 ").value(), 42u);
  EXPECT_EQ(parse_free_space_output("0").value(), 0u);
  EXPECT_EQ(parse_free_space_output("18446744073709551615").value(), UINT64_MAX);
  // More digits than UINT64_MAX has, yet the value is 1: overflow is judged by value, not by
  // length.
  EXPECT_EQ(parse_free_space_output("000000000000000000000000001").value(), 1u);
}

TEST(ParseFreeSpaceOutput, Failures) {
  const std::string phrase = "Falha ao interpretar espaco livre em disco: ";
  const std::string empty = phrase + "cannot parse integer from empty string";
  const std::string invalid = phrase + "invalid digit found in string";
  const std::string large = phrase + "number too large to fit in target type";
  // White space alone counts as empty because it is trimmed before parsing, while a lone sign is
  // an invalid digit.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", empty},       {" \r\n", empty},      {"+", invalid},    {"-5", invalid},       {"1 2", invalid},
      {"12a", invalid},  {"++1", invalid},      {"1.5", invalid},  {"\xFF" "1", invalid},
      {"18446744073709551616", large},          {"99999999999999999999999", large},
  };
  for (const auto& [output, error] : cases) EXPECT_EQ(parse_free_space_output(output).error(), error) << output;
}

TEST(FreeSpaceFromQuery, FailedQueryCarriesNoDetail) {
  // The printed 123 would parse, but exit code 1 wins and the number is dropped.
  EXPECT_EQ(free_space_from_query(ExitStatus::exited(1), "123").error(), "Falha ao consultar espaco livre em disco.");
  EXPECT_EQ(free_space_from_query(ExitStatus::exited(0xC0000005), "").error(),
            "Falha ao consultar espaco livre em disco.");
  EXPECT_EQ(free_space_from_query(ExitStatus::exited(0), "123\r\n").value(), 123u);
  EXPECT_EQ(free_space_from_query(ExitStatus::exited(0), "").error(),
            "Falha ao interpretar espaco livre em disco: cannot parse integer from empty string");
}

}  // namespace
}  // namespace kelmora::platform
