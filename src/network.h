#ifndef QLANE_NETWORK_H_
#define QLANE_NETWORK_H_

#include <curl/curl.h>

#include <string>

// What the URL check asks of the system's network layer. This header is a
// platform seam: network-posix.cc answers it with the system's calls.

// True when `host` is a literal loopback address: IPv4 in 127.0.0.0/8, the
// IPv6 address ::1 or an IPv4-mapped loopback address, IPv6 with or
// without its square brackets. Names are never resolved: "localhost" and
// anything else that is not an address give false.
bool isLoopbackAddress(std::string host);

// The HTTP library's socket-opening callback: opens a socket for `address`
// that programs the tool launches later do not inherit. Gives
// CURL_SOCKET_BAD when the system refuses.
curl_socket_t openUninheritedSocket(void* unused, curlsocktype purpose, curl_sockaddr* address);

// The system's description of the error number of a failed network call,
// as the system words it, such as "Connection refused".
std::string networkErrorText(long code);

#endif  // QLANE_NETWORK_H_
