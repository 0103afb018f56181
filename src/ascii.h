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

// True when the texts are the same but for the case of ASCII letters.
// Allocates nothing.
constexpr bool asciiEqualIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (asciiLowerByte(a[i]) != asciiLowerByte(b[i]))
      return false;
  }
  return true;
}

// A library's message as the tool's own: "Bad hostname" reads "bad
// hostname", while an abbreviation such as "CONNECT" keeps its capitals.
inline std::string lowerFirst(std::string text) {
  auto upper = [](char c) { return c >= 'A' && c <= 'Z'; };
  if (!text.empty() && upper(text[0]) && (text.size() == 1 || !upper(text[1])))
    text[0] = asciiLowerByte(text[0]);
  return text;
}

#endif  // QLANE_ASCII_H_
