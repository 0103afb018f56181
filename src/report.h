#ifndef QLANE_REPORT_H_
#define QLANE_REPORT_H_

#include <string>
#include <vector>

#include "error.h"

// The request path of the run handler: parses the positional words, reads
// the configuration tree, resolves the targets, runs the action on each and
// draws the tree report with its summary.
Error runRequest(const std::vector<std::string>& args);

#endif  // QLANE_REPORT_H_
