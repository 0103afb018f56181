#ifndef QLANE_ASCII_H_
#define QLANE_ASCII_H_

#include <string>
#include <string_view>

// The byte with an ASCII capital A to Z lowered; every other byte stays as
// it is.
constexpr char asciiLowerByte(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The text with the ASCII capitals A to Z lowered; every other byte, UTF-8
// sequences included, stays as it is.
inline std::string asciiLower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    c = asciiLowerByte(c);
  return lower;
}

#endif  // QLANE_ASCII_H_
