// SPDX-License-Identifier: MIT
#pragma once
// Calendar dates and times in UTC, with no time zone or locale of the
// system involved: a book's header date, a publication's date and the dates
// of its members.

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace quarvel {

// A calendar date.
struct Date {
  int year = 0, month = 0, day = 0;
  // A real day of the proleptic Gregorian calendar.
  bool IsValid() const;
  bool operator==(const Date&) const = default;
};

// The date an ISO 8601 text begins with: "2009", "2009-05", "2009-05-17",
// "2009-05-17T10:00:00Z" (a missing month or day is the first); nullopt
// for anything else or a day that does not exist.
std::optional<Date> ParseIsoDate(std::string_view text);

// Days in month `m` (1 .. 12) of year `y`, leap years counted.
int DaysInMonth(int y, int m);

// Days from 1970-01-01 to the given date of the proleptic Gregorian calendar;
// negative before.
int64_t DaysFromCivil(int y, int m, int d);

// The calendar time in UTC `seconds` after 1970; false when the system cannot
// tell it.
bool UtcTime(int64_t seconds, std::tm& out);

// `seconds` after 1970 as CCYY-MM-DDThh:mm:ssZ, the year clamped to 0 ..
// 9999; a time the system cannot tell gives 1900-01-00T00:00:00Z.
std::string FormatUtc(int64_t seconds);

}  // namespace quarvel
