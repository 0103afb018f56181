#ifndef QLANE_QUOTE_H_
#define QLANE_QUOTE_H_

#include <string>
#include <string_view>

// Quotes a text for messages: double quotes around it, a backslash before
// a double quote or backslash, printable characters as they are, the usual
// escapes (\a \b \f \n \r \t \v) for those control characters, \xNN for
// other control bytes and bytes that are not valid UTF-8, and \uNNNN or
// \UNNNNNNNN for any other character that is not printable.
std::string quote(std::string_view text);

// Quotes one character (the first UTF-8 sequence of `character`, or its first
// byte when that is not valid UTF-8) between single quotes, escaped by the
// same rule; a single quote inside is escaped, a double quote is not.
std::string quoteCharacter(std::string_view character);

// A name as the console shows it: the C0 control characters other than tab,
// DEL, the C1 control characters, the bidirectional controls (U+061C,
// U+200E-U+200F, U+202A-U+202E, U+2066-U+2069) and bytes 0x80-0x9f outside
// any valid UTF-8 sequence escaped as quote escapes them ("\n", "\x1b",
// "\u0085", "\u202e", "\x9b"), everything else as it is, so that a name
// cannot move the cursor, start a line of its own or reorder what follows. Every place that prints a name or
// a path on the console goes through this; the result record keeps the
// exact text.
std::string escapeControls(std::string_view text);

#endif  // QLANE_QUOTE_H_
