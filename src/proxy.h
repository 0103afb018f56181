#ifndef QLANE_PROXY_H_
#define QLANE_PROXY_H_

#include <string>
#include <string_view>

// Which proxy, if any, carries a URL check's request. The decision is made
// here alone; the HTTP library is handed only its result.

// The proxy settings as the environment gives them: each value is the
// upper-case variable when it is set and not empty, else the lower-case
// one, else empty.
struct ProxySettings {
  std::string httpProxy;   // HTTP_PROXY, http_proxy
  std::string httpsProxy;  // HTTPS_PROXY, https_proxy
  std::string noProxy;     // NO_PROXY, no_proxy
};

// Reads the six variables.
ProxySettings proxySettingsFromEnvironment();

// The proxy for a request with `scheme` ("http" or "https", lower case) to
// `host` (as written in the URL, IPv6 addresses in square brackets) and
// `port` (the URL's, or the scheme's default). Empty means a direct
// connection: always for "localhost" and loopback addresses, for a host that
// `noProxy` exempts, and when the scheme's variable is empty.
//
// `noProxy` is a comma-separated list; blanks around entries are ignored and
// letter case does not matter. "*" exempts every host. An IP address
// exempts that address, and an address with a prefix length ("10.0.0.0/8")
// every address in that block. A name exempts itself and the names under
// it ("example.com" covers "api.example.com"); with a leading "." or "*."
// it exempts only the names under it. An entry may end in ":PORT" (IPv6
// addresses then in square brackets), and then covers only that port.
std::string chooseProxy(const ProxySettings& settings, std::string_view scheme,
                        std::string_view host, int port);

#endif  // QLANE_PROXY_H_
