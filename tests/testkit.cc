/*
 * Runs the sandbox's tool by its full path, feeds text to an output store in pieces, and filters
 * lines by prefix.
 */
#include "testkit.h"

// What the test kit does the same way on every system; the files beside it
// hold the rest.

RunResult Sandbox::run(const std::vector<std::string>& args, const RunOptions& options) const {
  std::vector<std::string> argv = {binary()};
  argv.insert(argv.end(), args.begin(), args.end());
  // A copy, so the caller's options stay as they are when the sandbox folder is filled in.
  RunOptions withFolder = options;
  if (withFolder.workingFolder.empty())
    withFolder.workingFolder = path();
  return runProgram(argv, withFolder);
}

Output outputIn(OutputStore& store, std::string_view text, size_t piece) {
  Output output(store);
  // `piece` must not be 0, or the loop never advances; 10 bytes in pieces of 4 arrive as 4, 4 and
  // 2.
  for (size_t at = 0; at < text.size(); at += piece)
    output.append(text.substr(at, piece));
  return output;
}

std::string linesStartingWith(const std::string& text, const std::string& prefix) {
  std::string lines;
  for (size_t start = 0; start < text.size();) {
    const size_t lineFeed = text.find('\n', start);
    // A last line without a line feed runs to the end of the text.
    const size_t end = lineFeed == std::string::npos ? text.size() : lineFeed + 1;
    if (text.compare(start, prefix.size(), prefix) == 0)
      lines.append(text, start, end - start);
    start = end;
  }
  return lines;
}
