#include "result_record.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <new>
#include <vector>

#include "file_replacement.h"
#include "system.h"
#include "unicode.h"

namespace {

constexpr int kRecordVersion = 1;
// Outputs are escaped and encoded in pieces of about this size, so that the
// record costs the outputs it holds and little more.
constexpr size_t kPieceSize = 48 << 10;
// U+FFFD in UTF-8, for each byte that is not part of a valid sequence.
constexpr char kReplacementCharacter[] = "\xEF\xBF\xBD";

// Whether a byte goes into a JSON string as it is: printable ASCII other
// than the quote and the backslash. Bytes above 0x7F start sequences that
// are checked first.
constexpr bool standsForItself(unsigned char byte) {
  return byte >= 0x20 && byte < 0x80 && byte != '"' && byte != '\\';
}

// Writes the record's JSON straight into a sink, laid out with two blanks
// of indentation per level and each member on a line of its own.
class JsonWriter {
 public:
  explicit JsonWriter(ContentSink& sink) : sink_(sink) {}

  void raw(std::string_view text) { sink_.write(text); }
  bool stopped() const { return sink_.stopped(); }

  void openObject() { open('{'); }
  void closeObject() { close('}'); }
  void openArray() { open('['); }
  void closeArray() { close(']'); }
  // Starts the next member of the open object, up to its value.
  void member(std::string_view name) {
    next();
    string(name);
    raw(": ");
  }
  // A member whose value is a string.
  void member(std::string_view name, std::string_view text) {
    member(name);
    string(text);
  }
  // Starts the next element of the open array.
  void element() { next(); }

  void null() { raw("null"); }
  void boolean(bool value) { raw(value ? "true" : "false"); }
  void number(int64_t value) { raw(std::to_string(value)); }
  void string(std::string_view text) {
    raw("\"");
    characters(text);
    raw("\"");
  }
  void stringOrNull(const Error& error) {
    if (error)
      string(*error);
    else
      null();
  }

  // `text` escaped for the inside of a JSON string, in pieces of about
  // kPieceSize (see appendJsonCharacters).
  void characters(std::string_view text) {
    while (!text.empty() && !stopped()) {
      piece_.clear();
      const size_t taken = appendJsonCharacters(piece_, text, kPieceSize);
      text.remove_prefix(taken);
      raw(piece_);
    }
  }

  // `bytes` as a JSON string in standard base64, encoded in pieces whose
  // sizes are multiples of three, so that padding comes only at the end.
  void base64String(const Output& bytes) {
    raw("\"");
    std::string carried;
    bytes.forEachPiece([this, &carried](std::string_view piece) {
      while (!piece.empty() && !stopped()) {
        const size_t taken = std::min(piece.size(), kPieceSize - carried.size());
        carried.append(piece.substr(0, taken));
        piece.remove_prefix(taken);
        if (carried.size() == kPieceSize) {
          raw(base64(carried));
          carried.clear();
        }
      }
      return !stopped();
    });
    raw(base64(carried));
    raw("\"");
  }

 private:
  void open(char bracket) {
    raw(std::string_view(&bracket, 1));
    empty_.push_back(true);
  }
  void next() {
    raw(empty_.back() ? "\n" : ",\n");
    empty_.back() = false;
    indent();
  }
  void close(char bracket) {
    const bool empty = empty_.back();
    empty_.pop_back();
    if (!empty) {
      raw("\n");
      indent();
    }
    raw(std::string_view(&bracket, 1));
  }
  void indent() {
    for (size_t level = 0; level < empty_.size(); ++level)
      raw("  ");
  }

  ContentSink& sink_;
  // One per open object or array: whether it has no member yet.
  std::vector<bool> empty_;
  // Reused for each piece of escaped text.
  std::string piece_;
};

// Collects what it is given, for resultRecordJson.
class TextSink : public ContentSink {
 public:
  void write(std::string_view bytes) override { text.append(bytes); }
  bool stopped() const override { return false; }
  std::string text;
};

void writeRequest(JsonWriter& json, const cliRequest& request) {
  json.openObject();
  json.member("application", request.application);
  json.member("action", request.action);
  json.member("module", request.module);
  json.member("script", request.script);
  json.closeObject();
}

void writeTexts(JsonWriter& json, const std::vector<std::string>& texts) {
  json.openArray();
  for (const std::string& text : texts) {
    json.element();
    json.string(text);
  }
  json.closeArray();
}

void writeUnknownSettings(JsonWriter& json, const std::vector<UnknownSetting>& unknown) {
  json.openArray();
  for (const UnknownSetting& setting : unknown) {
    json.element();
    json.openObject();
    json.member("file", setting.file);
    json.member("key", setting.key);
    json.closeObject();
  }
  json.closeArray();
}

// A script to launch through its runner, or a URL to request.
void writeStep(JsonWriter& json, const PlannedStep& step) {
  json.openObject();
  if (!step.url.empty()) {
    json.member("url", step.url);
    json.closeObject();
    return;
  }
  json.member("script", step.script);
  json.member("program", step.program);
  json.member("command");
  writeTexts(json, step.command);
  json.member("timeLimitSeconds");
  json.number(step.timeLimitSeconds);
  json.closeObject();
}

void writePlanned(JsonWriter& json, const std::optional<PlannedSteps>& planned) {
  if (!planned)
    return json.null();
  json.openArray();
  for (const PlannedStep& step : *planned) {
    json.element();
    writeStep(json, step);
  }
  json.closeArray();
}

// The output as the report shows it under the module, without the
// indentation: its lines joined by line feeds.
void writeShownOutput(JsonWriter& json, const Output& output) {
  json.raw("\"");
  bool first = true;
  forEachShownLine(output, [&json, &first](std::string_view text, bool begins, bool) {
    if (begins && !first)
      json.characters("\n");
    first = false;
    json.characters(text);
  });
  json.raw("\"");
}

// Whether the output is what the record shows followed by one line feed, or
// both are empty: then the shown text gives the exact bytes back. That holds
// for valid UTF-8 that ends in one line feed after a character that is no
// line break, and in which no line ends in a carriage return. Read in
// pieces, each sequence kept whole across their edges.
bool shownTextGivesTheBytes(const Output& output) {
  if (output.empty())
    return true;
  std::string carried;
  char before = '\0', last = '\0';
  bool valid = true;
  output.forEachPiece([&](std::string_view piece) {
    for (char byte : piece) {
      if (byte == '\n' && last == '\r')
        valid = false;
      before = last;
      last = byte;
    }
    carried.append(piece);
    const size_t edge = characterEdge(carried);
    valid = valid && isValidUtf8(std::string_view(carried).substr(0, edge));
    carried.erase(0, edge);
    return valid;
  });
  return valid && carried.empty() && output.size() >= 2 && last == '\n' && before != '\n' &&
         before != '\r';
}

void writeTarget(JsonWriter& json, const actionResult& result, const cliRequest& request) {
  json.openObject();
  json.member("application", result.application);
  json.member("module", result.module);
  json.member("applicationFolder", result.applicationFolder);
  json.member("moduleFolder", result.moduleFolder);
  json.member("action", request.action);
  json.member("ok");
  json.boolean(!result.err);
  json.member("error");
  json.stringOrNull(result.err);
  json.member("ran");
  json.boolean(result.ran);
  json.member("changed");
  json.boolean(result.changed);
  json.member("planned");
  writePlanned(json, result.planned);
  json.member("output");
  writeShownOutput(json, result.output);
  json.member("outputBase64");
  if (shownTextGivesTheBytes(result.output))
    json.null();
  else
    json.base64String(result.output);
  json.member("durationMs");
  json.number(result.durationMs);
  json.closeObject();
}

// Each output is freed once written, so that the memory the run's outputs
// hold goes down as the record grows on the disk.
void writeRecord(ContentSink& sink, RequestRun& run, SystemTime started, SystemTime finished) {
  JsonWriter json(sink);
  json.openObject();
  json.member("version");
  json.number(kRecordVersion);
  json.member("qlaneVersion", QLANE_VERSION);
  json.member("host", hostName());
  json.member("dryRun");
  json.boolean(run.dryRun);
  json.member("started", rfc3339(started));
  json.member("finished", rfc3339(finished));
  json.member("exitStatus");
  json.number(run.error ? 1 : 0);
  json.member("error");
  json.stringOrNull(run.error);
  json.member("request");
  if (run.request)
    writeRequest(json, *run.request);
  else
    json.null();
  json.member("ignoredSettings");
  if (run.ignoredSettings)
    writeTexts(json, *run.ignoredSettings);
  else
    json.null();
  json.member("unknownSettings");
  if (run.unknownSettings)
    writeUnknownSettings(json, *run.unknownSettings);
  else
    json.null();
  json.member("targets");
  json.openArray();
  for (actionResult& result : run.results) {
    if (json.stopped())
      break;
    json.element();
    writeTarget(json, result, *run.request);
    result.output = Output();
  }
  json.closeArray();
  const size_t failed = countFailed(run.results);
  json.member("succeeded");
  json.number(static_cast<int64_t>(run.results.size() - failed));
  json.member("failed");
  json.number(static_cast<int64_t>(failed));
  json.closeObject();
  json.raw("\n");
}

}  // namespace

size_t appendJsonCharacters(std::string& out, std::string_view text, size_t limit) {
  static constexpr char kHexDigits[] = "0123456789abcdef";
  const size_t start = out.size();
  size_t at = 0;
  while (at < text.size() && out.size() - start < limit) {
    // The run of bytes that stand for themselves goes in at once.
    const size_t plain = at;
    while (at < text.size() && standsForItself(static_cast<unsigned char>(text[at])))
      ++at;
    out.append(text, plain, at - plain);
    if (at == text.size())
      break;
    const unsigned char byte = static_cast<unsigned char>(text[at]);
    if (byte >= 0x80) {
      const DecodedCharacter decoded = decodeUtf8(text.substr(at));
      if (decoded.character == kNotACharacter)
        out += kReplacementCharacter;
      else
        out.append(text, at, decoded.length);
      at += decoded.length;
      continue;
    }
    ++at;
    switch (byte) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out += kHexDigits[byte >> 4];
        out += kHexDigits[byte & 0xF];
    }
  }
  return at;
}

std::string resultRecordJson(RequestRun run, SystemTime started, SystemTime finished) {
  TextSink sink;
  writeRecord(sink, run, started, finished);
  return std::move(sink.text);
}

Error writeResultRecord(const std::string& path, RequestRun run, SystemTime started,
                        SystemTime finished) {
  // Small pieces at a time, but the pieces may still not fit in memory.
  try {
    return replaceFile(path, FileAccess::kOwnerOnly, [&](ContentSink& sink) {
      writeRecord(sink, run, started, finished);
    });
  } catch (const std::bad_alloc&) {
    return "write " + path + ": out of memory";
  }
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
