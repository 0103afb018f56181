#include "yaml_fields.h"

#include <yaml.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>

#include "unicode.h"

namespace {

// --- Encoding -------------------------------------------------------------

// The characters a YAML stream may hold.
bool isYamlPrintable(char32_t c) {
  return c == 0x09 || c == 0x0A || c == 0x0D || (c >= 0x20 && c <= 0x7E) || c == 0x85 ||
         (c >= 0xA0 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

bool isValidUtf8Text(std::string_view text) {
  while (!text.empty()) {
    const DecodedCharacter decoded = decodeUtf8(text);
    if (decoded.character == kNotACharacter || !isYamlPrintable(decoded.character))
      return false;
    text.remove_prefix(decoded.length);
  }
  return true;
}

// Decodes UTF-16 (after its byte-order mark) into UTF-8; nothing when the
// units are malformed (an odd length, a surrogate without its partner) or a
// character is not printable.
std::optional<std::string> utf16ToUtf8(std::string_view bytes, bool bigEndian) {
  if (bytes.size() % 2 != 0)
    return std::nullopt;
  const size_t count = bytes.size() / 2;
  auto unitAt = [&](size_t i) -> char32_t {
    const auto first = static_cast<uint8_t>(bytes[2 * i]);
    const auto second = static_cast<uint8_t>(bytes[2 * i + 1]);
    return bigEndian ? (first << 8 | second) : (second << 8 | first);
  };
  std::string text;
  text.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    char32_t c = unitAt(i);
    if (isHighSurrogate(c) && i + 1 < count && isLowSurrogate(unitAt(i + 1))) {
      c = fromSurrogates(c, unitAt(i + 1));
      ++i;
    } else if (isHighSurrogate(c) || isLowSurrogate(c)) {
      return std::nullopt;
    }
    if (!isYamlPrintable(c))
      return std::nullopt;
    appendUtf8(text, c);
  }
  return text;
}

// The content as UTF-8 without a byte-order mark, or nothing when its
// encoding is malformed or it holds a character YAML does not allow. UTF-8
// is read in place; UTF-16 is converted into `converted`, which the result
// then points into.
std::optional<std::string_view> normalizedText(std::string_view content,
                                               std::optional<std::string>& converted) {
  if (content.starts_with("\xFF\xFE") || content.starts_with("\xFE\xFF")) {
    converted = utf16ToUtf8(content.substr(2), content.starts_with("\xFE\xFF"));
    if (!converted)
      return std::nullopt;
    return *converted;
  }
  if (content.starts_with("\xEF\xBB\xBF"))
    content.remove_prefix(3);
  if (!isValidUtf8Text(content))
    return std::nullopt;
  return content;
}

// --- Document -------------------------------------------------------------

// Deeper nesting makes a file unusable. Settings files nest a few levels at
// most, while the parser's cost per token grows with the depth of flow
// collections: without a limit, a few hundred kilobytes of brackets would
// hold the tool for minutes.
constexpr size_t kMaxNesting = 100;

// Owns one parser event and frees it when it goes.
class Event {
 public:
  Event() = default;
  ~Event() {
    if (parsed_)
      yaml_event_delete(&event_);
  }
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  bool parse(yaml_parser_t* parser) {
    parsed_ = yaml_parser_parse(parser, &event_) != 0;
    return parsed_;
  }
  const yaml_event_t& get() const { return event_; }

 private:
  yaml_event_t event_{};
  bool parsed_ = false;
};

// The first document of a stream, composed from the parser's events: an
// alias is a second reference to the anchored node, never a copy, and the
// anchors sit in a hash table, so neither aliases nor many anchors cost more
// than their own size.
class Document {
 public:
  explicit Document(std::string_view text) {
    yaml_parser_t parser;
    if (!yaml_parser_initialize(&parser))
      return;
    if (yaml_document_initialize(&document_, nullptr, nullptr, nullptr, 1, 1)) {
      yaml_parser_set_encoding(&parser, YAML_UTF8_ENCODING);
      yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()),
                                   text.size());
      initialized_ = true;
      loaded_ = compose(&parser);
    }
    yaml_parser_delete(&parser);
  }
  ~Document() {
    if (initialized_)
      yaml_document_delete(&document_);
  }
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  bool loaded() const { return loaded_; }
  int nodeCount() const {
    return static_cast<int>(document_.nodes.top - document_.nodes.start);
  }
  // Nodes are numbered from 1 in the order they were met, so the root is
  // node 1; 0 stands for "no node".
  const yaml_node_t& node(int index) const { return document_.nodes.start[index - 1]; }
  int rootIndex() const { return nodeCount() > 0 ? 1 : 0; }

 private:
  // A collection being filled, with the key that waits for its value.
  struct Open {
    int node;
    int pendingKey = 0;
  };

  // Reads the events of the first document; false on any parse error, an
  // undefined alias or too deep a nesting.
  bool compose(yaml_parser_t* parser) {
    for (;;) {
      Event event;
      if (!event.parse(parser))
        return false;
      const yaml_event_t& e = event.get();
      switch (e.type) {
        case YAML_STREAM_END_EVENT:
        case YAML_DOCUMENT_END_EVENT:
          return true;
        case YAML_SCALAR_EVENT: {
          if (e.data.scalar.length > static_cast<size_t>(INT32_MAX))
            return false;
          const int node = yaml_document_add_scalar(
              &document_, nullptr, e.data.scalar.value, static_cast<int>(e.data.scalar.length),
              e.data.scalar.style);
          if (!place(node, e.data.scalar.anchor))
            return false;
          break;
        }
        case YAML_ALIAS_EVENT: {
          auto anchored = anchors_.find(reinterpret_cast<const char*>(e.data.alias.anchor));
          if (anchored == anchors_.end() || !attach(anchored->second))
            return false;
          break;
        }
        case YAML_SEQUENCE_START_EVENT:
        case YAML_MAPPING_START_EVENT: {
          const bool mapping = e.type == YAML_MAPPING_START_EVENT;
          const int node = mapping ? yaml_document_add_mapping(&document_, nullptr,
                                                               e.data.mapping_start.style)
                                   : yaml_document_add_sequence(&document_, nullptr,
                                                                e.data.sequence_start.style);
          const yaml_char_t* anchor =
              mapping ? e.data.mapping_start.anchor : e.data.sequence_start.anchor;
          if (!place(node, anchor) || open_.size() == kMaxNesting)
            return false;
          open_.push_back({node});
          break;
        }
        case YAML_SEQUENCE_END_EVENT:
        case YAML_MAPPING_END_EVENT:
          open_.pop_back();
          break;
        default:  // stream and document starts
          break;
      }
    }
  }

  // Records a new node's anchor (a later anchor of the same name takes
  // over, as aliases refer to the most recent one) and attaches the node.
  bool place(int node, const yaml_char_t* anchor) {
    if (node == 0)
      return false;
    if (anchor != nullptr)
      anchors_[reinterpret_cast<const char*>(anchor)] = node;
    return attach(node);
  }

  // Adds the node to the collection being filled, as its next item, key or
  // value.
  bool attach(int child) {
    if (open_.empty())
      return true;  // the root
    Open& parent = open_.back();
    if (node(parent.node).type == YAML_SEQUENCE_NODE)
      return yaml_document_append_sequence_item(&document_, parent.node, child) != 0;
    if (parent.pendingKey == 0) {
      parent.pendingKey = child;
      return true;
    }
    const int key = std::exchange(parent.pendingKey, 0);
    return yaml_document_append_mapping_pair(&document_, parent.node, key, child) != 0;
  }

  yaml_document_t document_{};
  bool initialized_ = false;
  bool loaded_ = false;
  std::vector<Open> open_;
  std::unordered_map<std::string, int> anchors_;
};

std::string_view scalarText(const yaml_node_t& node) {
  return {reinterpret_cast<const char*>(node.data.scalar.value), node.data.scalar.length};
}

bool isNull(const yaml_node_t& node) {
  if (node.type != YAML_SCALAR_NODE || node.data.scalar.style != YAML_PLAIN_SCALAR_STYLE)
    return false;
  const std::string_view text = scalarText(node);
  return text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL";
}

bool isMergeKey(const yaml_node_t& node) {
  return node.type == YAML_SCALAR_NODE && node.data.scalar.style == YAML_PLAIN_SCALAR_STYLE &&
         scalarText(node) == "<<";
}

std::span<const yaml_node_pair_t> pairsOf(const yaml_node_t& mapping) {
  return {mapping.data.mapping.pairs.start, mapping.data.mapping.pairs.top};
}

std::span<const yaml_node_item_t> itemsOf(const yaml_node_t& sequence) {
  return {sequence.data.sequence.items.start, sequence.data.sequence.items.top};
}

// True when no mapping of the document holds the same scalar key twice.
bool hasUniqueKeys(const Document& document) {
  std::vector<std::string_view> keys;
  for (int index = 1; index <= document.nodeCount(); ++index) {
    const yaml_node_t& node = document.node(index);
    if (node.type != YAML_MAPPING_NODE)
      continue;
    keys.clear();
    for (const yaml_node_pair_t& pair : pairsOf(node)) {
      const yaml_node_t& key = document.node(pair.key);
      if (key.type == YAML_SCALAR_NODE)
        keys.push_back(scalarText(key));
    }
    std::sort(keys.begin(), keys.end());
    if (std::adjacent_find(keys.begin(), keys.end()) != keys.end())
      return false;
  }
  return true;
}

// Wanted key -> index of its value node, for one mapping with its merges.
using NodeFields = std::map<std::string, int, std::less<>>;

// Resolves the wanted keys of mappings, following merge keys. Each mapping
// is resolved once and remembered, so shared aliases cost nothing extra, and
// the walk uses its own stack so that deep merge chains cannot exhaust the
// thread's stack.
class FieldResolver {
 public:
  FieldResolver(const Document& document, const std::vector<std::string>& keys)
      : document_(document),
        keys_(keys),
        states_(static_cast<size_t>(document.nodeCount()) + 1, State::kUnseen) {}

  // The fields of the mapping at `root`, or nothing when the mapping (or
  // one it merges) is not a usable record.
  std::optional<NodeFields> resolve(int root) {
    std::vector<int> pending{root};
    while (!pending.empty()) {
      const int index = pending.back();
      if (states_[index] == State::kDone) {
        pending.pop_back();
        continue;
      }
      std::vector<int> merged;
      if (!mergedMappings(index, &merged))
        return std::nullopt;
      if (states_[index] == State::kUnseen) {
        states_[index] = State::kOpen;
        for (int source : merged) {
          if (states_[source] == State::kOpen)
            return std::nullopt;  // a mapping that merges itself
          if (states_[source] == State::kUnseen)
            pending.push_back(source);
        }
        continue;
      }
      if (!finish(index, merged))
        return std::nullopt;
      states_[index] = State::kDone;
      pending.pop_back();
    }
    return std::move(fields_[root]);
  }

 private:
  enum class State { kUnseen, kOpen, kDone };

  // The mappings merged into the mapping at `index`, highest priority
  // first; false when the node is not a mapping or a merge value is not a
  // mapping or a list of mappings.
  bool mergedMappings(int index, std::vector<int>* merged) const {
    const yaml_node_t& node = document_.node(index);
    if (node.type != YAML_MAPPING_NODE)
      return false;
    for (const yaml_node_pair_t& pair : pairsOf(node)) {
      if (!isMergeKey(document_.node(pair.key)))
        continue;
      const yaml_node_t& value = document_.node(pair.value);
      if (value.type == YAML_MAPPING_NODE) {
        merged->push_back(pair.value);
      } else if (value.type == YAML_SEQUENCE_NODE) {
        for (yaml_node_item_t item : itemsOf(value)) {
          if (document_.node(item).type != YAML_MAPPING_NODE)
            return false;
          merged->push_back(item);
        }
      } else {
        return false;
      }
    }
    return true;
  }

  // Builds the fields of a mapping whose merged mappings are resolved:
  // earlier merged mappings win over later ones, explicit keys over all.
  bool finish(int index, const std::vector<int>& merged) {
    NodeFields fields;
    for (auto source = merged.rbegin(); source != merged.rend(); ++source) {
      for (const auto& [key, value] : fields_[*source])
        fields[key] = value;
    }
    for (const yaml_node_pair_t& pair : pairsOf(document_.node(index))) {
      const yaml_node_t& key = document_.node(pair.key);
      if (key.type != YAML_SCALAR_NODE)
        return false;
      if (isMergeKey(key) || !isWanted(scalarText(key)))
        continue;
      if (document_.node(pair.value).type != YAML_SCALAR_NODE)
        return false;
      fields[std::string(scalarText(key))] = pair.value;
    }
    fields_[index] = std::move(fields);
    return true;
  }

  bool isWanted(std::string_view key) const {
    return std::find(keys_.begin(), keys_.end(), key) != keys_.end();
  }

  const Document& document_;
  const std::vector<std::string>& keys_;
  std::vector<State> states_;
  // Only the root and the mappings it merges are ever resolved.
  std::unordered_map<int, NodeFields> fields_;
};

// --- Plain lines ----------------------------------------------------------

// Nearly every settings file is a few lines of "key: value" in plain ASCII.
// Such a file is read here without setting up the YAML parser, which costs
// far more than the file itself in a large tree. Anything else, however
// slightly different (a comment, quotes, indentation, a carriage return, a
// byte beyond ASCII), goes to the parser; the yaml_fields fuzzer checks that
// both ways agree on every file read here.

bool isAsciiAlphanumeric(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The parser takes a key of at most 1024 characters on its own line.
bool isPlainKey(std::string_view key) {
  if (key.empty() || key.size() > 128 || key.front() == '-')
    return false;
  return std::all_of(key.begin(), key.end(),
                     [](char c) { return isAsciiAlphanumeric(c) || c == '_' || c == '-'; });
}

// A value that YAML reads as the plain text it spells: no indicator at its
// start, no comment, no ": " inside and nothing that trimming would change.
bool isPlainValue(std::string_view value) {
  if (value.empty())
    return true;
  const char first = value.front();
  if (!isAsciiAlphanumeric(first) && first != '/' && first != '.' && first != '_')
    return false;
  if (value.back() == ' ' || value.back() == ':' || value.find(": ") != std::string_view::npos)
    return false;
  return std::all_of(value.begin(), value.end(),
                     [](char c) { return c >= 0x20 && c <= 0x7e && c != '#'; });
}

bool isPlainNull(std::string_view value) {
  return value.empty() || value == "null" || value == "Null" || value == "NULL";
}

// The fields of a file of plain "key: value" lines (blank lines between
// them), or nothing when the file is of any other shape.
std::optional<TextFields> decodePlainLines(std::string_view content,
                                           const std::vector<std::string>& keys) {
  constexpr size_t kMostLines = 16;
  std::array<std::string_view, kMostLines> seen;
  size_t lines = 0;
  TextFields fields;
  while (!content.empty()) {
    const size_t end = std::min(content.find('\n'), content.size());
    const std::string_view line = content.substr(0, end);
    content.remove_prefix(std::min(end + 1, content.size()));
    if (line.empty())
      continue;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || lines == kMostLines)
      return std::nullopt;
    const std::string_view key = line.substr(0, colon);
    std::string_view value = line.substr(colon + 1);
    if (!value.empty() && value.front() != ' ')
      return std::nullopt;
    value.remove_prefix(std::min<size_t>(1, value.size()));
    if (!isPlainKey(key) || !isPlainValue(value) ||
        std::find(seen.begin(), seen.begin() + lines, key) != seen.begin() + lines)
      return std::nullopt;
    seen[lines++] = key;
    if (!isPlainNull(value) && std::find(keys.begin(), keys.end(), key) != keys.end())
      fields.emplace(key, value);
  }
  return fields;
}

}  // namespace

std::optional<TextFields> decodeTextFields(std::string_view content,
                                           const std::vector<std::string>& keys) {
  if (std::optional<TextFields> plain = decodePlainLines(content, keys))
    return plain;
  std::optional<std::string> converted;
  const std::optional<std::string_view> text = normalizedText(content, converted);
  if (!text)
    return std::nullopt;
  const Document document(*text);
  if (!document.loaded() || !hasUniqueKeys(document))
    return std::nullopt;
  TextFields decoded;
  const int root = document.rootIndex();
  if (root == 0 || isNull(document.node(root)))
    return decoded;
  if (document.node(root).type != YAML_MAPPING_NODE)
    return std::nullopt;
  std::optional<NodeFields> fields = FieldResolver(document, keys).resolve(root);
  if (!fields)
    return std::nullopt;
  for (const auto& [key, valueIndex] : *fields) {
    const yaml_node_t& value = document.node(valueIndex);
    if (!isNull(value))
      decoded[key] = std::string(scalarText(value));
  }
  return decoded;
}
