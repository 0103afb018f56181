/*
 * Reads time limits into whole seconds and writes them back in one uniform form. The parser goes
 * through the text once, adding up number and unit pairs, and stops at the first thing it cannot
 * read.
 */
#include "timeout.h"

#include <cstdint>

#include "quote.h"

namespace {

constexpr uint64_t kLongestLimit = 2147483647;

TimeLimitOrError refused(std::string_view text) {
  return {std::chrono::seconds(0), "bad timeout " + quote(text)};
}

// Compares with the ASCII digits only, so the locale has no say and digits of other scripts are
// refused.
bool isDigit(char c) { return c >= '0' && c <= '9'; }

uint64_t secondsPer(char unit) {
  switch (unit) {
    case 'h':
      return 3600;
    case 'm':
      return 60;
    case 's':
      return 1;
    // Zero marks an unknown unit.
    default:
      return 0;
  }
}

}  // namespace

TimeLimitOrError parseTimeout(std::string_view text) {
  uint64_t total = 0;
  size_t at = 0;
  while (at < text.size()) {
    uint64_t number = 0;
    const size_t digitsStart = at;
    // Digits beyond the longest limit would only overflow the count.
    for (; at < text.size() && isDigit(text[at]); ++at) {
      number = number * 10 + static_cast<uint64_t>(text[at] - '0');
      if (number > kLongestLimit)
        return refused(text);
    }
    if (at == digitsStart)
      return refused(text);
    // A bare number is the whole value, never one part among others.
    if (at == text.size()) {
      // In "1m30" the last number starts at 2, not 0, so the text is refused.
      if (digitsStart != 0)
        return refused(text);
      total = number;
      break;
    }
    const uint64_t unit = secondsPer(text[at++]);
    if (unit == 0)
      return refused(text);
    // Cannot overflow: both operands are within the limit checks, and 2147483647 hours is about
    // 7.7e12 seconds.
    total += number * unit;
    if (total > kLongestLimit)
      return refused(text);
  }
  if (text.empty())
    return refused(text);
  return {std::chrono::seconds(static_cast<int64_t>(total)), std::nullopt};
}

std::string formatTimeLimit(std::chrono::seconds length) {
  const int64_t total = length.count();
  const int64_t hours = total / 3600;
  const int64_t minutes = total / 60 % 60;
  std::string text;
  if (hours != 0)
    text += std::to_string(hours) + "h";
  // Zero minutes are kept after hours: 7205 gives "2h0m5s".
  if (hours != 0 || minutes != 0)
    text += std::to_string(minutes) + "m";
  return text + std::to_string(total % 60) + "s";
}
