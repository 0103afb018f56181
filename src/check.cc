#include <string>
#include <string_view>
#include <vector>

#include "app_module.h"
#include "fetch.h"

namespace {

constexpr std::string_view kUrlCheckPrefix = "URL ";

// Splits at every single blank; two blanks in a row give an empty field.
std::vector<std::string_view> splitAtBlanks(std::string_view text) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  for (size_t blank; (blank = text.find(' ', start)) != std::string_view::npos;
       start = blank + 1)
    fields.push_back(text.substr(start, blank - start));
  fields.push_back(text.substr(start));
  return fields;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// Undoes query escaping: "+" is a blank and "%" with two hex digits is that
// byte. Returns false on a "%" without two hex digits after it.
bool decodeExpectedBody(std::string_view field, std::string* body) {
  body->clear();
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '+') {
      body->push_back(' ');
    } else if (field[i] != '%') {
      body->push_back(field[i]);
    } else {
      const int high = i + 1 < field.size() ? hexValue(field[i + 1]) : -1;
      const int low = i + 2 < field.size() ? hexValue(field[i + 2]) : -1;
      if (high < 0 || low < 0)
        return false;
      body->push_back(static_cast<char>(high * 16 + low));
      i += 2;
    }
  }
  return true;
}

CheckOutcome failed(std::string error) {
  return {false, "", std::move(error)};
}

// The check-url text: the URL, then optionally the expected status code and
// the expected body. The received body is never shown.
CheckOutcome checkUrl(std::string_view checkUrlText) {
  const std::vector<std::string_view> fields = splitAtBlanks(checkUrlText);
  if (fields.size() > 3)
    return failed("check url is bad");
  const std::string url(fields[0]);
  const std::string_view expectedCode = fields.size() > 1 ? fields[1] : "";
  std::string expectedBody;
  if (fields.size() > 2 && !decodeExpectedBody(fields[2], &expectedBody))
    return failed("check body decode failed");

  FetchResult answer = fetch(url, defaultFetchTimeout);
  if (answer.error)
    return failed(*answer.error);
  // Compared as text, so "0200" or "2xx" never match.
  if (!expectedCode.empty() && expectedCode != std::to_string(answer.status))
    return failed("code is different: expected " + std::string(expectedCode) + ", got " +
                  std::to_string(answer.status));
  if (!expectedBody.empty() && expectedBody != answer.body)
    return failed("body is different");
  return {true, "", std::nullopt};
}

CheckOutcome checkScript(const AppModule& module) {
  const std::optional<Script> script = module.HasScript("check");
  if (!script)
    return failed("check script not found");
  Outcome run = script->Run();
  return {!run.error, std::move(run.output), std::move(run.error)};
}

}  // namespace

CheckOutcome AppModule::Check() const {
  if (CheckS.starts_with(kUrlCheckPrefix))
    return checkUrl(std::string_view(CheckS).substr(kUrlCheckPrefix.size()));
  return checkScript(*this);
}
