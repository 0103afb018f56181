/*
 * Feeds small YAML texts, built in memory, to decodeTextFields and unknownKeys and compares the
 * results with tables of expected ones. Both functions get the same wanted keys, kKeys. A refused
 * file is expected as nothing, which is a different result from a TextFields without entries: that
 * one means the file was read and gave neither key a text. The plain-line test has no fixed
 * answers and holds two readings of the same text against each other, and the last test uses
 * aliases that would grow beyond reach if they were copied out.
 */
#include "yaml_fields.h"

#include <gtest/gtest.h>

namespace {

// A key outside this list, such as `other` or `Name`, gives no field and is no error by itself;
// unknownKeys is what reports it.
const std::vector<std::string> kKeys = {"name", "check-url"};

// One row of the decoding table. The content is a std::string because some rows hold NUL bytes, at
// which a C string would end.
struct DecodeCase {
  const char* label;
  std::string content;
  std::optional<TextFields> expected;  // nothing: the file is unusable
};

// An empty optional differs from one that holds an empty TextFields, so a row can tell a refused
// file from a readable one that sets nothing: `hello` is expected as the first, `~` as the second.
const std::optional<TextFields> kUnusable = std::nullopt;

// Encodes text as UTF-16 with its byte-order mark in front. The units are not checked, so a lone
// surrogate in the argument goes out as it is and gives a malformed file.
std::string utf16(std::u16string_view text, bool bigEndian) {
  std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  // Each unit becomes two bytes: U+00E9 is written 00 E9 in big endian and E9 00 in little endian.
  // A character above U+FFFF is already two units here, so U+1F600 goes out in big endian as D8 3D
  // DE 00.
  for (char16_t unit : text) {
    const char high = static_cast<char>(unit >> 8);
    const char low = static_cast<char>(unit & 0xFF);
    // Appending one char at a time keeps zero bytes, which are the high half of each ASCII
    // character.
    bytes += bigEndian ? high : low;
    bytes += bigEndian ? low : high;
  }
  return bytes;
}

// `depth` flow lists, one inside the other.
std::string nested(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Neighbouring rows mark where a rule ends. nested(99) inside the document's mapping makes 100
// levels and is read; nested(100) makes 101 and is refused. A list as a key is accepted in a
// mapping that is not merged and refused in one that is. Past the first document the syntax no
// longer counts but the characters do: a stray `[` there is ignored, while a NUL byte refuses the
// whole file.
TEST(DecodeTextFieldsTest, FollowsTheDecodingRules) {
  using namespace std::string_literals;
  // Rows with a NUL byte need the s suffix: without it "name: a\0b\n" would end at the NUL and be
  // tested as "name: a". The text for "école" is split into two literals because a hex escape
  // takes in each hex digit that follows, and the c would become part of \xA9.
  const DecodeCase cases[] = {
      // Empty and null documents leave every field at its default.
      {"empty file", "", TextFields{}},
      {"comments and blank lines", "# nothing\n\n   \n# here\n", TextFields{}},
      {"null document", "~\n", TextFields{}},
      {"bare document marker", "---\n", TextFields{}},
      {"Windows line ends", "name: a\r\ncheck-url: b\r\n",
       TextFields{{"name", "a"}, {"check-url", "b"}}},
      {"plain text", "name: Billing\n", TextFields{{"name", "Billing"}}},
      {"unknown keys ignored", "other: 1\nname: x\n", TextFields{{"name", "x"}}},
      {"keys are case significant", "Name: a\nNAME: b\n", TextFields{}},
      {"quoted key matches", "\"name\": a\n", TextFields{{"name", "a"}}},
      // Null forms versus quoted empty texts.
      {"nothing after colon", "check-url:\n", TextFields{}},
      {"tilde", "check-url: ~\n", TextFields{}},
      {"null spellings", "name: null\ncheck-url: Null\n", TextFields{}},
      {"NULL", "name: NULL\n", TextFields{}},
      {"nUll is a text", "name: nUll\n", TextFields{{"name", "nUll"}}},
      {"double-quoted empty", "check-url: \"\"\n", TextFields{{"check-url", ""}}},
      {"single-quoted empty", "check-url: ''\n", TextFields{{"check-url", ""}}},
      {"quoted null is a text", "name: 'null'\n", TextFields{{"name", "null"}}},
      // Scalars are never converted.
      {"leading zeros", "name: 007\n", TextFields{{"name", "007"}}},
      {"boolean", "name: true\ncheck-url: yes\n",
       TextFields{{"name", "true"}, {"check-url", "yes"}}},
      {"float and date", "name: 1.50\ncheck-url: 2024-01-02\n",
       TextFields{{"name", "1.50"}, {"check-url", "2024-01-02"}}},
      {"url with status", "check-url: http://h/x 200\n",
       TextFields{{"check-url", "http://h/x 200"}}},
      {"escapes applied", "name: \"a\\tb\\u00e9\"\n", TextFields{{"name", "a\tb\xC3\xA9"}}},
      {"literal block", "name: |\n  one\n  two\n", TextFields{{"name", "one\ntwo\n"}}},
      {"folded block", "name: >-\n  one\n  two\n", TextFields{{"name", "one two"}}},
      {"empty literal block is a text", "name: |\ncheck-url: x\n",
       TextFields{{"name", ""}, {"check-url", "x"}}},
      // Only the first document counts.
      {"second document ignored", "name: first\n---\nname: second\n",
       TextFields{{"name", "first"}}},
      {"broken second document ignored", "name: first\n---\n[\n",
       TextFields{{"name", "first"}}},
      {"explicit first document", "---\nname: a\n...\n", TextFields{{"name", "a"}}},
      // Byte-order marks.
      {"UTF-8 mark skipped", "\xEF\xBB\xBFname: a\n", TextFields{{"name", "a"}}},
      {"UTF-16 LE", utf16(u"name: \u00e9cole\n", false),
       TextFields{{"name", "\xC3\xA9" "cole"}}},
      {"UTF-16 BE with a pair", utf16(u"name: \U0001F600\n", true),
       TextFields{{"name", "\xF0\x9F\x98\x80"}}},
      {"UTF-16 odd length", utf16(u"name: a\n", false) + "x", kUnusable},
      {"UTF-16 lone surrogate", utf16(u"name: \xD800x\n", true), kUnusable},
      {"UTF-16 without a mark", "n\0a\0m\0e\0:\0 \0a\0"s, kUnusable},
      // Characters YAML does not allow.
      {"NUL byte", "name: a\0b\n"s, kUnusable},
      {"NUL after the first document", "name: a\n---\nx: \0\n"s, kUnusable},
      {"control character", "name: a\x01\n", kUnusable},
      {"DEL", "name: a\x7F\n", kUnusable},
      {"malformed UTF-8", "name: \xC3\x28\n", kUnusable},
      {"overlong UTF-8", "name: \xC0\xAF\n", kUnusable},
      {"encoded surrogate", "name: \xED\xA0\x80\n", kUnusable},
      {"U+0085 allowed", "# \xC2\x85\nname: a\xC2\xA0\n", TextFields{{"name", "a\xC2\xA0"}}},
      // Anchors, aliases and merges.
      {"alias", "base: &n Shop\nname: *n\n", TextFields{{"name", "Shop"}}},
      {"merge one mapping", "base: &b {name: A, check-url: u}\n<<: *b\n",
       TextFields{{"name", "A"}, {"check-url", "u"}}},
      {"explicit key wins over merge", "base: &b {name: A}\nname: B\n<<: *b\n",
       TextFields{{"name", "B"}}},
      {"explicit null wins over merge", "base: &b {name: A}\n<<: *b\nname: ~\n",
       TextFields{}},
      {"earlier merged mapping wins", "x: &x {name: X}\ny: &y {name: Y, check-url: u}\n<<: [*x, *y]\n",
       TextFields{{"name", "X"}, {"check-url", "u"}}},
      {"nested merges", "a: &a {name: A}\nb: &b {<<: *a}\n<<: *b\n", TextFields{{"name", "A"}}},
      {"quoted << is a plain key", "b: &b {name: A}\n\"<<\": *b\n", TextFields{}},
      {"merge of a text", "<<: text\n", kUnusable},
      {"merge list with a text", "a: &a {name: A}\n<<: [*a, t]\n", kUnusable},
      {"merged mapping with a list for a text", "a: &a {name: [1]}\n<<: *a\nname: x\n",
       kUnusable},
      {"undefined alias", "name: *nothing\n", kUnusable},
      {"mapping merging itself", "&a {<<: *a, name: x}\n", kUnusable},
      {"redefined anchor", "a: &x {name: one}\nb: &x {name: two}\n<<: *x\n",
       TextFields{{"name", "two"}}},
      // Anchors deep inside what is otherwise passed over still count.
      {"anchor deep in an unwanted list", "x: [[{k: &m {name: deep}}]]\n<<: *m\n",
       TextFields{{"name", "deep"}}},
      {"anchored list of mappings merged", "x: {y: &l [{name: A}, {check-url: u}]}\n<<: *l\n",
       TextFields{{"name", "A"}, {"check-url", "u"}}},
      {"alias to << as the key", "k: &k <<\nb: &b {name: B}\n*k : *b\n",
       TextFields{{"name", "B"}}},
      {"list key in a merged mapping", "a: &a {[1]: x}\n<<: *a\n", kUnusable},
      {"list key in a mapping not merged", "a: &a {[1]: x}\nname: n\n",
       TextFields{{"name", "n"}}},
      {"duplicate key in a list's mapping", "x: [{a: 1, a: 2}]\nname: n\n", kUnusable},
      // Nesting: the document's mapping and 99 lists are the most allowed.
      {"nested 100 deep", "x: " + nested(99) + "\nname: a\n", TextFields{{"name", "a"}}},
      {"nested 101 deep", "x: " + nested(100) + "\nname: a\n", kUnusable},
      {"deep nesting in a block", "x:\n  - " + nested(100) + "\n", kUnusable},
      // Unusable files.
      {"duplicate key", "name: a\nname: b\n", kUnusable},
      {"duplicate unwanted key", "x: 1\nx: 2\nname: a\n", kUnusable},
      {"duplicate key in a nested mapping", "name: a\nx: {y: 1, y: 2}\n", kUnusable},
      {"duplicate merge key", "a: &a {}\n<<: *a\n<<: *a\n", kUnusable},
      {"list for a text", "name: [a, b]\n", kUnusable},
      {"mapping for a text", "name: {a: b}\n", kUnusable},
      {"alias to a list for a text", "l: &l [1]\nname: *l\n", kUnusable},
      {"list of unwanted key is fine", "other: [1, 2]\nname: a\n", TextFields{{"name", "a"}}},
      {"mapping as a key", "? {a: b}\n: c\nname: a\n", kUnusable},
      {"top-level list", "- name: a\n", kUnusable},
      {"top-level text", "hello\n", kUnusable},
      {"top-level quoted empty", "''\n", kUnusable},
      {"top-level block text", "--- |\n  name: a\n", kUnusable},
      {"syntax error", "name: [a\n", kUnusable},
      {"tab as indentation", "x:\n\tname: a\n", kUnusable},
      {"error after a field", "name: a\nb: c: d\n", kUnusable},
  };
  for (const DecodeCase& test : cases) {
    // The comparison below is the same source line for each row, so the label is what tells in a
    // failure message which row it was.
    SCOPED_TRACE(test.label);
    EXPECT_EQ(decodeTextFields(test.content, kKeys), test.expected);
  }
}

// The keys a file holds beyond the wanted ones, as written: what a typo
// leaves unread.
TEST(UnknownKeysTest, NamesTheTopLevelKeysNobodyReads) {
  // Unlike the decoding table this one has no value for a refused file: a syntax error, a
  // top-level list and a file with nothing unknown are all expected as an empty list.
  struct Case {
    const char* label;
    std::string content;
    // Vectors are compared in order, so `zeta` before `alpha` also checks that the keys are not
    // sorted.
    std::vector<std::string> expected;
  };
  // In the merge row `base` is reported, being an ordinary key outside kKeys, while `<<` is not.
  // `Name` is reported beside a wanted `name` because case counts.
  const Case cases[] = {
      {"only wanted keys", "name: a\ncheck-url: http://x\n", {}},
      {"a misspelt key", "name: a\ntimout: 5s\n", {"timout"}},
      {"in the order written", "zeta: 1\nname: a\nalpha: 2\n", {"zeta", "alpha"}},
      {"a null value", "nmae:\n", {"nmae"}},
      {"a list value", "extra: [1, 2]\n", {"extra"}},
      {"nested keys are not looked at", "outer:\n  inner: 1\n", {"outer"}},
      {"a merge key is no setting", "base: &b {name: a}\n<<: *b\n", {"base"}},
      {"flow mapping", "{name: a, Name: b}", {"Name"}},
      {"UTF-16", utf16(u"n\u00e4me: a\n", false), {"n\u00e4me"}},
      {"an empty file", "", {}},
      {"a list", "- name: a\n", {}},
      {"a syntax error", "name: [a\n", {}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.label);
    EXPECT_EQ(unknownKeys(test.content, kKeys), test.expected);
  }
}

// Files of plain "key: value" lines are read without the YAML parser; a
// comment line first sends the same file through the parser, and both
// readings must agree, near misses of the plain shape included.
TEST(DecodeTextFieldsTest, PlainLinesReadAsTheParserReadsThem) {
  // Several rows differ by one character that changes the meaning: `a:b` is a text, `a: b` after a
  // key is an error, and ` #b` starts a comment. The key of 1025 characters is one longer than
  // YAML lets a key without `?` be; the one of 200 is within the limit.
  const std::string files[] = {
      "name: Billing\ncheck-url: http://127.0.0.1:8080/health 200 OK%0A\n",
      "name: Module 7\n\ncheck-url: https://h/x?a=b&c=d 200\nother: x\n",
      "name: a\nname: b\n",
      "x: 1\nx:\nname: a\n",
      "name:\ncheck-url: null\nother: NULL\n",
      "name: Null",
      "name: a b  c\n",
      "name: {a: b}\n",
      "name: a, [b], {c}, 'd' \"e\"\n",
      "name: ...\n",
      "name: ./run.sh %v\n",
      "name: _x!&*|>@`%\n",
      "name: a:b\n",
      "name: a:\n",
      "name: a: b\n",
      "name: a #b\n",
      "name: a \n",
      "name:a\n",
      "name:  a\n",
      "1: a\nname: -x\n",
      "-name: a\n",
      "name_1-x: a\n",
      std::string(1025, 'k') + ": a\nname: b\n",
      std::string(200, 'k') + ": a\nname: b\n",
  };
  // Two refusals compare equal too, so the row with `name` given twice requires the plain reading
  // to refuse what the parser refuses. Agreement is all that is tested here; the answers
  // themselves are fixed by the table of FollowsTheDecodingRules.
  for (const std::string& file : files)
    EXPECT_EQ(decodeTextFields(file, kKeys), decodeTextFields("#\n" + file, kKeys)) << file;
}

// Nine references to nine references... a decoder that copied aliases would
// build 9^9 nodes; merges of the same shape must stay cheap too.
std::string laughs(bool useMerges) {
  std::string text = "l0: &l0 {name: lol}\n";
  // Each level names the one below nine times, so level 2 stands for 81 copies of l0 and level 9
  // for 387,420,489, while the text grows by just one line a level.
  for (int level = 1; level <= 9; ++level) {
    const std::string previous = "*l" + std::to_string(level - 1);
    // The list starts with one reference and the loop adds eight, which makes the nine.
    std::string list = previous;
    for (int i = 1; i < 9; ++i)
      list += ", " + previous;
    // Level 1 begins `l1: &l1 {<<: [*l0, *l0` with merges and `l1: &l1 [*l0, *l0` without.
    text += "l" + std::to_string(level) + ": &l" + std::to_string(level) +
            (useMerges ? " {<<: [" + list + "]}\n" : " [" + list + "]\n");
  }
  // With merges, `name` is found only by following l9 down through each level to l0. Without them
  // it stands after the lists, so they have to be passed over to reach it.
  return text + (useMerges ? "<<: *l9\n" : "name: x\n");
}

// The test sets no time limit: a decoder that expanded the aliases would show by running on or
// using up memory, not by a failed comparison.
TEST(DecodeTextFieldsTest, AliasBombsAreNotExpanded) {
  // The parentheses around TextFields are needed, as the preprocessor would otherwise split the
  // macro's arguments at the comma inside the braces.
  EXPECT_EQ(decodeTextFields(laughs(false), kKeys), (TextFields{{"name", "x"}}));
  EXPECT_EQ(decodeTextFields(laughs(true), kKeys), (TextFields{{"name", "lol"}}));
}

}  // namespace
