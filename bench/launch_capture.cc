// Runs one script through its runner the way a module action does and
// prints how many bytes it captured, so that the cost of capturing can be
// timed apart from drawing the report.
//
// Usage: launch_capture SCRIPT TEMPLATE   (e.g. launch_capture big.sh "sh %v")

#include <cstdio>

#include "script.h"
#include "supervisor.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: launch_capture SCRIPT TEMPLATE\n");
    return 2;
  }
  Script script{"bench", argv[1], {"Bench", "", argv[2]}};
  Supervisor set;
  Outcome outcome = set.await<Outcome>(
      [&](OutcomeFinished finished) { script.Start({&set, nullptr}, {}, finished); });
  std::printf("%zu\n", outcome.output.size());
  if (outcome.error) {
    std::fprintf(stderr, "%s\n", outcome.error->c_str());
    return 1;
  }
  return 0;
}
