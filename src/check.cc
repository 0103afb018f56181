#include <string>
#include <string_view>

#include "app_module.h"
#include "check_url.h"
#include "fetch.h"
#include "url_text.h"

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
CheckOutcome checkUrl(std::string_view checkUrlText, PlannedSteps* plan) {
  const CheckUrlOrError parsed = parseCheckUrl(checkUrlText);
  if (parsed.error)
    return failed(*parsed.error);
  const CheckUrl& wanted = parsed.checkUrl;
  if (plan != nullptr) {
    if (Error problem = requestProblem(wanted.url))
      return failed(*problem);
    PlannedStep request;
    request.url = redacted(wanted.url);
    plan->push_back(std::move(request));
    return {true, "", std::nullopt};
  }

  // One byte more than the expected body tells a longer body apart; without
  // an expected body nothing of it is kept.
  const size_t keptBytes = wanted.expectedBody.empty() ? 0 : wanted.expectedBody.size() + 1;
  const FetchResult answer = fetch(wanted.url, defaultFetchTimeout, keptBytes);
  CheckOutcome outcome = compareAnswer(wanted, answer);
  outcome.ran = answer.sent;
  return outcome;
}

CheckOutcome checkScript(const AppModule& module, PlannedSteps* plan) {
  const std::optional<Script> script = module.HasScript("check");
  if (!script)
    return failed("check script not found");
  Outcome run = script->Run(module.TimeLimit, plan);
  return {!run.error, std::move(run.output), std::move(run.error), run.ran};
}

}  // namespace

CheckOutcome AppModule::Check(PlannedSteps* plan) const {
  if (CheckS.starts_with(kUrlCheckPrefix))
    return checkUrl(std::string_view(CheckS).substr(kUrlCheckPrefix.size()), plan);
  return checkScript(*this, plan);
}
