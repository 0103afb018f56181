#ifndef QLANE_NETWORK_H_
#define QLANE_NETWORK_H_

#include <curl/curl.h>

#include <array>
#include <optional>
#include <string>

// What the URL check asks of the system's network layer. This header is a
// platform seam: network-posix.cc and network-win32.cc answer it with the
// system's calls; network.cc holds what both share.

// An IPv4 or IPv6 address, in network byte order: IPv4 in the first four
// bytes.
struct IpAddress {
  bool v6 = false;
  std::array<unsigned char, 16> bytes{};
};

// The address that `text` spells, IPv4 in dotted decimal or IPv6 without
// square brackets; nullopt for anything else. Names are never resolved.
std::optional<IpAddress> parseIpAddress(const std::string& text);

// The system's reading of `text` as an address of one family, IPv6 or
// IPv4, into `bytes`; false when the text is not such an address.
bool systemAddressFromText(const std::string& text, bool v6, unsigned char* bytes);

// The HTTP library's socket-opening callback: opens a socket for `address`
// that programs the tool launches later do not inherit. Gives
// CURL_SOCKET_BAD when the system refuses.
curl_socket_t openUninheritedSocket(void* unused, curlsocktype purpose,
                                    curl_sockaddr* address) noexcept;

// The system's description of the error number of a failed network call,
// as the system words it, such as "Connection refused".
std::string networkErrorText(long code);

#endif  // QLANE_NETWORK_H_
