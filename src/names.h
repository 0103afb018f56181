#ifndef QLANE_NAMES_H_
#define QLANE_NAMES_H_

#include <string>
#include <string_view>

// True when the two names are equal once surrounding Unicode white space is
// removed, compared character by character under simple case folding.
bool sameName(std::string_view left, std::string_view right);

// The name alone when it matches its folder's name, else "name (folder)".
std::string displayName(std::string_view name, std::string_view folder);

#endif  // QLANE_NAMES_H_
