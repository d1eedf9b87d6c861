// The millisecond clock the frame loop measures its ticks with, and the local date and time
// the player reads from it.
#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kest {

// A local date and time as a calendar shows it (no time zone).
struct TCalendarTime {
  int32_t year = 0, month = 0, day = 0;  // 1 .. 9999, 1 .. 12, 1 .. 31
  int32_t week = 0;                      // 1 = Sunday .. 7 = Saturday
  int32_t hour = 0, minute = 0, second = 0, millisecond = 0;
  bool operator==(const TCalendarTime&) const = default;
};

// "YYYY-MM-DDTHH:MM:SS" (years 0001 to 9999), the day of the week worked out; none for text
// of another form or an impossible date or time.
std::optional<TCalendarTime> ParseCalendarTime(std::string_view text);
// "YYYY-MM-DDTHH:MM:SS".
std::string FormatCalendarTime(const TCalendarTime& t);
// The moment `ms` milliseconds (0 or more) after `start`; past the year 9999 it stays at
// the last millisecond of that year.
TCalendarTime CalendarTimeAfter(const TCalendarTime& start, uint64_t ms);

// Where the date and time of a headless run start unless the command line says otherwise:
// a fixed moment, so that runs repeat exactly.
inline constexpr const char* kHeadlessStartTime = "2004-04-01T10:00:00";

class TClock {
 public:
  virtual ~TClock() = default;
  // Milliseconds since an arbitrary start; wraps like a 32-bit tick counter.
  virtual uint32_t NowMs() = 0;
  // Waits the given milliseconds.
  virtual void WaitMs(uint32_t ms) = 0;
  // Fast-forward: `ms` of play pass without waiting. A real clock does not wait at all; a
  // virtual clock moves on by exactly `ms` at once, paced or not.
  virtual void Hurry(uint32_t ms) { (void)ms; }
  // The local date and time now.
  virtual TCalendarTime LocalTime() = 0;
  // From now on the date and time start at `start` and go on with this clock.
  virtual void StartTimeAt(const TCalendarTime& start) = 0;
};

// The machine's monotonic clock; the date and time are the machine's unless a start was set.
class TSteadyClock : public TClock {
 public:
  uint32_t NowMs() override;
  void WaitMs(uint32_t ms) override;
  TCalendarTime LocalTime() override;
  void StartTimeAt(const TCalendarTime& start) override;

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::optional<TCalendarTime> fixedStart_;
  std::chrono::steady_clock::time_point fixedAt_;
};

// A clock that moves only when waited on, by exactly the time waited, so runs repeat
// exactly. When paced, each wait also passes in real time (a run without an end then does
// not spin the processor). Its date and time start at kHeadlessStartTime (or the start set)
// and advance with it.
class TVirtualClock : public TClock {
 public:
  explicit TVirtualClock(bool paced = false);
  uint32_t NowMs() override { return now_; }
  void WaitMs(uint32_t ms) override;
  void Hurry(uint32_t ms) override { Advance(ms); }
  void Advance(uint32_t ms) {
    now_ += ms;
    elapsed_ += ms;
  }
  TCalendarTime LocalTime() override { return CalendarTimeAfter(dateStart_, elapsed_); }
  void StartTimeAt(const TCalendarTime& start) override {
    dateStart_ = start;
    elapsed_ = 0;
  }

 private:
  uint32_t now_ = 0;
  uint64_t elapsed_ = 0;  // milliseconds since the date start, never wrapping
  TCalendarTime dateStart_;
  bool paced_;
};

}  // namespace kest
