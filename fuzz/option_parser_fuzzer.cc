// Parses an arbitrary argument vector with the tool's own options.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "argument_words.h"
#include "option_parser.h"
#include "options.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string> words = argumentWords(data, size);
  RootValues values;
  const std::vector<BoolOption> options = rootOptions(values);

  const ParsedWords parsed = parseOptions(words, options);
  if (parsed.error && parsed.error->empty())
    std::abort();
  // The positional words are some of the words, in their order.
  size_t next = 0;
  for (const std::string& positional : parsed.positionals) {
    while (next < words.size() && words[next] != positional)
      ++next;
    if (next == words.size())
      std::abort();
    ++next;
  }
  return 0;
}
