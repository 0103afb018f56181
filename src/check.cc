#include <string>
#include <string_view>

#include "app_module.h"
#include "check_url.h"
#include "fetch.h"
#include "supervisor.h"
#include "url_text.h"

namespace {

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
void startUrlCheck(Supervisor& set, std::string_view checkUrlText,
                   const CheckFinished& finished) {
  const CheckUrlOrError parsed = parseCheckUrl(checkUrlText);
  if (parsed.error)
    return finished(failed(*parsed.error));
  const CheckUrl& wanted = parsed.checkUrl;

  // One byte more than the expected body tells a longer body apart; without
  // an expected body nothing of it is kept.
  const size_t keptBytes = wanted.expectedBody.empty() ? 0 : wanted.expectedBody.size() + 1;
  fetchInSet(set, wanted.url, defaultFetchTimeout, keptBytes,
             [wanted, finished](FetchResult answer) {
               CheckOutcome outcome = compareAnswer(wanted, answer);
               outcome.ran = answer.sent;
               finished(std::move(outcome));
             });
}

// The check as a dry run plans it: the request it would make, or the error
// it would end with before sending anything.
CheckOutcome planUrlCheck(std::string_view checkUrlText, PlannedSteps& plan) {
  const CheckUrlOrError parsed = parseCheckUrl(checkUrlText);
  if (parsed.error)
    return failed(*parsed.error);
  if (Error problem = requestProblem(parsed.checkUrl.url))
    return failed(*problem);
  PlannedStep request;
  request.url = redacted(parsed.checkUrl.url);
  request.expectedStatus = parsed.checkUrl.expectedCode;
  request.expectedBody = parsed.checkUrl.expectedBody;
  plan.push_back(std::move(request));
  return {true, "", std::nullopt};
}

CheckOutcome planCheck(const AppModule& module, PlannedSteps& plan) {
  if (module.CheckS.starts_with(kUrlCheckPrefix))
    return planUrlCheck(std::string_view(module.CheckS).substr(kUrlCheckPrefix.size()), plan);
  const std::optional<Script> script = module.HasScript("check");
  if (!script)
    return failed("check script not found");
  Error refused;
  script->Start({nullptr, &plan}, module.TimeLimit,
                [&refused](Outcome planned) { refused = std::move(planned.error); });
  return {!refused, "", std::move(refused)};
}

void startScriptCheck(Supervisor& set, const AppModule& module, const CheckFinished& finished) {
  const std::optional<Script> script = module.HasScript("check");
  if (!script)
    return finished(failed("check script not found"));
  script->Start({&set, nullptr}, module.TimeLimit, [finished](Outcome run) {
    finished({!run.error, std::move(run.output), std::move(run.error), run.ran});
  });
}

}  // namespace

void AppModule::Check(const Launcher& via, const CheckFinished& finished) const {
  if (Error refused = SettingsRefusal())
    return finished(failed(*refused));
  if (via.plan != nullptr)
    return finished(planCheck(*this, *via.plan));
  if (CheckS.starts_with(kUrlCheckPrefix))
    return startUrlCheck(*via.set, std::string_view(CheckS).substr(kUrlCheckPrefix.size()),
                         finished);
  startScriptCheck(*via.set, *this, finished);
}
