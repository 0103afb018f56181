#include "network.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include "win32_text.h"

bool systemAddressFromText(const std::string& text, bool v6, unsigned char* bytes) {
  return ::inet_pton(v6 ? AF_INET6 : AF_INET, text.c_str(), bytes) == 1;
}

// Sockets are kernel handles on Windows and would otherwise pass to every
// script launched while a kept-alive connection is open.
curl_socket_t openUninheritedSocket(void*, curlsocktype, curl_sockaddr* address) noexcept {
  return ::WSASocketW(address->family, address->socktype, address->protocol, nullptr, 0,
                      WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
}

std::string networkErrorText(long code) { return systemMessage(static_cast<unsigned long>(code)); }
