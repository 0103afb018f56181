#ifndef QLANE_UNCHANGED_STATUS_H_
#define QLANE_UNCHANGED_STATUS_H_

#include <string_view>

#include "error.h"

// The exit status by which a module's scripts say that there was nothing to
// do ("already running", "already stopped"), read from the
// "unchanged-exit-status" key of its settings (or its application's).
struct UnchangedStatusOrError {
  // 0 when the module declares none: every success is then a change.
  int status = 0;
  // "bad unchanged-exit-status \"TEXT\"" when the text cannot be read;
  // `status` is then 0 and none of the module's scripts may run.
  Error error;
};

// Reads the key's text: a whole number from 1 to 255 in decimal digits
// alone, without a sign, blanks or a leading zero (which some readers would
// take for octal). Touches nothing but the text.
UnchangedStatusOrError parseUnchangedStatus(std::string_view text);

#endif  // QLANE_UNCHANGED_STATUS_H_
