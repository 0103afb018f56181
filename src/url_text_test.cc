#include "url_text.h"

#include <gtest/gtest.h>

namespace {

TEST(UrlTextTest, FindsTheSchemeOnlyAtTheStart) {
  const struct {
    std::string url;
    std::string scheme;
  } cases[] = {
      {"http://host/", "http"},
      {"HTTPS://host/", "https"},
      {"svn+ssh.x-1:rest", "svn+ssh.x-1"},
      {"host:8080/health", "host"},  // a scheme, though the operator meant a host
      {"1http://host/", ""},
      {"ht tp://host/", ""},
      {"//host/path", ""},
      {"/path:with:colons", ""},
      {"http", ""},
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(schemeOf(c.url), c.scheme) << c.url;
}

TEST(UrlTextTest, TellsWhetherAUrlNamesAHost) {
  const struct {
    std::string url;
    bool hasHost;
  } cases[] = {
      {"http://host", true},
      {"http://host:8080/health", true},
      {"http://ops:s3cret@host/", true},
      {"http://[::1]:80/", true},
      {"http://a@b@host/", true},
      {"http:///health", false},
      {"http://:8080/", false},
      {"http://ops:s3cret@/", false},
      {"http://ops:s3cret@:8080/", false},
      {"http://?x", false},
      {"http://#x", false},
      {"https://", false},
      {"http:/host/", false},
      {"host/health", false},
      {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(hasHost(c.url), c.hasHost) << c.url;
}

TEST(UrlTextTest, HidesThePasswordAlone) {
  const std::pair<std::string, std::string> cases[] = {
      {"http://ops:s3cret@host/", "http://ops:***@host/"},
      {"//ops:s3cret@host/x", "//ops:***@host/x"},
      // Whatever the password holds, up to the last "@"; an "@" further on
      // hides more.
      {"http://ops:s3:cr@t@host:80/", "http://ops:***@host:80/"},
      {"http://ops:se/cret@host/", "http://ops:***@host/"},
      {"http://ops:se?cr/et@host/x?y", "http://ops:***@host/x?y"},
      {"http://ops:12/34@host/", "http://ops:***@host/"},
      {"http://ops:s3cret@host:80/?q=a:b@c", "http://ops:***@c"},
      {"http://ops/x:y@host/", "http://ops/x:y@host/"},
      {"http://ops:s3#cret@host/", "http://ops:***@host/"},
      {"http://ops:@host/", "http://ops:@host/"},
      {"http://ops@host/", "http://ops@host/"},
      {"http://host/path:x@y", "http://host/path:x@y"},
      {"http:ops:s3cret@host", "http:ops:s3cret@host"},  // no authority
      {"", ""},
  };
  for (const auto& [url, shown] : cases)
    EXPECT_EQ(redacted(url), shown) << url;
}

TEST(UrlTextTest, RefusesControlCharactersAndAMissingScheme) {
  const std::pair<std::string, Error> cases[] = {
      {"http://host/", std::nullopt},
      {"http://host/a b\xc3\xa9", std::nullopt},
      {"http://host/a\tb", "invalid control character in URL"},
      {std::string("http://host/\0", 13), "invalid control character in URL"},
      {"http://host/\x7f", "invalid control character in URL"},
      {":8080/health", "missing protocol scheme"},
  };
  for (const auto& [url, problem] : cases)
    EXPECT_EQ(syntaxProblem(url), problem) << url;
}

TEST(UrlTextTest, ResolvesLocationsThatNeedNoBasePath) {
  const struct {
    std::string location;
    std::optional<std::string> absolute;
  } cases[] = {
      {"https://elsewhere/x", "https://elsewhere/x"},
      {"ftp://files/x", "ftp://files/x"},
      {"//elsewhere/x", "http://elsewhere/x"},
      {"///x", "http:///x"},  // refused later: no host
      {"/x", std::nullopt},
      {"x?y", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(absoluteLocation("http", c.location), c.absolute) << c.location;
}

}  // namespace
