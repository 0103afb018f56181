/*
 * Builds the Prometheus text that describes one run, and reads and replaces the file it goes to.
 * metricsText writes gauges for the whole run, then samples for each named target; names and
 * results are matched by index, so targets past the last result count as not reached. A failed
 * target's last success is known only from the old file, so previousMetrics has to read it before
 * writeMetricsFile replaces it. The label text serves as the key for that lookup: a change to
 * label names, order or escaping loses the times carried over.
 */
#include "metrics.h"

#include <cinttypes>
#include <cstdio>
#include <optional>
#include <unordered_map>
#include <utility>

#include "disk.h"
#include "file_replacement.h"
#include "unicode.h"

namespace {

// What one metric needs besides its samples; the type is not stored because appendHeader declares
// each family a gauge.
struct Family {
  std::string_view name;
  std::string_view help;
};

constexpr Family kBuildInfo{"qlane_build_info",
                            "Always 1; the version of qlane that wrote the file."};
constexpr Family kExitStatus{
    "qlane_run_exit_status",
    "The exit status of the run: 0 when every action succeeded, 1 otherwise."};
constexpr Family kActions{"qlane_run_actions",
                          "The number of actions of the run, one per module."};
constexpr Family kFailedActions{"qlane_run_failed_actions",
                                "The number of actions of the run that failed."};
constexpr Family kEndedEarly{
    "qlane_run_ended_early",
    "1 when the run ended before reaching every module it named (interrupted), 0 otherwise."};
constexpr Family kLastEnd{"qlane_run_last_end_timestamp_seconds",
                          "When the run ended, in seconds since the Unix epoch."};
constexpr Family kSuccess{
    "qlane_action_success",
    "Whether the action on the module succeeded (1) or failed or was not reached (0)."};
constexpr Family kDuration{
    "qlane_action_duration_seconds",
    "How long the action on the module took, in seconds; NaN when it was not reached."};
constexpr Family kFailure{"qlane_action_failure_info",
                          "1 for a module whose action failed or was not reached, with why."};
// The one family that is also read back from the previous file, so its name has to stay the same
// from run to run.
constexpr Family kLastSuccess{
    "qlane_action_last_success_timestamp_seconds",
    "When the action on the module last succeeded, in seconds since the Unix epoch."};

// A label value as it goes between the double quotes: Prometheus's text
// is UTF-8, names are bytes. A configured name shows each byte that is not
// UTF-8 as U+FFFD, as the report does; a folder's name, which must tell
// every folder apart, writes it as \xNN and a backslash as \\ (each then
// escaped again by the format).
std::string escapedLabelValue(std::string_view value, bool lossless) {
  // Goes character by character: each step decodes the front of `value`, appends its escaped form
  // and drops the decoded length.
  std::string escaped;
  escaped.reserve(value.size());
  while (!value.empty()) {
    const DecodedCharacter decoded = decodeUtf8(value);
    // The byte 0xFF comes out as \\xff, which a reader of the format unescapes to \xff. That is
    // five characters and a terminator, within the buffer of eight.
    if (decoded.character == kNotACharacter && lossless) {
      char byte[8];
      std::snprintf(byte, sizeof byte, "\\\\x%02x", static_cast<unsigned char>(value[0]));
      escaped += byte;
    } else if (decoded.character == kNotACharacter) {
      appendUtf8(escaped, 0xFFFD);
    } else if (decoded.character == '\\') {
      // Four backslashes when lossless, two otherwise. A folder whose name holds the literal text
      // \xff is thus written \\\\xff and stays apart from one that holds the byte 0xFF.
      escaped += lossless ? "\\\\\\\\" : "\\\\";
    } else if (decoded.character == '"') {
      escaped += "\\\"";
    } else if (decoded.character == '\n') {
      escaped += "\\n";
    } else {
      escaped.append(value.substr(0, decoded.length));
    }
    value.remove_prefix(decoded.length);
  }
  return escaped;
}

// Holds views only, so the strings behind a label must live until labelSet has copied them.
struct Label {
  std::string_view name;
  std::string_view value;
  bool lossless = false;
};
using Labels = std::vector<Label>;

std::string labelSet(const Labels& labels) {
  std::string text = "{";
  for (const Label& label : labels) {
    // The text starts as "{", so a length above 1 means that a label is already there and a comma
    // is due.
    if (text.size() > 1)
      text += ',';
    text.append(label.name).append("=\"").append(escapedLabelValue(label.value, label.lossless)) +=
        '"';
  }
  return text + "}";
}

// The request's own labels; the positional words stand in for a request
// that did not parse, so that a run the timer cannot even start still
// reports under the application it was meant for.
std::string requestLabels(const RequestRun& run, const std::vector<std::string>& words) {
  // The words "shop" alone give application "shop" and action "check"; no words at all give
  // "everything" and "check".
  if (!run.request) {
    const std::string_view application =
        words.empty() ? std::string_view("everything") : std::string_view(words[0]);
    const std::string_view action =
        words.size() < 2 ? std::string_view("check") : std::string_view(words[1]);
    return labelSet({{"application", application}, {"action", action}});
  }
  const cliRequest& request = *run.request;
  Labels labels{{"application", request.application}, {"action", request.action}};
  // Labels that do not apply are left out, not written empty, so the label set differs between
  // kinds of request.
  if (!request.module.empty())
    labels.push_back({"module", request.module});
  if (request.action == "run")
    labels.push_back({"script", request.script});
  if (!run.applicationFolder.empty())
    labels.push_back({"application_folder", run.applicationFolder, true});
  return labelSet(labels);
}

// The result points into `target` and `request`. The order of the labels is fixed because the
// finished text is compared as a whole with that of the previous file.
Labels targetLabels(const NamedTarget& target, const cliRequest& request) {
  Labels labels{{"application", target.application},
                {"module", target.module},
                {"action", request.action}};
  if (request.action == "run")
    labels.push_back({"script", request.script});
  labels.push_back({"application_folder", target.applicationFolder, true});
  labels.push_back({"module_folder", target.moduleFolder, true});
  return labels;
}

// Milliseconds as seconds with three decimals, without the rounding of a
// floating-point value.
std::string seconds(int64_t milliseconds) {
  // 1234567 becomes "1234.567" and 5 becomes "0.005". The argument must be zero or more, because
  // the remainder of a negative number would bring its own minus sign.
  char text[32];
  std::snprintf(text, sizeof text, "%" PRId64 ".%03" PRId64, milliseconds / 1000,
                milliseconds % 1000);
  return text;
}

// Written once per family, ahead of its samples. append returns the text itself, so the += at the
// end of each chain extends the same string.
void appendHeader(std::string& text, const Family& family) {
  text.append("# HELP ").append(family.name) += ' ';
  text.append(family.help) += '\n';
  text.append("# TYPE ").append(family.name).append(" gauge\n");
}

void appendSample(std::string& text, const Family& family, const std::string& labels,
                  std::string_view value) {
  text.append(family.name).append(labels) += ' ';
  text.append(value) += '\n';
}

void appendGauge(std::string& text, const Family& family, const std::string& labels,
                 std::string_view value) {
  appendHeader(text, family);
  appendSample(text, family, labels, value);
}

// The values of one family in a file this tool wrote, by label set.
std::unordered_map<std::string, std::string> samplesOf(std::string_view text,
                                                       const Family& family) {
  std::unordered_map<std::string, std::string> samples;
  while (!text.empty()) {
    // A last line without a line feed is still read: find gives npos, substr takes the rest and
    // the whole text is then removed.
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // The brace must follow directly, or a longer name that starts the same way would match.
    // Header lines start with "#" and drop out here as well.
    if (!line.starts_with(family.name) || line.substr(family.name.size(), 1) != "{")
      continue;
    line.remove_prefix(family.name.size());
    // Searches from the end because a label value may itself contain "} ", while the number after
    // the labels cannot.
    const size_t blank = line.rfind("} ");
    if (blank == std::string_view::npos)
      continue;
    // Only a value this tool writes, so that nothing else is passed on.
    const std::string_view value = line.substr(blank + 2);
    // The key keeps its closing brace, to equal what labelSet returns: {application="shop"}
    // 1700.250 is stored as {application="shop"} with 1700.250. If a label set occurs twice,
    // emplace keeps the first.
    if (!value.empty() && value.find_first_not_of("0123456789.") == std::string_view::npos)
      samples.emplace(line.substr(0, blank + 1), value);
  }
  return samples;
}

// One family's sample for each named target that has a value.
template <typename ValueOf>
void appendTargets(std::string& text, const Family& family,
                   const std::vector<std::string>& labels, ValueOf valueOf) {
  // Samples are collected first, so that a family without any leaves no header behind.
  std::string samples;
  for (size_t i = 0; i < labels.size(); ++i) {
    if (const std::optional<std::string> value = valueOf(i))
      appendSample(samples, family, labels[i], *value);
  }
  if (samples.empty())
    return;
  appendHeader(text, family);
  text += samples;
}

}  // namespace

// Sorts an error message into a small fixed set of reasons by its wording, so a change to a
// message elsewhere can move it to another reason. The first match wins and the order matters:
// "Get X: context deadline exceeded" is a time limit, not a connection failure. The views returned
// point to literals and stay valid.
std::string_view failureReason(std::string_view error) {
  auto has = [error](std::string_view part) { return error.find(part) != error.npos; };
  if (error == "interrupted" || error.ends_with(": interrupted"))
    return "interrupted";
  if (error.starts_with("time limit exceeded") || error.ends_with(": context deadline exceeded"))
    return "time_limit";
  if (error.starts_with("exit status ") || error.starts_with("signal: ") ||
      error.starts_with("stopped: "))
    return "exit_status";
  if (error.starts_with("code is different: ") || error == "body is different")
    return "http_answer";
  if (error.starts_with("Get "))
    return "connection";
  // Must come before the next test, which accepts any "exec: " or "fork/exec " message: "fork/exec
  // X: no such file or directory" is not_found, while "fork/exec X: permission denied" goes on to
  // refused.
  if (error.ends_with(" script not found") ||
      (error.starts_with("exec: ") && has("executable file not found")) ||
      (error.starts_with("fork/exec ") &&
       (has("no such file or directory") || has("No such file or directory"))))
    return "not_found";
  if (error.starts_with("refusing ") || error.starts_with("exec: ") ||
      error.starts_with("fork/exec ") || error.starts_with("bad ") ||
      error.starts_with("check "))
    return "refused";
  return "other";
}

std::string metricsText(const RequestRun& run, const std::vector<std::string>& words,
                        std::chrono::system_clock::time_point finished,
                        std::string_view previous) {
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  const std::string end =
      seconds(duration_cast<milliseconds>(finished.time_since_epoch()).count());
  const std::string request = requestLabels(run, words);
  // Five named targets with three results mean that the run ended early; the actions gauge then
  // says 3, not 5.
  const bool endedEarly = run.results.size() < run.named.size();
  std::string text;
  appendGauge(text, kBuildInfo, labelSet({{"version", QLANE_VERSION}}), "1");
  appendGauge(text, kExitStatus, request, run.error ? "1" : "0");
  appendGauge(text, kActions, request, std::to_string(run.results.size()));
  appendGauge(text, kFailedActions, request, std::to_string(countFailed(run.results)));
  appendGauge(text, kEndedEarly, request, endedEarly ? "1" : "0");
  appendGauge(text, kLastEnd, request, end);
  // The code below dereferences run.request, so a run that names targets must have a parsed
  // request.
  if (run.named.empty())
    return text;

  // Each target's labels, and the same with why it failed or was not
  // reached.
  std::vector<std::string> targets;
  // Runs parallel to `targets`: both get one entry per named target, as appendTargets pairs labels
  // and values by index.
  std::vector<std::string> failures;
  const auto reached = [&run](size_t i) { return i < run.results.size(); };
  const auto succeeded = [&](size_t i) { return reached(i) && !run.results[i].err; };
  for (size_t i = 0; i < run.named.size(); ++i) {
    Labels labels = targetLabels(run.named[i], *run.request);
    targets.push_back(labelSet(labels));
    if (succeeded(i)) {
      // A placeholder that keeps the indexes in step. It is never written, because the failure
      // family has no value for a target that succeeded.
      failures.emplace_back();
      continue;
    }
    // The reason is added after the plain label set was stored, so it stays out of the key for the
    // last success. The error is read only when the target was reached and did not succeed, which
    // means that it is set.
    labels.push_back({"reason", reached(i) ? failureReason(*run.results[i].err) : "not_reached"});
    failures.push_back(labelSet(labels));
  }
  using Value = std::optional<std::string>;
  appendTargets(text, kSuccess, targets,
                [&](size_t i) -> Value { return succeeded(i) ? "1" : "0"; });
  appendTargets(text, kDuration, targets, [&](size_t i) -> Value {
    return reached(i) ? seconds(run.results[i].durationMs) : "NaN";
  });
  appendTargets(text, kFailure, failures, [&](size_t i) -> Value {
    if (succeeded(i))
      return std::nullopt;
    return "1";
  });
  const auto lastSuccess = samplesOf(previous, kLastSuccess);
  // A success gets this run's end time, with the same text as the run's own gauge. Otherwise the
  // old value is copied unchanged if the label sets are equal, and a target with no earlier
  // success gets no sample.
  appendTargets(text, kLastSuccess, targets, [&](size_t i) -> Value {
    if (succeeded(i))
      return end;
    const auto carried = lastSuccess.find(targets[i]);
    if (carried == lastSuccess.end())
      return std::nullopt;
    return carried->second;
  });
  return text;
}

std::string previousMetrics(const std::string& path) {
  // Checked first, so that a path which could not be replaced is not read either. Each failure
  // here gives an empty text: the run then merely has no earlier times to carry over.
  if (checkReplaceable(path))
    return "";
  return readWholeFile(path, kPreviousMetricsLimit).value_or("");
}

Error writeMetricsFile(const std::string& path, std::string_view text) {
  return replaceFileWith(path, FileAccess::kEveryoneReads, text);
}
