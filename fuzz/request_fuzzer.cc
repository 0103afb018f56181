// Turns an arbitrary list of positional words into a request.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "argument_words.h"
#include "request.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string> words = argumentWords(data, size);
  const RequestOrError parsed = parseRequest(words);
  if (parsed.error) {
    if (parsed.error->empty())
      std::abort();
    return 0;
  }
  // An accepted request names a valid action, and "run" always has its
  // script word.
  const cliRequest& request = parsed.request;
  if (!validAction(request.action) || (request.action == "run" && words.size() < 3))
    std::abort();
  return 0;
}
