#ifndef QLANE_YAML_FIELDS_H_
#define QLANE_YAML_FIELDS_H_

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The text fields read from a settings or runner file: only the wanted keys
// whose value is a non-null text are present.
using TextFields = std::map<std::string, std::string>;

// A key of a usable settings or runner file that qlane does not read, such
// as a misspelt "timout", with the file's path.
struct UnknownSetting {
  std::string file;
  std::string key;
};

// Decodes the first YAML document of `content` (UTF-8, or UTF-16/UTF-8 with
// a byte-order mark) as a mapping and picks the values of `keys`. Scalars are
// never converted (007 stays 007); plain "", "~", "null", "Null" and "NULL"
// are null. Returns nothing when the file is unusable: a syntax or encoding
// error, a duplicate key, a key that is a list or mapping (in the document's
// mapping or one it merges, whatever the key), a list or mapping where a
// wanted text stands, or a document that is a list or a non-null scalar.
std::optional<TextFields> decodeTextFields(std::string_view content,
                                           const std::vector<std::string>& keys);

// The keys of the document's top mapping that are not among `keys`, in the
// order written, for a file that decodeTextFields reads; empty when there
// is no such key or the file cannot be read at all. Keys that a merged
// mapping brings are not looked at.
std::vector<std::string> unknownKeys(std::string_view content,
                                     const std::vector<std::string>& keys);

#endif  // QLANE_YAML_FIELDS_H_
