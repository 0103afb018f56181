#ifndef QLANE_TIMEOUT_H_
#define QLANE_TIMEOUT_H_

#include <chrono>
#include <string>
#include <string_view>

#include "error.h"

// The environment variable that gives the limit of the modules that set
// none, in the same form as the "timeout" setting.
inline constexpr char kTimeLimitVariable[] = "QLANE_TIMEOUT";

// The time limit of a module's scripts, read from the "timeout" key of its
// settings (or its application's). Zero means no limit.
struct TimeLimitOrError {
  std::chrono::seconds length{0};
  // "bad timeout \"TEXT\"" when the text cannot be read; `length` is then 0
  // and no script may run under it.
  Error error;
};

// Reads a time limit: one or more parts, each a whole number followed by
// "h", "m" or "s", summed ("90s", "5m", "1h30m"), or a bare whole number of
// seconds ("90"). "0" (or any parts that add up to nothing) means no limit.
// Signs, fractions, blanks, other units, an empty text and totals beyond
// 68 years (2^31 - 1 seconds) are refused.
TimeLimitOrError parseTimeout(std::string_view text);

// The limit as the messages show it, whatever form it was written in: hours,
// minutes and seconds from the largest unit that is not zero, down to the
// seconds ("1h30m0s", "5m0s", "45s").
std::string formatTimeLimit(std::chrono::seconds length);

#endif  // QLANE_TIMEOUT_H_
