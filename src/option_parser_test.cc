/*
 * Checks option parsing and the help screen against expected results. Each parse case builds a
 * fresh Values, binds a table of BoolOption to its fields, runs parseOptions and then looks at
 * both the returned words or error and the fields themselves. Accepted words, refused words with
 * their exact messages, and the help layout have a test each.
 */
#include "option_parser.h"

#include <gtest/gtest.h>

namespace {

struct Values {
  bool silent = false, verbose = false, list = false, listRunners = false, help = false;
  // The table points into this very object, so it has to stay alive while parsing runs, and a copy
  // of it would not see the writes.
  std::vector<BoolOption> options() {
    return {
        {"silent", 0, "suppress all output", &silent},
        {"verbose", 0, "enable debug output", &verbose},
        {"list", 0, "list configured applications and modules", &list},
        {"list-runners", 0, "list configured script runners", &listRunners},
        {"help", 'h', "help for qlane", &help},
    };
  }
};

struct ParseCase {
  std::vector<std::string> words;
  std::vector<std::string> positionals;
  std::string setOptions;  // the options that end up true, as letters s v l r h
};

// Letters are added in this fixed order, not in the order of the command line, so an expected
// string has to follow it: "vl" even where list is set first.
std::string trueLetters(const Values& values) {
  std::string letters;
  if (values.silent) letters += 's';
  if (values.verbose) letters += 'v';
  if (values.list) letters += 'l';
  if (values.listRunners) letters += 'r';
  if (values.help) letters += 'h';
  return letters;
}

// The cases for f, F, FALSE and False set list first, because an ignored value would otherwise
// look the same as the default false. The last word for an option wins: "--silent" followed by
// "--silent=false" ends false.
TEST(ParseOptions, SplitsOptionsFromPositionalWords) {
  const ParseCase cases[] = {
      {{}, {}, ""},
      {{"billing", "--silent", "check"}, {"billing", "check"}, "s"},
      {{"--silent", "false"}, {"false"}, "s"},
      {{"--silent=0"}, {}, ""},
      {{"--", "--list", "-h", "--"}, {"--list", "-h", "--"}, ""},
      {{"", "-", "help"}, {"", "-", "help"}, ""},
      {{"-h"}, {}, "h"},
      {{"-hh"}, {}, "h"},
      {{"-h=false"}, {}, ""},
      {{"--help=false", "--list"}, {}, "l"},
      {{"--list", "--help"}, {}, "lh"},
      {{"--list", "--list-runners", "x"}, {"x"}, "lr"},
      {{"-test.v", "-test.run=X", "a"}, {"a"}, ""},
      {{"--silent", "--verbose=T", "--silent=false"}, {}, "v"},
      {{"--list=1", "--list=t", "--list=TRUE", "--list=True", "--verbose=true"}, {}, "vl"},
      {{"--list", "--list=0"}, {}, ""},
      {{"--list", "--list=f"}, {}, ""},
      {{"--list", "--list=F"}, {}, ""},
      {{"--list", "--list=FALSE"}, {}, ""},
      {{"--list", "--list=False"}, {}, ""},
      {{"a\xff", "--silent", "b"}, {"a\xff", "b"}, "s"},
  };
  for (const ParseCase& c : cases) {
    // Fresh fields for each case keep an option set by one from showing up in the next.
    Values values;
    ParsedWords parsed = parseOptions(c.words, values.options());
    // The label names the failing case, since all of them share the same three checks.
    std::string label = ::testing::PrintToString(c.words);
    EXPECT_EQ(parsed.error, std::nullopt) << label;
    EXPECT_EQ(parsed.positionals, c.positionals) << label;
    EXPECT_EQ(trueLetters(values), c.setOptions) << label;
  }
}

// Messages are compared whole. For a short run the quoted part starts at the refused letter:
// "-hhxh=1" gets past two h and reports "-xh=1". The name is checked before the value, so
// "--force=yes" is reported as unknown and not as a bad boolean.
TEST(ParseOptions, ReportsMalformedWords) {
  const std::pair<std::string, std::string> cases[] = {
      {"--version", "unknown flag: --version"},
      {"--Silent", "unknown flag: --Silent"},
      {"--sil", "unknown flag: --sil"},
      {"--force=yes", "unknown flag: --force"},
      {"--no\xff=1", "unknown flag: --no\xff"},
      {"-v", "unknown shorthand flag: 'v' in -v"},
      {"-silent", "unknown shorthand flag: 's' in -silent"},
      {"-hx", "unknown shorthand flag: 'x' in -x"},
      {"-hhxh=1", "unknown shorthand flag: 'x' in -xh=1"},
      {"-=h", "unknown shorthand flag: '=' in -=h"},
      {"-'", "unknown shorthand flag: '\\'' in -'"},
      {"-\xc3\xa9t", "unknown shorthand flag: '\xc3\xa9' in -\xc3\xa9t"},
      {"-\xff", "unknown shorthand flag: '\\xff' in -\xff"},
      {"-\t", "unknown shorthand flag: '\\t' in -\t"},
      {"---", "bad flag syntax: ---"},
      {"---list", "bad flag syntax: ---list"},
      {"--=", "bad flag syntax: --="},
      {"--=list", "bad flag syntax: --=list"},
      {"--verbose=maybe",
       "invalid argument \"maybe\" for \"--verbose\" flag: not a boolean value"},
      {"--list=", "invalid argument \"\" for \"--list\" flag: not a boolean value"},
      {"--list=TrUe", "invalid argument \"TrUe\" for \"--list\" flag: not a boolean value"},
      {"--list= true", "invalid argument \" true\" for \"--list\" flag: not a boolean value"},
      {"-h=yes", "invalid argument \"yes\" for \"-h, --help\" flag: not a boolean value"},
      {"--help=\xff\n",
       "invalid argument \"\\xff\\n\" for \"-h, --help\" flag: not a boolean value"},
  };
  for (const auto& [word, message] : cases) {
    Values values;
    // The tested word stands before "--list", so list becoming true would show that the loop ran
    // on past the error.
    ParsedWords parsed = parseOptions({"app", word, "--list"}, values.options());
    EXPECT_EQ(parsed.error, message) << word;
    EXPECT_FALSE(values.list) << "parsing goes on after an error: " << word;
  }
}

TEST(HelpScreen, LinesUpHelpTextsBeyondTheLongestOption) {
  // All the options can share one bool, because building the help screen does not read it.
  bool unused = false;
  // The rows are out of name order and the description below ends in blanks, so sorting and
  // trimming both show. The longest option part, the one with "-a", has 26 bytes, which puts every
  // help text after 29.
  std::vector<BoolOption> options = {
      {"zeta", 0, "last by name", &unused},
      {"a-much-longer-name", 'a', "first by name", &unused},
      {"Upper", 0, "capitals sort first", &unused},
  };
  EXPECT_EQ(helpScreen("Tool  \n\n", "tool [thing]", options),
            "Tool\n"
            "\n"
            "Usage:\n"
            "  tool [thing] [flags]\n"
            "\n"
            "Flags:\n"
            "      --Upper                capitals sort first\n"
            "  -a, --a-much-longer-name   first by name\n"
            "      --zeta                 last by name\n");
}

}  // namespace
