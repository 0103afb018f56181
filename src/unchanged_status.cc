#include "unchanged_status.h"

#include <string>

#include "quote.h"

namespace {

constexpr int kHighestStatus = 255;

}  // namespace

UnchangedStatusOrError parseUnchangedStatus(std::string_view text) {
  int status = 0;
  for (char c : text) {
    // Past the highest status is refused at once, so that a long text of
    // digits cannot overflow.
    if (c < '0' || c > '9' || (status = status * 10 + (c - '0')) > kHighestStatus)
      return {0, "bad unchanged-exit-status " + quote(text)};
  }
  if (status == 0 || text.front() == '0')
    return {0, "bad unchanged-exit-status " + quote(text)};
  return {status, std::nullopt};
}
