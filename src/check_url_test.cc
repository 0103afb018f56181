/*
 * Runs parseCheckUrl over two tables, texts that must parse into given fields and texts that must
 * fail with an exact message, and prints the input text on a mismatch to tell which row broke.
 */
#include "check_url.h"

#include <gtest/gtest.h>

namespace {

using namespace std::string_literals;

TEST(ParseCheckUrlTest, SplitsFieldsAndDecodesTheBody) {
  // The "s" suffix on the "%00%ff%25" row keeps all three bytes; a plain literal would end at the
  // zero byte.
  const struct Case {
    std::string text;
    std::string url, code, body;
  } cases[] = {
      {"", "", "", ""},
      {"http://h/x", "http://h/x", "", ""},
      {"http://h/x 200", "http://h/x", "200", ""},
      {"http://h/x 200 OK", "http://h/x", "200", "OK"},
      {"http://h/x  OK", "http://h/x", "", "OK"},          // two blanks: no code
      {"http://h/x 200 ", "http://h/x", "200", ""},        // trailing blank: no body
      {" 200", "", "200", ""},
      {"u 0200 x", "u", "0200", "x"},                      // the code is kept as written
      {"u 2xx all+is+well", "u", "2xx", "all is well"},
      {"u 200 all%20is%20well", "u", "200", "all is well"},
      {"u 200 1%2b1%2B1", "u", "200", "1+1+1"},
      {"u 200 OK%0a%0D", "u", "200", "OK\n\r"},
      {"u 200 %00%ff%25", "u", "200", "\0\xff%"s},
      {"u 200 caf\xc3\xa9", "u", "200", "caf\xc3\xa9"},
      {"u\t200", "u\t200", "", ""},                        // a tab is no separator
      {"u 200\tOK", "u", "200\tOK", ""},
  };
  for (const Case& c : cases) {
    const CheckUrlOrError parsed = parseCheckUrl(c.text);
    // Ends the test at the first refused text, since the fields must not be used beside an error;
    // a wrong field below still lets later rows run.
    ASSERT_EQ(parsed.error, std::nullopt) << c.text;
    EXPECT_EQ(parsed.checkUrl.url, c.url) << c.text;
    EXPECT_EQ(parsed.checkUrl.expectedCode, c.code) << c.text;
    EXPECT_EQ(parsed.checkUrl.expectedBody, c.body) << c.text;
  }
}

TEST(ParseCheckUrlTest, RejectsExtraFieldsBeforeBadEscapes) {
  // "u 200 % %" has both four fields and a bad escape, so it passes only while the count is
  // checked before the body is decoded. Three blanks alone make four empty fields.
  const std::pair<std::string, std::string> cases[] = {
      {"u 200 a b", "check url is bad"},
      {"   ", "check url is bad"},
      {"u 200 % %", "check url is bad"},
      {"u 200 100%", "check body decode failed"},
      {"u 200 %4", "check body decode failed"},
      {"u 200 %4g", "check body decode failed"},
      {"u 200 %g4", "check body decode failed"},
      {"u  %", "check body decode failed"},
      {"u 200 ok%+20", "check body decode failed"},
  };
  for (const auto& [text, error] : cases)
    EXPECT_EQ(parseCheckUrl(text).error, error) << text;
}

}  // namespace
