#include "check_jobs.h"

#include "quote.h"

namespace {

constexpr size_t kMostJobs = 1024;

}  // namespace

CheckJobsOrError parseCheckJobs(const std::optional<std::string>& value) {
  if (!value || value->empty())
    return {1, std::nullopt};
  size_t jobs = 0;
  for (char c : *value) {
    // Past the limit is refused as soon as it is reached, so that a long
    // text of digits cannot overflow.
    if (c < '0' || c > '9' || (jobs = jobs * 10 + static_cast<size_t>(c - '0')) > kMostJobs)
      return {1, "bad " + std::string(kCheckJobsVariable) + " " + quote(*value)};
  }
  if (jobs == 0)
    return {1, "bad " + std::string(kCheckJobsVariable) + " " + quote(*value)};
  return {jobs, std::nullopt};
}
