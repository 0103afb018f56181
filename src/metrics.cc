#include "metrics.h"

#include <cinttypes>
#include <cstdio>
#include <utility>

#include "file_replacement.h"
#include "unicode.h"

namespace {

struct Family {
  std::string_view name;
  std::string_view help;
};

constexpr Family kExitStatus{
    "qlane_run_exit_status",
    "The exit status of the run: 0 when every action succeeded, 1 otherwise."};
constexpr Family kActions{"qlane_run_actions",
                          "The number of actions of the run, one per module."};
constexpr Family kFailedActions{"qlane_run_failed_actions",
                                "The number of actions of the run that failed."};
constexpr Family kLastEnd{"qlane_run_last_end_timestamp_seconds",
                          "When the run ended, in seconds since the Unix epoch."};
constexpr Family kSuccess{"qlane_action_success",
                          "Whether the action on the module succeeded (1) or failed (0)."};
constexpr Family kDuration{"qlane_action_duration_seconds",
                           "How long the action on the module took, in seconds."};

// A label value as it goes between the double quotes: Prometheus's text
// is UTF-8, names are bytes.
std::string escapedLabelValue(std::string_view value) {
  std::string escaped;
  escaped.reserve(value.size());
  while (!value.empty()) {
    const DecodedCharacter decoded = decodeUtf8(value);
    if (decoded.character == kNotACharacter)
      appendUtf8(escaped, 0xFFFD);
    else if (decoded.character == '\\')
      escaped += "\\\\";
    else if (decoded.character == '"')
      escaped += "\\\"";
    else if (decoded.character == '\n')
      escaped += "\\n";
    else
      escaped.append(value.substr(0, decoded.length));
    value.remove_prefix(decoded.length);
  }
  return escaped;
}

using Labels = std::vector<std::pair<std::string_view, std::string_view>>;

std::string labelSet(const Labels& labels) {
  std::string text = "{";
  for (const auto& [name, value] : labels) {
    if (text.size() > 1)
      text += ',';
    text.append(name).append("=\"").append(escapedLabelValue(value)) += '"';
  }
  return text + "}";
}

// The request's own labels; the positional words stand in for a request
// that did not parse, so that a run the timer cannot even start still
// reports under the application it was meant for.
std::string requestLabels(const RequestRun& run, const std::vector<std::string>& words) {
  if (!run.request) {
    const std::string_view application =
        words.empty() ? std::string_view("everything") : std::string_view(words[0]);
    const std::string_view action =
        words.size() < 2 ? std::string_view("check") : std::string_view(words[1]);
    return labelSet({{"application", application}, {"action", action}});
  }
  const cliRequest& request = *run.request;
  Labels labels{{"application", request.application}, {"action", request.action}};
  if (!request.module.empty())
    labels.emplace_back("module", request.module);
  if (request.action == "run")
    labels.emplace_back("script", request.script);
  return labelSet(labels);
}

std::string targetLabels(const actionResult& result, const cliRequest& request) {
  Labels labels{{"application", result.application},
                {"module", result.module},
                {"action", request.action}};
  if (request.action == "run")
    labels.emplace_back("script", request.script);
  labels.emplace_back("application_folder", result.applicationFolder);
  labels.emplace_back("module_folder", result.moduleFolder);
  return labelSet(labels);
}

// Milliseconds as seconds with three decimals, without the rounding of a
// floating-point value.
std::string seconds(int64_t milliseconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%" PRId64 ".%03" PRId64, milliseconds / 1000,
                milliseconds % 1000);
  return text;
}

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

}  // namespace

std::string metricsText(const RequestRun& run, const std::vector<std::string>& words,
                        std::chrono::system_clock::time_point finished) {
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  const std::string labels = requestLabels(run, words);
  std::string text;
  appendGauge(text, kExitStatus, labels, run.error ? "1" : "0");
  appendGauge(text, kActions, labels, std::to_string(run.results.size()));
  appendGauge(text, kFailedActions, labels, std::to_string(countFailed(run.results)));
  appendGauge(text, kLastEnd, labels,
              seconds(duration_cast<milliseconds>(finished.time_since_epoch()).count()));
  if (run.results.empty())
    return text;

  std::vector<std::string> targets;
  targets.reserve(run.results.size());
  for (const actionResult& result : run.results)
    targets.push_back(targetLabels(result, *run.request));
  appendHeader(text, kSuccess);
  for (size_t i = 0; i < targets.size(); ++i)
    appendSample(text, kSuccess, targets[i], run.results[i].err ? "0" : "1");
  appendHeader(text, kDuration);
  for (size_t i = 0; i < targets.size(); ++i)
    appendSample(text, kDuration, targets[i], seconds(run.results[i].durationMs));
  return text;
}

Error writeMetricsFile(const std::string& path, std::string_view text) {
  return replaceFileWith(path, FileAccess::kEveryoneReads, text);
}
