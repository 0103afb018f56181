#ifndef QLANE_LOGGER_H_
#define QLANE_LOGGER_H_

#include <concepts>
#include <string>
#include <string_view>

#include "error.h"

// The two colour sequences shared by the logger and the report's red line.
inline constexpr std::string_view kRed = "\033[31m";
inline constexpr std::string_view kReset = "\033[0m";

// The logger's switches, set once by initLogger before the run handler.
extern bool silentMode;
extern bool verboseMode;

// Copies the --silent and --verbose options into the logger's modes;
// --silent wins over --verbose.
void initLogger(bool silent, bool verbose);

namespace logging_detail {

inline std::string operandText(std::string_view text) { return std::string(text); }
inline std::string operandText(const char* text) { return text; }
inline std::string operandText(const std::string& text) { return text; }
inline std::string operandText(const Error& error) { return error.value_or(""); }
template <std::integral Number>
std::string operandText(Number number) {
  return std::to_string(number);
}

// The operands in their plain form, separated by single blanks, ended by a
// line feed.
template <typename... Operands>
std::string lineOf(const Operands&... operands) {
  std::string line;
  bool first = true;
  ((line += (first ? "" : " "), line += operandText(operands), first = false), ...);
  line += '\n';
  return line;
}

void writeOut(const std::string& line);
void writeDebug(const std::string& line);
void writeError(const std::string& line);
[[noreturn]] void writeFatal(const std::string& line);

}  // namespace logging_detail

// The tool's path to the console. Info and Println write to standard output
// unless silent; Debug only when verbose; Error writes a red line to standard
// error in every mode; Fatalln does the same and ends the process with 1.
struct Logger {
  template <typename... Operands>
  void Info(const Operands&... operands) const {
    logging_detail::writeOut(logging_detail::lineOf(operands...));
  }
  template <typename... Operands>
  void Println(const Operands&... operands) const {
    logging_detail::writeOut(logging_detail::lineOf(operands...));
  }
  template <typename... Operands>
  void Debug(const Operands&... operands) const {
    logging_detail::writeDebug(logging_detail::lineOf(operands...));
  }
  template <typename... Operands>
  void Error(const Operands&... operands) const {
    logging_detail::writeError(logging_detail::lineOf(operands...));
  }
  template <typename... Operands>
  [[noreturn]] void Fatalln(const Operands&... operands) const {
    logging_detail::writeFatal(logging_detail::lineOf(operands...));
  }
};

inline constexpr Logger logger{};

#endif  // QLANE_LOGGER_H_
