#include <string>
#include <string_view>

#include "app_module.h"
#include "check_url.h"
#include "fetch.h"

namespace {

constexpr std::string_view kUrlCheckPrefix = "URL ";

CheckOutcome failed(std::string error) {
  return {false, "", std::move(error)};
}

// Whether the answer has the expected status code and body.
CheckOutcome compareAnswer(const CheckUrl& wanted, const FetchResult& answer) {
  if (answer.error)
    return failed(*answer.error);
  // Compared as text, so "0200" or "2xx" never match.
  if (!wanted.expectedCode.empty() && wanted.expectedCode != std::to_string(answer.status))
    return failed("code is different: expected " + wanted.expectedCode + ", got " +
                  std::to_string(answer.status));
  if (!wanted.expectedBody.empty() && wanted.expectedBody != answer.body)
    return failed("body is different");
  return {true, "", std::nullopt};
}

// The check-url text: the URL, then optionally the expected status code and
// the expected body. The received body is never shown.
CheckOutcome checkUrl(std::string_view checkUrlText) {
  const CheckUrlOrError parsed = parseCheckUrl(checkUrlText);
  if (parsed.error)
    return failed(*parsed.error);
  const CheckUrl& wanted = parsed.checkUrl;

  // One byte more than the expected body tells a longer body apart; without
  // an expected body nothing of it is kept.
  const size_t keptBytes = wanted.expectedBody.empty() ? 0 : wanted.expectedBody.size() + 1;
  CheckOutcome outcome =
      compareAnswer(wanted, fetch(wanted.url, defaultFetchTimeout, keptBytes));
  outcome.ran = true;
  return outcome;
}

CheckOutcome checkScript(const AppModule& module) {
  const std::optional<Script> script = module.HasScript("check");
  if (!script)
    return failed("check script not found");
  Outcome run = script->Run(module.TimeLimit);
  return {!run.error, std::move(run.output), std::move(run.error), run.ran};
}

}  // namespace

CheckOutcome AppModule::Check() const {
  if (CheckS.starts_with(kUrlCheckPrefix))
    return checkUrl(std::string_view(CheckS).substr(kUrlCheckPrefix.size()));
  return checkScript(*this);
}
