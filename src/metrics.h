#ifndef QLANE_METRICS_H_
#define QLANE_METRICS_H_

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "run_facts.h"

// The metrics file: what one run of a request did, in Prometheus's text
// format (version 0.0.4), for a node exporter's textfile collector to serve.
// It is drawn from the same facts as the result record and leaves the
// console report as it is.

// The environment variable that names the metrics file. Unset or empty means
// no metrics file.
inline constexpr char kMetricsFileVariable[] = "QLANE_METRICS_FILE";

// The metrics of `run`, which ended at `finished`, each family with its
// "# HELP" and "# TYPE" lines, every line ending with a line feed:
// - qlane_build_info{version} 1.
// - qlane_run_exit_status, qlane_run_actions, qlane_run_failed_actions,
//   qlane_run_ended_early (1 when the run acted on fewer targets than it
//   named) and qlane_run_last_end_timestamp_seconds, one series each,
//   labelled with the request: `application` and `action` as given, defaults
//   filled in, then `module` when the request names one, `script` for "run"
//   and `application_folder` once the named application was found. When
//   the words did not parse, `words` (the positional words) stand in for
//   them: the first for the application, the second for the action.
// - For every target the run named, in run order, labelled with the
//   configured `application` and `module` names, the `action`, `script` for
//   "run" and the folders' own names (`application_folder`,
//   `module_folder`), which keep two modules of the same name apart:
//   qlane_action_success (1 or 0; 0 for a target not reached),
//   qlane_action_duration_seconds (NaN for a target not reached),
//   qlane_action_failure_info (1, with a `reason` from failureReason or
//   "not_reached", for the targets that failed or were not reached) and
//   qlane_action_last_success_timestamp_seconds: `finished` for a target
//   that succeeded, otherwise its value in `previous` (the file written
//   last, or empty), left out when it has none. Families without a sample
//   are left out.
// Label values are escaped as the format asks (backslash, double quote, line
// feed); each byte that is not part of valid UTF-8 becomes U+FFFD in a
// configured name, and \xNN in a folder's name, whose backslashes are
// doubled, so that no two folders share a label.
std::string metricsText(const RequestRun& run, const std::vector<std::string>& words,
                        std::chrono::system_clock::time_point finished,
                        std::string_view previous = {});

// Why an action failed, from its error text, as one of a small fixed set:
// "exit_status" (the script ended with a non-zero status or a signal),
// "time_limit", "not_found" (no script, no runner program), "refused" (qlane
// or the system would not launch it, or its settings cannot be used),
// "http_answer" (the wrong status code or body), "connection" (the request
// got no complete answer), "interrupted", or "other".
std::string_view failureReason(std::string_view error);

// The most of a previous metrics file that is read back.
inline constexpr size_t kPreviousMetricsLimit = 16 << 20;

// The metrics file at `path` as the last run left it, when it passes the
// checks a path to write must pass (see checkReplaceable); otherwise, or
// when it cannot be read or is larger than kPreviousMetricsLimit, empty.
std::string previousMetrics(const std::string& path);

// Writes `text` to `path`, readable by everyone and writable by the owner,
// whole or not at all (see replaceFile): a new file in the same folder that
// then replaces `path` in one step. The error is replaceFile's.
Error writeMetricsFile(const std::string& path, std::string_view text);

#endif  // QLANE_METRICS_H_
