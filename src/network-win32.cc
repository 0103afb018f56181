#include "network.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include "win32_text.h"

std::optional<IpAddress> parseIpAddress(const std::string& text) {
  IpAddress address;
  if (::inet_pton(AF_INET, text.c_str(), address.bytes.data()) == 1)
    return address;
  address.v6 = true;
  if (::inet_pton(AF_INET6, text.c_str(), address.bytes.data()) == 1)
    return address;
  return std::nullopt;
}

// Sockets are kernel handles on Windows and would otherwise pass to every
// script launched while a kept-alive connection is open.
curl_socket_t openUninheritedSocket(void*, curlsocktype, curl_sockaddr* address) {
  return ::WSASocketW(address->family, address->socktype, address->protocol, nullptr, 0,
                      WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
}

std::string networkErrorText(long code) { return systemMessage(static_cast<unsigned long>(code)); }
