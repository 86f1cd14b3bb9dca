/*
 * Converts between seconds since 1970 and fixed-width UTC texts. Both parsers check the length and
 * separators first, then read digits at fixed positions, then let the chrono calendar refuse dates
 * that do not exist, and only then count days. The order matters: read_number does not check
 * bounds, and sys_days would roll 30 February over into March.
 */
#include "core/utc_time.h"

#include <charconv>
#include <chrono>

namespace kelmora {
namespace {

using namespace std::chrono;

constexpr std::uint64_t kSecondsPerDay = 86400;
constexpr std::uint64_t kLastSecond = 253402300799;  // 9999-12-31T23:59:59Z

void append_number(std::string& out, unsigned value, int width) {
  // Enough for the values passed in, of which a year up to 9999 is the longest.
  char digits[8];
  auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
  (void)error;
  // Pads on the left: 7 with width 2 becomes "07".
  for (int pad = width - static_cast<int>(end - digits); pad > 0; --pad) out.push_back('0');
  out.append(digits, end);
}

// The caller must have made sure that `at` + `width` lies within the text.
bool read_number(std::string_view text, std::size_t at, std::size_t width, unsigned& out) {
  const char* first = text.data() + at;
  // from_chars alone would read "1x" as 1 and report success, so each character is checked first.
  for (std::size_t i = 0; i < width; ++i)
    if (first[i] < '0' || first[i] > '9') return false;
  return std::from_chars(first, first + width, out).ec == std::errc();
}

}  // namespace

std::string utc_time_text(std::uint64_t unix_seconds) {
  // Later times all read as the last second of 9999, which keeps the year at four digits and the
  // day count within an int.
  if (unix_seconds > kLastSecond) unix_seconds = kLastSecond;
  const sys_days day{days{static_cast<int>(unix_seconds / kSecondsPerDay)}};
  const year_month_day date{day};
  const unsigned in_day = static_cast<unsigned>(unix_seconds % kSecondsPerDay);
  std::string out;
  append_number(out, static_cast<unsigned>(static_cast<int>(date.year())), 4);
  out.push_back('-');
  append_number(out, static_cast<unsigned>(date.month()), 2);
  out.push_back('-');
  append_number(out, static_cast<unsigned>(date.day()), 2);
  out.push_back('T');
  append_number(out, in_day / 3600, 2);
  out.push_back(':');
  // Minutes since midnight, less the full hours: 31777 / 60 is 529, and 529 % 60 is 49, for
  // 08:49:37.
  append_number(out, in_day / 60 % 60, 2);
  out.push_back(':');
  append_number(out, in_day % 60, 2);
  out.push_back('Z');
  return out;
}

std::optional<std::uint64_t> unix_seconds_from_utc_text(std::string_view text) {
  // YYYY-MM-DDTHH:MM:SSZ
  if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':' || text[19] != 'Z')
    return std::nullopt;
  unsigned y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  if (!read_number(text, 0, 4, y) || !read_number(text, 5, 2, mo) || !read_number(text, 8, 2, d) ||
      !read_number(text, 11, 2, h) || !read_number(text, 14, 2, mi) || !read_number(text, 17, 2, s))
    return std::nullopt;
  const year_month_day date{year{static_cast<int>(y)}, month{mo}, day{d}};
  // A year before 1970 would give a negative day count, which the unsigned cast below would wrap.
  if (y < 1970 || !date.ok() || h > 23 || mi > 59 || s > 59) return std::nullopt;
  const auto days_since_epoch = static_cast<std::uint64_t>(sys_days{date}.time_since_epoch().count());
  return days_since_epoch * kSecondsPerDay + h * 3600ULL + mi * 60ULL + s;
}

std::optional<std::uint64_t> unix_seconds_from_http_date(std::string_view text) {
  // "Sun, 06 Nov 1994 08:49:37 GMT"
  constexpr std::string_view kDays[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};  // from 1970-01-01
  constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  if (text.size() != 29 || text.substr(3, 2) != ", " || text[7] != ' ' || text[11] != ' ' || text[16] != ' ' ||
      text[19] != ':' || text[22] != ':' || text.substr(25) != " GMT")
    return std::nullopt;
  unsigned d = 0, y = 0, h = 0, mi = 0, s = 0;
  if (!read_number(text, 5, 2, d) || !read_number(text, 12, 4, y) || !read_number(text, 17, 2, h) ||
      !read_number(text, 20, 2, mi) || !read_number(text, 23, 2, s))
    return std::nullopt;
  // Counts from 0, hence the + 1 below; 12 means that no name matched, letter case included.
  unsigned mo = 0;
  while (mo < 12 && kMonths[mo] != text.substr(8, 3)) ++mo;
  if (mo == 12) return std::nullopt;
  const year_month_day date{year{static_cast<int>(y)}, month{mo + 1}, day{d}};
  // Second 60, a leap second, is let through and counts as the first second of the next minute.
  if (y < 1970 || !date.ok() || h > 23 || mi > 59 || s > 60) return std::nullopt;
  const auto days_since_epoch = static_cast<std::uint64_t>(sys_days{date}.time_since_epoch().count());
  // The weekday must fit the date: 1994-11-06 is day 9075, and 9075 % 7 is 3, "Sun".
  if (kDays[days_since_epoch % 7] != text.substr(0, 3)) return std::nullopt;
  return days_since_epoch * kSecondsPerDay + h * 3600ULL + mi * 60ULL + s;
}

}  // namespace kelmora
