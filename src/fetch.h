#ifndef QLANE_FETCH_H_
#define QLANE_FETCH_H_

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

#include "error.h"

class Supervisor;

// The time limit of one URL check, the whole exchange and body included.
inline constexpr std::chrono::milliseconds defaultFetchTimeout{10000};

struct FetchResult {
  long status = 0;
  // The body, or as much of its start as was kept.
  std::string body;
  Error error;
  // True once a request went out to the network (whatever its answer): a
  // URL that cannot be used, or a missing HTTP library, leaves it false.
  bool sent = false;
};

using FetchDone = std::function<void(FetchResult)>;

// GETs `url` within `limit`, following redirects, and reads the whole body
// of the final answer, whatever its size: as received, with chunked transfer
// coding and a gzip content coding undone; any other content coding is left
// as it is. Only the first `keptBytes` bytes of the body are kept (all a
// comparison needs); the rest is read and dropped, so that memory stays
// bounded. Hands over the final status code, the kept start of the body and
// no error on success. When the request fails before an answer's headers are
// complete, the error reads "Get " + the quoted URL + ": " + the cause (or
// "parse ..." for a URL that cannot be parsed), the status is 0 and the body
// empty. When reading the body fails, the error is the cause alone (for
// example "context deadline exceeded" or "gzip: invalid compressed data"),
// the status is the answer's and the body empty. Running out of memory fails
// the same way and never ends the tool.
// The request goes out through `set` (see supervisor.h), whose transfers
// share one pool of connections, and an interruption ends it at once with
// the error `Get "URL": interrupted`; nothing is sent once one has been
// counted. `done` gets the result once the exchange has ended, from a
// later step of the set or, for a URL that is refused before any request,
// at once.
void fetchInSet(Supervisor& set, const std::string& url, std::chrono::milliseconds limit,
                size_t keptBytes, FetchDone done);

// The error that fetchInSet(set, url, ...) would end with before it sends
// anything (a URL that cannot be used, the HTTP library missing, an
// interruption), in the same words, or nothing when the request would go out. Sends nothing.
Error requestProblem(const std::string& url);

#endif  // QLANE_FETCH_H_
