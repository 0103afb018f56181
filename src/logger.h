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

// Each operand in its plain form: a text unchanged, an error as its
// message, a number in decimal.
inline void appendOperand(std::string& line, std::string_view text) { line += text; }
inline void appendOperand(std::string& line, const char* text) { line += text; }
inline void appendOperand(std::string& line, const std::string& text) { line += text; }
inline void appendOperand(std::string& line, const Error& error) {
  if (error)
    line += *error;
}
template <std::integral Number>
void appendOperand(std::string& line, Number number) {
  line += std::to_string(number);
}

// The operands separated by single blanks, ended by a line feed.
template <typename... Operands>
std::string lineOf(const Operands&... operands) {
  std::string line;
  bool first = true;
  ((line += (first ? "" : " "), appendOperand(line, operands), first = false), ...);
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
