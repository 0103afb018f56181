#ifndef QLANE_RESULT_RECORD_H_
#define QLANE_RESULT_RECORD_H_

#include <chrono>
#include <string>
#include <string_view>

#include "error.h"
#include "run_facts.h"

// The result record: a JSON document that tells a calling program what one
// run of a request did, written to a file the caller names. The console
// report is the same with and without it. The fields are described in
// docs/result-record.schema.json.

// The environment variable that names the record's file. Unset or empty
// means no record.
inline constexpr char kResultFileVariable[] = "QLANE_RESULT_FILE";

using SystemTime = std::chrono::system_clock::time_point;

// The record of `run`, version 1, as UTF-8 JSON text ending with a line
// feed. Texts that are not valid UTF-8 carry U+FFFD for each byte that is
// not part of a valid sequence; an output so changed also comes whole, as
// the report shows it, in base64. `run` is taken whole so that each output
// can move into the document rather than be copied.
std::string resultRecordJson(RequestRun run, SystemTime started, SystemTime finished);

// Writes the record of `run` to `path` (see replaceFile): readable by the
// owner alone, and whole or not at all. The error is replaceFile's,
// or "write PATH: out of memory".
Error writeResultRecord(const std::string& path, RequestRun run, SystemTime started,
                        SystemTime finished);

// The time in UTC in the form of RFC 3339 with milliseconds:
// "2026-03-01T09:05:07.042Z".
std::string rfc3339(SystemTime time);

// Appends `text` escaped for the inside of a JSON string, as a JSON library
// writes it: the quote, the backslash and the control bytes escaped (\n,
// \u001b), everything else as it is, and U+FFFD for each byte that is not
// part of valid UTF-8. Stops at a character's edge once about `limit` bytes
// were appended, and gives the number of bytes of `text` taken.
size_t appendJsonCharacters(std::string& out, std::string_view text, size_t limit);

// The standard base64 form of `bytes`, padded with "=".
std::string base64(std::string_view bytes);

#endif  // QLANE_RESULT_RECORD_H_
