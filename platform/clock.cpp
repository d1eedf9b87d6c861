/*
 * Converts calendar times to and from their ISO-style text, moves a calendar time on by a count of
 * milliseconds within years 1 to 9999, and implements the steady and virtual clocks.
 * ParseCalendarTime and CalendarTimeAfter both finish in FromDays, which fills every field, the
 * weekday included, from a day and a millisecond of that day. The steady clock counts from its own
 * construction and reports the machine's local time until StartTimeAt fixes a start; from then on
 * the date runs from that start by steady time.
 */
#include "platform/clock.h"

#include <cstdio>
#include <ctime>
#include <thread>

namespace kest {

namespace {

using std::chrono::days;
using std::chrono::sys_days;

TCalendarTime FromDays(sys_days d, int64_t msOfDay) {
  const std::chrono::year_month_day ymd{d};
  TCalendarTime t;
  t.year = int32_t(ymd.year());
  t.month = int32_t(unsigned(ymd.month()));
  t.day = int32_t(unsigned(ymd.day()));
  // c_encoding counts Sunday as 0, so adding 1 gives the 1 = Sunday .. 7 = Saturday range of
  // TCalendarTime.
  t.week = int32_t(std::chrono::weekday{d}.c_encoding()) + 1;
  // msOfDay must lie in 0 .. 86,399,999; for example, 36,000,000 splits into 10:00:00.000.
  t.hour = int32_t(msOfDay / 3600000);
  t.minute = int32_t(msOfDay / 60000 % 60);
  t.second = int32_t(msOfDay / 1000 % 60);
  t.millisecond = int32_t(msOfDay % 1000);
  return t;
}

// Reads exactly n decimal digits from `at`, with no sign allowed; the caller has already checked
// the text's length, so every index is inside it.
bool Digits(std::string_view s, size_t at, size_t n, int32_t& out) {
  out = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

}  // namespace

std::optional<TCalendarTime> ParseCalendarTime(std::string_view s) {
  // YYYY-MM-DDTHH:MM:SS
  if (s.size() != 19 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':')
    return std::nullopt;
  int32_t y, mo, d, h, mi, se;
  if (!Digits(s, 0, 4, y) || !Digits(s, 5, 2, mo) || !Digits(s, 8, 2, d) || !Digits(s, 11, 2, h) ||
      !Digits(s, 14, 2, mi) || !Digits(s, 17, 2, se))
    return std::nullopt;
  const std::chrono::year_month_day ymd{std::chrono::year(y), std::chrono::month(unsigned(mo)),
                                        std::chrono::day(unsigned(d))};
  // Four digits cap the year at 9999. A year of 0, a day such as February 30 and an hour of 24 are
  // refused.
  if (y < 1 || !ymd.ok() || h > 23 || mi > 59 || se > 59) return std::nullopt;
  return FromDays(sys_days(ymd), ((int64_t(h) * 60 + mi) * 60 + se) * 1000);
}

std::string FormatCalendarTime(const TCalendarTime& t) {
  char b[32];
  std::snprintf(b, sizeof b, "%04d-%02d-%02dT%02d:%02d:%02d", int(t.year), int(t.month), int(t.day), int(t.hour),
                int(t.minute), int(t.second));
  return b;
}

TCalendarTime CalendarTimeAfter(const TCalendarTime& start, uint64_t ms) {
  const std::chrono::year_month_day ymd{std::chrono::year(start.year), std::chrono::month(unsigned(start.month)),
                                        std::chrono::day(unsigned(start.day))};
  constexpr int64_t kDayMs = 86400000;
  const int64_t startMs =
      ((int64_t(start.hour) * 60 + start.minute) * 60 + start.second) * 1000 + start.millisecond;
  // A start that is not a real date, or whose time of day is out of range, comes back unchanged.
  if (!ymd.ok() || startMs < 0 || startMs >= kDayMs) return start;
  const sys_days first = sys_days(ymd);
  const sys_days last = sys_days(std::chrono::year(9999) / std::chrono::December / 31);
  if (first > last) return start;
  // Beyond the last day the calendar ends: its last millisecond stays.
  const uint64_t room = uint64_t((last - first).count()) * kDayMs + uint64_t(kDayMs - 1 - startMs);
  if (ms > room) ms = room;
  const uint64_t total = uint64_t(startMs) + ms;
  // From 2004-04-01T10:00:00 (startMs 36,000,000) plus 50,400,000 ms, the total is 86,400,000: one
  // whole day on, at 2004-04-02T00:00:00.
  return FromDays(first + days(int64_t(total / kDayMs)), int64_t(total % kDayMs));
}

uint32_t TSteadyClock::NowMs() {
  const auto d = std::chrono::steady_clock::now() - start_;
  // The cast keeps the low 32 bits, so the count wraps to 0 after about 49.7 days.
  return uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

void TSteadyClock::WaitMs(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

TCalendarTime TSteadyClock::LocalTime() {
  if (fixedStart_) {
    const auto d = std::chrono::steady_clock::now() - fixedAt_;
    return CalendarTimeAfter(*fixedStart_, uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()));
  }
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  std::tm tm{};
  const time_t s = ts.tv_sec;
  localtime_r(&s, &tm);
  TCalendarTime t;
  t.year = tm.tm_year + 1900;
  t.month = tm.tm_mon + 1;
  t.day = tm.tm_mday;
  t.week = tm.tm_wday + 1;
  t.hour = tm.tm_hour;
  t.minute = tm.tm_min;
  t.second = tm.tm_sec > 59 ? 59 : tm.tm_sec;  // a leap second reads as the one before
  t.millisecond = int32_t(ts.tv_nsec / 1000000);
  return t;
}

void TSteadyClock::StartTimeAt(const TCalendarTime& start) {
  fixedStart_ = start;
  fixedAt_ = std::chrono::steady_clock::now();
}

TVirtualClock::TVirtualClock(bool paced) : dateStart_(*ParseCalendarTime(kHeadlessStartTime)), paced_(paced) {}

void TVirtualClock::WaitMs(uint32_t ms) {
  // Paced or not, the virtual time moves by exactly ms; the sleep only keeps a paced run from
  // spinning.
  if (paced_) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  Advance(ms);
}

}  // namespace kest
