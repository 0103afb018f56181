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

// GETs `url` within `limit`, following redirects, and reads the whole body.
FetchResult fetch(const std::string& url, std::chrono::milliseconds limit);

#endif  // QLANE_FETCH_H_
