#include "network.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include "system.h"

bool systemAddressFromText(const std::string& text, bool v6, unsigned char* bytes) {
  return ::inet_pton(v6 ? AF_INET6 : AF_INET, text.c_str(), bytes) == 1;
}

// What keeps kept-alive connections out of the scripts is the launcher,
// which closes every descriptor above standard error in the child. Marking
// the socket close-on-exec as well covers any program started otherwise.
curl_socket_t openUninheritedSocket(void*, curlsocktype, curl_sockaddr* address) noexcept {
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

std::string networkErrorText(long code) { return systemErrorText(static_cast<int>(code)); }
