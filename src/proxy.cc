#include "proxy.h"

#include <cstdlib>
#include <optional>
#include <utility>

#include "ascii.h"
#include "network.h"
#include "system.h"

namespace {

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
    text.remove_suffix(1);
  return text;
}

std::string_view withoutBrackets(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    return host.substr(1, host.size() - 2);
  return host;
}

// The first of the two variables that is set and not empty. On Windows
// they come from the wide environment, so that credentials outside the
// code page reach the proxy as UTF-8.
std::string environmentValue(const char* upper, const char* lower) {
  for (const char* name : {upper, lower}) {
    std::optional<std::string> value = environmentVariable(name);
    if (value && !value->empty())
      return *std::move(value);
  }
  return "";
}

bool isLoopback(std::string_view host) {
  if (asciiLower(host) == "localhost")
    return true;
  const std::optional<IpAddress> address = parseIpAddress(std::string(withoutBrackets(host)));
  if (!address)
    return false;
  const auto& b = address->bytes;
  if (!address->v6)
    return b[0] == 127;
  bool zeroes = true;
  for (int i = 0; i < 10; ++i)
    zeroes = zeroes && b[i] == 0;
  if (zeroes && b[10] == 0xff && b[11] == 0xff)  // IPv4-mapped
    return b[12] == 127;
  for (int i = 10; i < 15; ++i)
    zeroes = zeroes && b[i] == 0;
  return zeroes && b[15] == 1;
}

// True when the first `bits` bits of the two addresses agree.
bool samePrefix(const IpAddress& a, const IpAddress& b, int bits) {
  for (int i = 0; bits > 0; ++i, bits -= 8) {
    const unsigned mask = bits >= 8 ? 0xff : (0xff << (8 - bits)) & 0xff;
    if ((a.bytes[i] & mask) != (b.bytes[i] & mask))
      return false;
  }
  return true;
}

// An entry's host and port ("" when it names none). "[::1]:80", "::1",
// "host:80" and "host" are all understood.
std::pair<std::string_view, std::string_view> splitPort(std::string_view entry) {
  if (entry.starts_with("[")) {
    const size_t close = entry.find(']');
    if (close == std::string_view::npos)
      return {entry, ""};
    std::string_view rest = entry.substr(close + 1);
    return {entry.substr(1, close - 1), rest.starts_with(":") ? rest.substr(1) : ""};
  }
  const size_t colon = entry.find(':');
  if (colon == std::string_view::npos || entry.find(':', colon + 1) != std::string_view::npos)
    return {entry, ""};  // no port, or a bare IPv6 address
  return {entry.substr(0, colon), entry.substr(colon + 1)};
}

// Whether one entry of the exemption list covers the host (lower case,
// without brackets) and its port.
bool exempts(std::string_view entry, const std::string& host,
             const std::optional<IpAddress>& hostAddress, const std::string& port) {
  const size_t slash = entry.find('/');
  if (slash != std::string_view::npos) {
    const std::optional<IpAddress> block = parseIpAddress(std::string(entry.substr(0, slash)));
    const std::string_view lengthText = entry.substr(slash + 1);
    if (!block || !hostAddress || block->v6 != hostAddress->v6 || lengthText.empty() ||
        lengthText.size() > 3 ||
        lengthText.find_first_not_of("0123456789") != std::string_view::npos)
      return false;
    const int length = std::atoi(std::string(lengthText).c_str());
    return length <= (block->v6 ? 128 : 32) && samePrefix(*block, *hostAddress, length);
  }
  const auto [name, entryPort] = splitPort(entry);
  if (!entryPort.empty() && entryPort != port)
    return false;
  if (const std::optional<IpAddress> address = parseIpAddress(std::string(name)))
    return hostAddress && address->v6 == hostAddress->v6 && address->bytes == hostAddress->bytes;
  std::string_view domain = name;
  if (domain.starts_with("*."))
    domain.remove_prefix(1);
  if (domain.empty())
    return false;
  const bool coversItself = domain.front() != '.';
  const std::string suffix = coversItself ? "." + std::string(domain) : std::string(domain);
  return host.ends_with(suffix) || (coversItself && host == domain);
}

bool isExempt(std::string_view noProxy, std::string_view host, int port) {
  const std::string lowerHost = asciiLower(withoutBrackets(host));
  const std::optional<IpAddress> hostAddress = parseIpAddress(lowerHost);
  const std::string portText = std::to_string(port);
  const std::string list = asciiLower(noProxy);
  for (size_t start = 0; start <= list.size();) {
    size_t end = list.find(',', start);
    if (end == std::string::npos)
      end = list.size();
    const std::string_view entry = trimmed(std::string_view(list).substr(start, end - start));
    if (entry == "*" || (!entry.empty() && exempts(entry, lowerHost, hostAddress, portText)))
      return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

ProxySettings proxySettingsFromEnvironment() {
  return {environmentValue("HTTP_PROXY", "http_proxy"),
          environmentValue("HTTPS_PROXY", "https_proxy"),
          environmentValue("NO_PROXY", "no_proxy")};
}

std::string chooseProxy(const ProxySettings& settings, std::string_view scheme,
                        std::string_view host, int port) {
  const std::string& proxy = scheme == "https" ? settings.httpsProxy : settings.httpProxy;
  if (proxy.empty() || isLoopback(host) || isExempt(settings.noProxy, host, port))
    return "";
  return proxy;
}
