#include "result_record.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <new>

#include <nlohmann/json.hpp>

#include "file_replacement.h"
#include "unicode.h"

namespace {

// Keeps the keys in the order they are set, which is the order the
// documentation gives them.
using Json = nlohmann::ordered_json;

constexpr int kRecordVersion = 1;

// JSON strings are Unicode, the tool's texts are bytes: each byte that is
// not part of valid UTF-8 becomes U+FFFD.
std::string validUtf8(std::string_view text) {
  std::string valid;
  valid.reserve(text.size());
  while (!text.empty()) {
    const DecodedCharacter decoded = decodeUtf8(text);
    if (decoded.character == kNotACharacter)
      appendUtf8(valid, 0xFFFD);
    else
      valid.append(text.substr(0, decoded.length));
    text.remove_prefix(decoded.length);
  }
  return valid;
}

Json textOrNull(const Error& error) {
  if (!error)
    return nullptr;
  return validUtf8(*error);
}

Json requestJson(const cliRequest& request) {
  Json json = Json::object();
  json["application"] = validUtf8(request.application);
  json["action"] = validUtf8(request.action);
  json["module"] = validUtf8(request.module);
  json["script"] = validUtf8(request.script);
  return json;
}

// The output as the report shows it under the module, without the
// indentation: its lines joined by line feeds.
std::string shownOutput(std::string_view output) {
  std::string shown;
  forEachShownLine(output, [&shown](std::string_view line) {
    if (!shown.empty())
      shown += '\n';
    shown.append(line);
  });
  return shown;
}

// Takes the output out of `result`: a record of large outputs then holds
// each of them once, in the document.
Json targetJson(actionResult& result, const cliRequest& request) {
  Json json = Json::object();
  json["application"] = validUtf8(result.application);
  json["module"] = validUtf8(result.module);
  json["applicationFolder"] = validUtf8(result.applicationFolder);
  json["moduleFolder"] = validUtf8(result.moduleFolder);
  json["action"] = validUtf8(request.action);
  json["ok"] = !result.err;
  json["error"] = textOrNull(result.err);
  json["ran"] = result.ran;
  std::string shown = shownOutput(result.output);
  std::string().swap(result.output);
  if (isValidUtf8(shown)) {
    json["output"] = std::move(shown);
    json["outputBase64"] = nullptr;
  } else {
    json["output"] = validUtf8(shown);
    json["outputBase64"] = base64(shown);
  }
  json["durationMs"] = result.durationMs;
  return json;
}

}  // namespace

std::string resultRecordJson(RequestRun run, SystemTime started, SystemTime finished) {
  Json record = Json::object();
  record["version"] = kRecordVersion;
  record["started"] = rfc3339(started);
  record["finished"] = rfc3339(finished);
  record["exitStatus"] = run.error ? 1 : 0;
  record["error"] = textOrNull(run.error);
  record["request"] = run.request ? requestJson(*run.request) : Json(nullptr);
  Json targets = Json::array();
  size_t failed = 0;
  for (actionResult& result : run.results) {
    targets.push_back(targetJson(result, *run.request));
    failed += result.err.has_value();
  }
  record["targets"] = std::move(targets);
  record["succeeded"] = run.results.size() - failed;
  record["failed"] = failed;
  // Every text is valid UTF-8 by now; replacing stands in for the library's
  // exception should one not be.
  return record.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

Error writeResultRecord(const std::string& path, RequestRun run, SystemTime started,
                        SystemTime finished) {
  std::string json;
  // The record holds every output of the run, which may not fit in memory.
  try {
    json = resultRecordJson(std::move(run), started, finished);
  } catch (const std::bad_alloc&) {
    return "write " + path + ": out of memory";
  }
  return replaceFileWith(path, FileAccess::kOwnerOnly, json);
}

std::string rfc3339(SystemTime time) {
  using namespace std::chrono;
  const auto milliseconds = floor<std::chrono::milliseconds>(time);
  const auto day = floor<days>(milliseconds);
  const year_month_day date{day};
  const hh_mm_ss clock{milliseconds - day};
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ",
                static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<int>(clock.hours().count()),
                static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()),
                static_cast<int>(clock.subseconds().count()));
  return text;
}

std::string base64(std::string_view bytes) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string encoded;
  encoded.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t at = 0; at < bytes.size(); at += 3) {
    const size_t taken = std::min<size_t>(3, bytes.size() - at);
    uint32_t group = 0;
    for (size_t i = 0; i < 3; ++i) {
      const uint8_t byte = i < taken ? static_cast<uint8_t>(bytes[at + i]) : 0;
      group = group << 8 | byte;
    }
    for (size_t i = 0; i < 4; ++i)
      encoded += i <= taken ? kDigits[(group >> (18 - 6 * i)) & 0x3F] : '=';
  }
  return encoded;
}
