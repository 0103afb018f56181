#ifndef QLANE_FETCH_H_
#define QLANE_FETCH_H_

#include <chrono>
#include <string>

#include "error.h"

// The time limit of one URL check, the whole exchange and body included.
inline constexpr std::chrono::milliseconds defaultFetchTimeout{10000};

struct FetchResult {
  long status = 0;
  std::string body;
  Error error;
};

// GETs `url` within `limit`, following redirects, and reads the whole body
// of the final answer: as received, with chunked transfer coding and a gzip
// content coding undone; any other content coding is left as it is.
// Returns the final status code, the body and no error on success. When the
// request fails before an answer's headers are complete, the error reads
// "Get " + the quoted URL + ": " + the cause (or "parse ..." for a URL that
// cannot be parsed), the status is 0 and the body empty. When reading the
// body fails, the error is the cause alone (for example "context deadline
// exceeded" or "body is too large: over 64 MiB"), the status is the
// answer's and the body empty. Running out of memory fails the same way and
// never ends the tool.
FetchResult fetch(const std::string& url, std::chrono::milliseconds limit);

#endif  // QLANE_FETCH_H_
