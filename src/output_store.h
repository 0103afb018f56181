#ifndef QLANE_OUTPUT_STORE_H_
#define QLANE_OUTPUT_STORE_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Where the outputs of a run are kept: in memory up to one budget for the
// whole run, and beyond it in one unnamed temporary file of the run's own,
// so that the memory a run takes does not grow with the size of its outputs,
// their number or the number of jobs. Each Output reads back in order,
// whichever of the two holds its bytes.

// The file that takes what does not fit in memory: unnamed, readable by the
// tool alone, gone when it is closed or the tool ends. A platform seam:
// spill_file-posix.cc (O_TMPFILE in the temporary folder, mode 0600) and
// spill_file-win32.cc (a delete-on-close file) define it.
class SpillFile {
 public:
  virtual ~SpillFile() = default;
  // Writes `bytes` at `offset`; false when not all of them could be written.
  virtual bool write(uint64_t offset, std::string_view bytes) = 0;
  // Reads `length` bytes at `offset` into `buffer`; false on failure or a
  // short read.
  virtual bool read(uint64_t offset, char* buffer, size_t length) = 0;
  // Gives the space of bytes that are no longer needed back to the disk
  // where the system allows it; the file keeps its size.
  virtual void release(uint64_t offset, uint64_t length) = 0;
};

// Opens a new spill file, or nothing when the system refuses one.
std::unique_ptr<SpillFile> openSpillFile();

// The run's budget and its spill file, shared by every output made with it.
// An output keeps what it needs of its store, so it may outlive the store.
class OutputStore {
 public:
  // The memory every output of a run may hold together.
  static constexpr size_t kDefaultBudget = 8 << 20;

  // `open` makes the spill file at the first need (tests hand in their own).
  explicit OutputStore(size_t budget = kDefaultBudget,
                       std::function<std::unique_ptr<SpillFile>()> open = openSpillFile);
  ~OutputStore();
  OutputStore(const OutputStore&) = delete;
  OutputStore& operator=(const OutputStore&) = delete;

  // Memory the outputs hold now, within the budget.
  size_t held() const;
  // Counts `bytes` more in the budget when they fit, for whoever keeps
  // output in memory (an Output, or what waits to be written to the
  // console); false when they do not, and nothing is counted then.
  bool takeMemory(size_t bytes);
  // Gives back what takeMemory counted.
  void giveMemory(size_t bytes);

 private:
  friend class Output;
  struct Extent {
    uint64_t offset;
    uint64_t length;
  };
  struct State;
  std::shared_ptr<State> state_;
};

// The bytes a script wrote, in order. Made with a store, it keeps what the
// store's budget allows in memory and the rest in the store's file; made
// from a text, it holds that text in memory. When the file cannot take more
// (no temporary folder, a full disk), the bytes stay in memory: nothing is
// lost while memory lasts.
class Output {
 public:
  Output() = default;
  explicit Output(OutputStore& store) : store_(store.state_) {}
  // A text kept in memory outside any budget.
  Output(std::string text);
  Output(const char* text) : Output(std::string(text)) {}
  ~Output();
  // A copy holds the same bytes; the part in the spill file is shared.
  Output(const Output& other);
  Output& operator=(const Output& other);
  Output(Output&& other) noexcept;
  Output& operator=(Output&& other) noexcept;

  // Appends `bytes`. Throws std::bad_alloc only when memory is needed and
  // none can be had.
  void append(std::string_view bytes);
  // Appends the first `length` bytes of `other`.
  void append(const Output& other, uint64_t length);
  uint64_t size() const { return head_.size() + spilledSize_; }
  bool empty() const { return size() == 0; }
  // The size of the output without the line breaks at its end: where the
  // last byte that is neither "\r" nor "\n" ends.
  uint64_t contentEnd() const { return contentEnd_; }
  // Shortens the output to its first `length` bytes, `length` being at
  // least contentEnd().
  void truncate(uint64_t length);

  // Hands the bytes to `piece` in order, in pieces of at most a few hundred
  // KiB read back from the file; stops early when `piece` returns false.
  // False when the file could not be read back (the pieces so far were
  // handed on).
  bool forEachPiece(const std::function<bool(std::string_view)>& piece) const;
  // The whole output as one text, for small outputs and tests.
  std::string text() const;

  // Same bytes; texts compare through the conversion above.
  friend bool operator==(const Output& first, const Output& second) {
    return first.size() == second.size() && first.text() == second.text();
  }

 private:
  using Extent = OutputStore::Extent;
  // The part in the file, shared by copies and given back by the last.
  struct Spilled {
    std::shared_ptr<OutputStore::State> store;
    std::vector<Extent> extents;
    ~Spilled();
  };
  void noteContent(std::string_view bytes);
  bool spill(std::string_view bytes);
  bool unshare();
  void giveBack();

  std::shared_ptr<OutputStore::State> store_;
  // The bytes in memory come first, those in the file after them, and
  // after those what the file could not take.
  std::string head_;
  // How much of head_ is counted in the store's budget.
  size_t counted_ = 0;
  std::shared_ptr<Spilled> spilled_;
  uint64_t spilledSize_ = 0;
  std::string tail_;
  uint64_t contentEnd_ = 0;
};

#endif  // QLANE_OUTPUT_STORE_H_
