#include "network.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include "system.h"

std::optional<IpAddress> parseIpAddress(const std::string& text) {
  IpAddress address;
  if (::inet_pton(AF_INET, text.c_str(), address.bytes.data()) == 1)
    return address;
  address.v6 = true;
  if (::inet_pton(AF_INET6, text.c_str(), address.bytes.data()) == 1)
    return address;
  return std::nullopt;
}

// What keeps kept-alive connections out of the scripts is the launcher,
// which closes every descriptor above standard error in the child. Marking
// the socket close-on-exec as well covers any program started otherwise.
curl_socket_t openUninheritedSocket(void*, curlsocktype, curl_sockaddr* address) {
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

std::string networkErrorText(long code) { return systemErrorText(static_cast<int>(code)); }
