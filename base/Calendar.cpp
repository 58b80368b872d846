// SPDX-License-Identifier: MIT
#include "base/Calendar.h"

#include <algorithm>
#include <cstdio>

namespace quarvel {

namespace {

// Works on dates by integer arithmetic and asks the system only to break a count of seconds into
// UTC fields. ParseIsoDate collects the fields and leaves impossible days to Date::IsValid, which
// rests on DaysInMonth and this leap year rule; FormatUtc gets its fields through UtcTime.
bool IsLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

}  // namespace

// The month is tested before DaysInMonth is called, which uses it as an array index unchecked.
bool Date::IsValid() const { return month >= 1 && month <= 12 && day >= 1 && day <= DaysInMonth(year, month); }

std::optional<Date> ParseIsoDate(std::string_view text) {
  const auto digits = [&](size_t at, size_t n) -> std::optional<int> {
    if (text.size() < at + n) return std::nullopt;
    int v = 0;
    for (size_t i = at; i < at + n; ++i) {
      if (text[i] < '0' || text[i] > '9') return std::nullopt;
      v = v * 10 + (text[i] - '0');
    }
    return v;
  };
  const std::optional<int> year = digits(0, 4);
  if (!year || (text.size() > 4 && text[4] != '-' && text[4] != 'T')) return std::nullopt;
  Date date{*year, 1, 1};
  if (text.size() > 4 && text[4] == '-') {
    const std::optional<int> month = digits(5, 2);
    if (!month) return std::nullopt;
    date.month = *month;
    if (text.size() > 7 && text[7] == '-') {
      const std::optional<int> day = digits(8, 2);
      if (!day) return std::nullopt;
      date.day = *day;
    }
  }
  if (!date.IsValid()) return std::nullopt;
  return date;
}

int DaysInMonth(int y, int m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeapYear(y) ? 29 : kDays[m - 1];
}

int64_t DaysFromCivil(int y, int m, int d) {
  // Years are counted from March, so a leap day ends its year. For 1970-01-01, y becomes 1969, era
  // 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 - 719468 is 0.
  y -= m <= 2;
  // Rounds down for negative years too, keeping yoe within 0 .. 399: y = -1 gives era -1 and yoe
  // 399.
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return static_cast<int64_t>(era) * 146097 + doe - 719468;
}

bool UtcTime(int64_t seconds, std::tm& out) {
  const std::time_t t = static_cast<std::time_t>(seconds);
#ifdef _WIN32
  return gmtime_s(&out, &t) == 0;
#else
  return gmtime_r(&t, &out) != nullptr;
#endif
}

std::string FormatUtc(int64_t seconds) {
  std::tm tm{};
  if (!UtcTime(seconds, tm)) tm = std::tm{};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", std::clamp(tm.tm_year + 1900, 0, 9999),
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return text;
}

}  // namespace quarvel
