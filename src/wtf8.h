#ifndef QLANE_WTF8_H_
#define QLANE_WTF8_H_

#include <string>
#include <string_view>

// Lossless text between UTF-16, as Windows keeps names, environment values
// and command lines, and the tool's 8-bit text. UTF-16 may hold unpaired
// surrogates; their three-byte forms (ED A0 80 to ED BF BF) carry them
// through the 8-bit text and back, so that a name read from the system
// names the same file when it is handed back.

// The 8-bit form: a surrogate pair becomes the four-byte UTF-8 of its
// character, an unpaired surrogate its own three-byte form, anything else
// its UTF-8.
std::string wtf8FromUtf16(std::u16string_view text);

// The UTF-16 form of 8-bit text: valid UTF-8 and the three-byte forms of
// surrogates are decoded; any other byte that is not part of valid UTF-8
// becomes U+FFFD.
std::u16string utf16FromWtf8(std::string_view text);

#endif  // QLANE_WTF8_H_
