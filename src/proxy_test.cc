#include "proxy.h"

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "system.h"

#ifdef _WIN32
#include <windows.h>

#include "win32_text.h"
#endif

namespace {

// Sets an environment variable (unsets it for nothing) the way the operator's
// shell would: through the wide environment on Windows.
void setVariable(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
  ::SetEnvironmentVariableW(toWide(name).c_str(), value ? toWide(*value).c_str() : nullptr);
#else
  if (value)
    ::setenv(name.c_str(), value->c_str(), 1);
  else
    ::unsetenv(name.c_str());
#endif
}

const ProxySettings kProxies = {"http://web-proxy:3128", "http://tls-proxy:3128", ""};

TEST(ProxyTest, EachSchemeTakesItsOwnVariable) {
  EXPECT_EQ(chooseProxy(kProxies, "http", "example.com", 80), "http://web-proxy:3128");
  EXPECT_EQ(chooseProxy(kProxies, "https", "example.com", 443), "http://tls-proxy:3128");
  EXPECT_EQ(chooseProxy({"", "http://tls-proxy:3128", ""}, "http", "example.com", 80), "");
  EXPECT_EQ(chooseProxy({"http://web-proxy:3128", "", ""}, "https", "example.com", 443), "");
}

TEST(ProxyTest, LoopbackNeverGoesThroughAProxy) {
  for (const char* host : {"localhost", "LocalHost", "127.0.0.1", "127.255.0.9", "[::1]",
                           "[::ffff:127.0.0.1]", "[0:0:0:0:0:0:0:1]"})
    EXPECT_EQ(chooseProxy(kProxies, "http", host, 80), "") << host;
  for (const char* host : {"128.0.0.1", "[::2]", "[::ffff:10.0.0.1]", "localhost.example.com",
                           "127.0.0.1.example.com"})
    EXPECT_NE(chooseProxy(kProxies, "http", host, 80), "") << host;
}

TEST(ProxyTest, NoProxyExemptsTheHostsItCovers) {
  const struct {
    const char* noProxy;
    const char* host;
    int port;
    bool exempt;
  } cases[] = {
      {"*", "example.com", 80, true},
      {" other.com , *", "example.com", 80, true},
      {"example.com", "example.com", 80, true},
      {"example.com", "API.Example.COM", 80, true},
      {"EXAMPLE.com", "example.com", 80, true},
      {"example.com", "badexample.com", 80, false},
      {"example.com", "example.com.evil", 80, false},
      {".example.com", "example.com", 80, false},
      {".example.com", "api.example.com", 80, true},
      {"*.example.com", "example.com", 80, false},
      {"*.example.com", "api.example.com", 80, true},
      {"example.com:8080", "example.com", 8080, true},
      {"example.com:8080", "example.com", 80, false},
      {"10.1.2.3", "10.1.2.3", 80, true},
      {"10.1.2.3", "10.1.2.4", 80, false},
      {"10.1.2.3:443", "10.1.2.3", 80, false},
      {"10.0.0.0/8", "10.200.3.4", 80, true},
      {"10.0.0.0/8", "11.0.0.1", 80, false},
      {"10.0.0.0/8", "example.com", 80, false},
      {"192.168.1.0/23", "192.168.0.77", 80, true},
      {"192.168.1.0/23", "192.168.2.1", 80, false},
      {"0.0.0.0/0", "8.8.8.8", 80, true},
      {"10.0.0.0/33", "10.0.0.1", 80, false},
      {"2001:db8::1", "[2001:db8::1]", 80, true},
      {"[2001:db8::1]:80", "[2001:db8::1]", 80, true},
      {"[2001:db8::1]:80", "[2001:db8::1]", 81, false},
      {"2001:db8::/32", "[2001:db8:5::7]", 80, true},
      {"2001:db8::/32", "[2001:db9::7]", 80, false},
      {"2001:db8::/32", "10.0.0.1", 80, false},
      {"", "example.com", 80, false},
      {" , ,", "example.com", 80, false},
      {".", "example.com", 80, false},
  };
  for (const auto& c : cases) {
    const ProxySettings settings = {"http://web-proxy:3128", "", c.noProxy};
    EXPECT_EQ(chooseProxy(settings, "http", c.host, c.port).empty(), c.exempt)
        << '"' << c.noProxy << "\" for " << c.host << ":" << c.port;
  }
}

// Credentials and host names outside any code page reach the proxy as the
// UTF-8 the operator set.
TEST(ProxySettingsTest, ReadVariablesOutsideTheCodePageIntact) {
  // "jürgen:пароль", "李:€🔑", "bücher" and "пример".
  const std::string httpProxy =
      "http://j\xc3\xbcrgen:\xd0\xbf\xd0\xb0\xd1\x80\xd0\xbe\xd0\xbb\xd1\x8c"
      "@proxy.example:3128";
  const std::string httpsProxy =
      "http://\xe6\x9d\x8e:\xe2\x82\xac\xf0\x9f\x94\x91@proxy.example:3129";
  const std::string noProxy =
      "b\xc3\xbc" "cher.example,\xd0\xbf\xd1\x80\xd0\xb8\xd0\xbc\xd0\xb5\xd1\x80.example";
  const char* names[] = {"HTTP_PROXY", "HTTPS_PROXY", "NO_PROXY",
                         "http_proxy", "https_proxy", "no_proxy"};
  std::optional<std::string> saved[6];
  for (int i = 0; i < 6; ++i)
    saved[i] = environmentVariable(names[i]);
  // On Windows the lower-case names are the same variables.
  for (int i = 3; i < 6; ++i)
    setVariable(names[i], std::nullopt);
  setVariable("HTTP_PROXY", httpProxy);
  setVariable("HTTPS_PROXY", httpsProxy);
  setVariable("NO_PROXY", noProxy);

  const ProxySettings settings = proxySettingsFromEnvironment();
  EXPECT_EQ(settings.httpProxy, httpProxy);
  EXPECT_EQ(settings.httpsProxy, httpsProxy);
  EXPECT_EQ(settings.noProxy, noProxy);

  for (int i = 0; i < 6; ++i)
    setVariable(names[i], saved[i]);
}

}  // namespace
