#ifndef QLANE_FUZZ_ARGUMENT_WORDS_H_
#define QLANE_FUZZ_ARGUMENT_WORDS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The words of an argument vector taken from fuzzer bytes: each word is ended
// by a NUL byte, and a last word may lack it. Empty words are kept.
inline std::vector<std::string> argumentWords(const uint8_t* data, size_t size) {
  std::vector<std::string> words;
  std::string word;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      words.push_back(std::move(word));
      word.clear();
    } else {
      word += static_cast<char>(data[i]);
    }
  }
  if (!word.empty())
    words.push_back(std::move(word));
  return words;
}

#endif  // QLANE_FUZZ_ARGUMENT_WORDS_H_
