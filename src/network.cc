/*
 * Tries the text as IPv4 first, then as IPv6, with one zero-initialised IpAddress receiving the
 * bytes.
 */
#include "network.h"

std::optional<IpAddress> parseIpAddress(const std::string& text) {
  IpAddress address;
  if (systemAddressFromText(text, false, address.bytes.data()))
    return address;
  address.v6 = true;
  if (systemAddressFromText(text, true, address.bytes.data()))
    return address;
  return std::nullopt;
}
