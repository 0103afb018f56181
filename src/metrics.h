#ifndef QLANE_METRICS_H_
#define QLANE_METRICS_H_

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "report.h"

// The metrics file: what one run of a request did, in Prometheus's text
// format (version 0.0.4), for a node exporter's textfile collector to serve.
// It is drawn from the same facts as the result record and leaves the
// console report as it is.

// The environment variable that names the metrics file. Unset or empty means
// no metrics file.
inline constexpr char kMetricsFileVariable[] = "QLANE_METRICS_FILE";

// The metrics of `run`, which ended at `finished`, each family with its
// "# HELP" and "# TYPE" lines, every line ending with a line feed:
// - qlane_run_exit_status, qlane_run_actions, qlane_run_failed_actions and
//   qlane_run_last_end_timestamp_seconds, one series each, labelled with
//   the request: `application` and `action` as given, defaults filled in,
//   then `module` when the request names one and `script` for "run". When
//   the words did not parse, `words` (the positional words) stand in for
//   them: the first for the application, the second for the action.
// - qlane_action_success (1 or 0) and qlane_action_duration_seconds, one
//   series per target in run order, labelled with the configured
//   `application` and `module` names, the `action`, `script` for "run" and
//   the folders' own names (`application_folder`, `module_folder`), which
//   keep two modules of the same name apart. These two families are left
//   out when the run ended before any target.
// Label values are escaped as the format asks (backslash, double quote, line
// feed), and each byte that is not part of valid UTF-8 becomes U+FFFD.
std::string metricsText(const RequestRun& run, const std::vector<std::string>& words,
                        std::chrono::system_clock::time_point finished);

// Writes `text` to `path`, readable by everyone and writable by the owner,
// whole or not at all (see replaceFile): a new file in the same folder that
// then replaces `path` in one step. The error is replaceFile's.
Error writeMetricsFile(const std::string& path, std::string_view text);

#endif  // QLANE_METRICS_H_
