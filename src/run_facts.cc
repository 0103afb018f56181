#include "run_facts.h"

size_t countFailed(const std::vector<actionResult>& results) {
  size_t failed = 0;
  for (const actionResult& result : results)
    failed += result.err.has_value();
  return failed;
}

void forEachShownLine(std::string_view output, const std::function<void(std::string_view)>& line) {
  size_t end = output.find_last_not_of("\r\n");
  if (end == std::string_view::npos)
    return;
  output = output.substr(0, end + 1);
  while (true) {
    size_t lineFeed = output.find('\n');
    std::string_view text = output.substr(0, lineFeed);
    size_t kept = text.find_last_not_of('\r');
    line(text.substr(0, kept == std::string_view::npos ? 0 : kept + 1));
    if (lineFeed == std::string_view::npos)
      break;
    output.remove_prefix(lineFeed + 1);
  }
}
