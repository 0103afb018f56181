#ifndef QLANE_CHECK_JOBS_H_
#define QLANE_CHECK_JOBS_H_

#include <cstddef>
#include <optional>
#include <string>

#include "error.h"

// The variable that lets checks run side by side.
inline constexpr char kCheckJobsVariable[] = "QLANE_CHECK_JOBS";

// The most checks that run at once.
struct CheckJobsOrError {
  size_t jobs = 1;
  // "bad QLANE_CHECK_JOBS \"TEXT\"" for a value that is not a whole number
  // from 1 to 1024; `jobs` is then 1 and nothing may run.
  Error error;
};

// Reads the variable's value: unset or empty means 1; otherwise decimal
// digits alone, from 1 to 1024. Touches nothing but the text.
CheckJobsOrError parseCheckJobs(const std::optional<std::string>& value);

#endif  // QLANE_CHECK_JOBS_H_
