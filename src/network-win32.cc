#include "network.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include "win32_text.h"

bool isLoopbackAddress(std::string host) {
  if (host.starts_with("[") && host.ends_with("]"))
    host = host.substr(1, host.size() - 2);
  in_addr v4;
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1)
    return v4.S_un.S_un_b.s_b1 == 127;
  in6_addr v6;
  if (::inet_pton(AF_INET6, host.c_str(), &v6) != 1)
    return false;
  return IN6_IS_ADDR_LOOPBACK(&v6) || (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127);
}

// Sockets are kernel handles on Windows and would otherwise pass to every
// script launched while a kept-alive connection is open.
curl_socket_t openUninheritedSocket(void*, curlsocktype, curl_sockaddr* address) {
  return ::WSASocketW(address->family, address->socktype, address->protocol, nullptr, 0,
                      WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
}

std::string networkErrorText(long code) { return systemMessage(static_cast<unsigned long>(code)); }
