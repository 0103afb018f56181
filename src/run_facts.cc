#include "run_facts.h"

#include <algorithm>

#include "unicode.h"


size_t countFailed(const std::vector<actionResult>& results) {
  size_t failed = 0;
  for (const actionResult& result : results)
    failed += result.err.has_value();
  return failed;
}

namespace {

// Output lines up to this size are handed on in one piece.
constexpr size_t kLongLine = 64 << 10;

// Splits an output into its shown lines as its pieces arrive. Line breaks
// are held back, as counts, until text follows them: those at the end of the
// output are dropped, and carriage returns followed by a line feed end a
// line. A line is kept until it ends or passes kLongLine.
class ShownLineSplitter {
 public:
  explicit ShownLineSplitter(const ShownPiece& piece) : piece_(piece) {}

  void feed(std::string_view bytes) {
    while (!bytes.empty()) {
      const size_t text = bytes.find_first_of("\r\n");
      if (text != 0) {
        takeHeldBreaks();
        addText(bytes.substr(0, text));
        if (text == std::string_view::npos)
          return;
        bytes.remove_prefix(text);
      }
      if (bytes.front() == '\n') {
        ++lineFeeds_;
        carriageReturns_ = 0;
      } else {
        ++carriageReturns_;
      }
      bytes.remove_prefix(1);
    }
  }

  void finish() {
    if (content_)
      endLine();
  }

 private:
  // Text follows the held breaks: each line feed ends a line, and the
  // carriage returns after the last one belong to the new line.
  void takeHeldBreaks() {
    for (; lineFeeds_ > 0; --lineFeeds_)
      endLine();
    while (carriageReturns_ > 0) {
      const size_t some = std::min<uint64_t>(carriageReturns_, kLongLine);
      addText(std::string(some, '\r'));
      carriageReturns_ -= some;
    }
  }

  void addText(std::string_view text) {
    content_ = true;
    line_.append(text);
    if (line_.size() <= kLongLine)
      return;
    const size_t edge = characterEdge(line_);
    piece_(std::string_view(line_).substr(0, edge), !begun_, false);
    begun_ = true;
    line_.erase(0, edge);
  }

  void endLine() {
    piece_(line_, !begun_, true);
    line_.clear();
    begun_ = false;
  }

  const ShownPiece& piece_;
  std::string line_;
  bool begun_ = false;
  bool content_ = false;
  uint64_t lineFeeds_ = 0;
  uint64_t carriageReturns_ = 0;
};

}  // namespace

bool forEachShownLine(const Output& output, const ShownPiece& piece) {
  ShownLineSplitter splitter(piece);
  const bool whole = output.forEachPiece([&splitter](std::string_view bytes) {
    splitter.feed(bytes);
    return true;
  });
  splitter.finish();
  return whole;
}
