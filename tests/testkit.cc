#include "testkit.h"

// What the test kit does the same way on every system; the files beside it
// hold the rest.

RunResult Sandbox::run(const std::vector<std::string>& args, const RunOptions& options) const {
  std::vector<std::string> argv = {binary()};
  argv.insert(argv.end(), args.begin(), args.end());
  RunOptions withFolder = options;
  if (withFolder.workingFolder.empty())
    withFolder.workingFolder = path();
  return runProgram(argv, withFolder);
}

Output outputIn(OutputStore& store, std::string_view text, size_t piece) {
  Output output(store);
  for (size_t at = 0; at < text.size(); at += piece)
    output.append(text.substr(at, piece));
  return output;
}
