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

enum class Kind : uint8_t { kScalar, kSequence, kMapping };

// A node the fields may come from. Only these are kept: the root, anchored
// nodes (an alias may bring them anywhere), the mappings a kept mapping
// merges, and the values of wanted keys in kept mappings. Everything else is
// read, checked and dropped, so that a long list or a large mapping nobody
// asks for costs no memory beyond the parser's.
struct Node {
  Kind kind = Kind::kScalar;
  // A scalar written without quotes: only such a one is null or "<<".
  bool plain = false;
  // A mapping with a key that is no scalar; a list with an item that is no
  // mapping. Either is unusable where it is merged.
  bool flawed = false;
  // A scalar's text in the document's text store; a mapping's entries or a
  // list's mapping items in their stores.
  uint32_t first = 0;
  uint32_t count = 0;
};

// A key of a kept mapping that matters: "<<" or a wanted key, with the
// index of its value's node.
struct Entry {
  uint32_t keyFirst;
  uint32_t keyLength;
  bool merge;
  int value;
};

// The first document of a stream, composed from the parser's events into
// the few nodes that matter. An alias is a second reference to the anchored
// node, never a copy, so aliases cost no more than their own size.
class Document {
 public:
  Document(std::string_view text, const std::vector<std::string>& keys) : keys_(keys) {
    yaml_parser_t parser;
    if (!yaml_parser_initialize(&parser))
      return;
    yaml_parser_set_encoding(&parser, YAML_UTF8_ENCODING);
    yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()),
                                 text.size());
    loaded_ = compose(&parser);
    yaml_parser_delete(&parser);
  }
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  bool loaded() const { return loaded_; }
  // The scalar keys of the root mapping, in the order written; empty when
  // the root is no mapping.
  const std::vector<std::string>& rootKeys() const { return rootKeys_; }
  int nodeCount() const { return static_cast<int>(nodes_.size()); }
  // Nodes are numbered from 1; 0 stands for "no node". The root, when there
  // is one, is node 1.
  const Node& node(int index) const { return nodes_[static_cast<size_t>(index) - 1]; }
  int rootIndex() const { return nodes_.empty() ? 0 : 1; }

  std::string_view text(uint32_t first, uint32_t length) const {
    return std::string_view(texts_).substr(first, length);
  }
  std::string_view scalarText(const Node& node) const { return text(node.first, node.count); }
  std::span<const Entry> entriesOf(const Node& mapping) const {
    return std::span(entries_).subspan(mapping.first, mapping.count);
  }
  std::span<const int> itemsOf(const Node& list) const {
    return std::span(items_).subspan(list.first, list.count);
  }

 private:
  // What a finished or starting child tells its parent.
  struct Child {
    Kind kind;
    int node = 0;  // 0 when the child is not kept
    std::string_view text = {};
    bool plain = false;
  };

  // A collection being read.
  struct Open {
    Kind kind;
    int node = 0;
    // Whether the children are kept (see Node).
    bool detailed = false;
    bool flawed = false;
    // Mapping: the key that waits for its value.
    bool keyPending = false;
    bool keyIsScalar = false;
    bool keyPlain = false;
    std::string key;
    // Mapping: the text of every scalar key, for the duplicate test.
    std::string keyTexts;
    std::vector<std::pair<uint32_t, uint32_t>> keySpans;
    // The kept entries or mapping items, moved to the stores at the end.
    std::vector<Entry> entries;
    std::vector<int> items;
  };

  // Where a new child stands.
  enum class Role { kRoot, kKey, kMerge, kWanted, kMergeItem, kOther };

  Role roleOfNext() const {
    if (depth_ == 0)
      return Role::kRoot;
    const Open& parent = open_[depth_ - 1];
    if (parent.kind == Kind::kSequence)
      return parent.detailed ? Role::kMergeItem : Role::kOther;
    if (!parent.keyPending)
      return Role::kKey;
    if (!parent.detailed || !parent.keyIsScalar)
      return Role::kOther;
    if (parent.keyPlain && parent.key == "<<")
      return Role::kMerge;
    return isWanted(parent.key) ? Role::kWanted : Role::kOther;
  }

  bool isWanted(std::string_view key) const {
    return std::find(keys_.begin(), keys_.end(), key) != keys_.end();
  }

  int addNode(const Node& node) {
    nodes_.push_back(node);
    return static_cast<int>(nodes_.size());
  }

  int addScalar(std::string_view text, bool plain) {
    Node node{Kind::kScalar, plain, false, static_cast<uint32_t>(texts_.size()),
              static_cast<uint32_t>(text.size())};
    texts_.append(text);
    return addNode(node);
  }

  // Hands a child to the collection being read.
  void attach(const Child& child) {
    if (depth_ == 0)
      return;
    Open& parent = open_[depth_ - 1];
    if (parent.kind == Kind::kSequence) {
      if (!parent.detailed)
        return;
      if (child.kind == Kind::kMapping)
        parent.items.push_back(child.node);
      else
        parent.flawed = true;
      return;
    }
    if (!parent.keyPending) {
      parent.keyPending = true;
      parent.keyIsScalar = child.kind == Kind::kScalar;
      parent.keyPlain = child.plain;
      if (parent.keyIsScalar) {
        parent.key.assign(child.text);
        parent.keySpans.emplace_back(static_cast<uint32_t>(parent.keyTexts.size()),
                                     static_cast<uint32_t>(child.text.size()));
        parent.keyTexts.append(child.text);
      } else {
        parent.flawed = true;
      }
      return;
    }
    parent.keyPending = false;
    if (child.node != 0 && parent.detailed && parent.keyIsScalar) {
      const bool merge = parent.keyPlain && parent.key == "<<";
      if (merge || isWanted(parent.key)) {
        parent.entries.push_back({static_cast<uint32_t>(texts_.size()),
                                  static_cast<uint32_t>(parent.key.size()), merge, child.node});
        texts_.append(parent.key);
      }
    }
  }

  // Records a new node's anchor; a later anchor of the same name takes
  // over, as aliases refer to the most recent one.
  void remember(const yaml_char_t* anchor, int node) {
    if (anchor != nullptr)
      anchors_[reinterpret_cast<const char*>(anchor)] = node;
  }

  bool startCollection(Kind kind, const yaml_char_t* anchor) {
    if (depth_ == kMaxNesting)
      return false;
    const Role role = roleOfNext();
    const bool detailed = role == Role::kRoot || role == Role::kMerge ||
                          (role == Role::kMergeItem && kind == Kind::kMapping) ||
                          anchor != nullptr;
    int node = 0;
    if (detailed || role == Role::kWanted)
      node = addNode({kind});
    remember(anchor, node);
    attach({kind, node});
    if (open_.size() == depth_)
      open_.emplace_back();
    Open& opened = open_[depth_++];
    opened.kind = kind;
    opened.node = node;
    opened.detailed = detailed;
    opened.flawed = false;
    opened.keyPending = false;
    opened.keyTexts.clear();
    opened.keySpans.clear();
    opened.entries.clear();
    opened.items.clear();
    return true;
  }

  // Closes the collection being read; false when a mapping holds the same
  // scalar key twice.
  bool endCollection() {
    Open& closed = open_[--depth_];
    if (depth_ == 0 && closed.kind == Kind::kMapping) {
      for (const auto& [first, length] : closed.keySpans)
        rootKeys_.emplace_back(std::string_view(closed.keyTexts).substr(first, length));
    }
    if (closed.kind == Kind::kMapping && !hasUniqueKeys(closed))
      return false;
    if (closed.node == 0 || !closed.detailed)
      return true;
    Node& node = nodes_[static_cast<size_t>(closed.node) - 1];
    node.flawed = closed.flawed;
    if (closed.kind == Kind::kMapping) {
      node.first = static_cast<uint32_t>(entries_.size());
      node.count = static_cast<uint32_t>(closed.entries.size());
      entries_.insert(entries_.end(), closed.entries.begin(), closed.entries.end());
    } else {
      node.first = static_cast<uint32_t>(items_.size());
      node.count = static_cast<uint32_t>(closed.items.size());
      items_.insert(items_.end(), closed.items.begin(), closed.items.end());
    }
    return true;
  }

  static bool hasUniqueKeys(Open& mapping) {
    const std::string_view texts = mapping.keyTexts;
    auto textOf = [texts](const std::pair<uint32_t, uint32_t>& span) {
      return texts.substr(span.first, span.second);
    };
    auto& spans = mapping.keySpans;
    std::sort(spans.begin(), spans.end(),
              [&](const auto& a, const auto& b) { return textOf(a) < textOf(b); });
    return std::adjacent_find(spans.begin(), spans.end(), [&](const auto& a, const auto& b) {
             return textOf(a) == textOf(b);
           }) == spans.end();
  }

  // Reads the events of the first document; false on any parse error, an
  // undefined alias, a duplicate key or too deep a nesting.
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
          const std::string_view text(reinterpret_cast<const char*>(e.data.scalar.value),
                                      e.data.scalar.length);
          const bool plain = e.data.scalar.style == YAML_PLAIN_SCALAR_STYLE;
          const Role role = roleOfNext();
          int node = 0;
          if (role == Role::kRoot || role == Role::kMerge || role == Role::kWanted ||
              e.data.scalar.anchor != nullptr)
            node = addScalar(text, plain);
          remember(e.data.scalar.anchor, node);
          attach({Kind::kScalar, node, text, plain});
          break;
        }
        case YAML_ALIAS_EVENT: {
          auto anchored = anchors_.find(reinterpret_cast<const char*>(e.data.alias.anchor));
          if (anchored == anchors_.end())
            return false;
          const int index = anchored->second;
          const Node& target = node(index);
          attach({target.kind, index,
                  target.kind == Kind::kScalar ? scalarText(target) : std::string_view(),
                  target.plain});
          break;
        }
        case YAML_SEQUENCE_START_EVENT:
          if (!startCollection(Kind::kSequence, e.data.sequence_start.anchor))
            return false;
          break;
        case YAML_MAPPING_START_EVENT:
          if (!startCollection(Kind::kMapping, e.data.mapping_start.anchor))
            return false;
          break;
        case YAML_SEQUENCE_END_EVENT:
        case YAML_MAPPING_END_EVENT:
          if (!endCollection())
            return false;
          break;
        default:  // stream and document starts
          break;
      }
    }
  }

  const std::vector<std::string>& keys_;
  bool loaded_ = false;
  std::vector<std::string> rootKeys_;
  std::vector<Node> nodes_;
  std::string texts_;
  std::vector<Entry> entries_;
  std::vector<int> items_;
  // The collections being read, outermost first; the vector keeps the
  // levels' memory for reuse and `depth_` counts those in use.
  std::vector<Open> open_;
  size_t depth_ = 0;
  std::unordered_map<std::string, int> anchors_;
};

bool isNull(const Document& document, const Node& node) {
  if (node.kind != Kind::kScalar || !node.plain)
    return false;
  const std::string_view text = document.scalarText(node);
  return text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL";
}

// Wanted key -> index of its value node, for one mapping with its merges.
using NodeFields = std::map<std::string, int, std::less<>>;

// Resolves the wanted keys of mappings, following merge keys. Each mapping
// is resolved once and remembered, so shared aliases cost nothing extra, and
// the walk uses its own stack so that deep merge chains cannot exhaust the
// thread's stack.
class FieldResolver {
 public:
  explicit FieldResolver(const Document& document)
      : document_(document),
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
    return fieldsOf(root);
  }

 private:
  enum class State : uint8_t { kUnseen, kOpen, kDone };

  NodeFields fieldsOf(int index) const {
    auto found = fields_.find(index);
    return found == fields_.end() ? NodeFields{} : found->second;
  }

  // The mappings merged into the mapping at `index`, highest priority
  // first; false when the node is not a mapping or a merge value is not a
  // mapping or a list of mappings.
  bool mergedMappings(int index, std::vector<int>* merged) const {
    const Node& node = document_.node(index);
    if (node.kind != Kind::kMapping)
      return false;
    for (const Entry& entry : document_.entriesOf(node)) {
      if (!entry.merge)
        continue;
      const Node& value = document_.node(entry.value);
      if (value.kind == Kind::kMapping) {
        merged->push_back(entry.value);
      } else if (value.kind == Kind::kSequence && !value.flawed) {
        for (int item : document_.itemsOf(value))
          merged->push_back(item);
      } else {
        return false;
      }
    }
    return true;
  }

  // Builds the fields of a mapping whose merged mappings are resolved:
  // earlier merged mappings win over later ones, explicit keys over all.
  bool finish(int index, const std::vector<int>& merged) {
    const Node& node = document_.node(index);
    if (node.flawed)
      return false;
    NodeFields fields;
    for (auto source = merged.rbegin(); source != merged.rend(); ++source) {
      auto found = fields_.find(*source);
      if (found == fields_.end())
        continue;
      for (const auto& [key, value] : found->second)
        fields[key] = value;
    }
    for (const Entry& entry : document_.entriesOf(node)) {
      if (entry.merge)
        continue;
      if (document_.node(entry.value).kind != Kind::kScalar)
        return false;
      fields[std::string(document_.text(entry.keyFirst, entry.keyLength))] = entry.value;
    }
    // A list of thousands of merged mappings without a wanted key costs
    // nothing here.
    if (!fields.empty())
      fields_[index] = std::move(fields);
    return true;
  }

  const Document& document_;
  std::vector<State> states_;
  // The fields found so far, for the mappings that have any. Only the
  // root and the mappings it merges are ever resolved.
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
  const Document document(*text, keys);
  if (!document.loaded())
    return std::nullopt;
  TextFields decoded;
  const int root = document.rootIndex();
  if (root == 0 || isNull(document, document.node(root)))
    return decoded;
  if (document.node(root).kind != Kind::kMapping)
    return std::nullopt;
  std::optional<NodeFields> fields = FieldResolver(document).resolve(root);
  if (!fields)
    return std::nullopt;
  for (const auto& [key, valueIndex] : *fields) {
    const Node& value = document.node(valueIndex);
    if (!isNull(document, value))
      decoded[key] = std::string(document.scalarText(value));
  }
  return decoded;
}

std::vector<std::string> unknownKeys(std::string_view content,
                                     const std::vector<std::string>& keys) {
  std::optional<std::string> converted;
  const std::optional<std::string_view> text = normalizedText(content, converted);
  if (!text)
    return {};
  const Document document(*text, keys);
  if (!document.loaded())
    return {};
  std::vector<std::string> unknown;
  for (const std::string& key : document.rootKeys()) {
    // "<<" merges another mapping rather than naming a setting.
    if (key != "<<" && std::find(keys.begin(), keys.end(), key) == keys.end())
      unknown.push_back(key);
  }
  return unknown;
}
