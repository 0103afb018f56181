/*
 * Keeps output bytes in memory while a shared budget lasts and sends the overflow to one spill
 * file. An Output fills head_ first, then extents of the file, then tail_ once the file fails it,
 * and forEachPiece reads them back in that order. The State behind a store carries the budget
 * count, the file and its end; outputs and their spilled parts hold it by shared_ptr. Copies share
 * a spilled part until one of them changes it, when unshare writes that one its own. State takes
 * no lock, so outputs of one store must not be used from several threads at once.
 */
#include "output_store.h"

#include <algorithm>
#include <new>
#include <utility>

namespace {

// How much of the file is read back at a time.
constexpr size_t kReadPiece = 256 << 10;

}  // namespace

// What the outputs of one store share; the last of them, or the store,
// closes the file.
struct OutputStore::State {
  const size_t budget;
  size_t held = 0;
  std::function<std::unique_ptr<SpillFile>()> open;
  std::unique_ptr<SpillFile> file;
  // A refused open is remembered, so it is tried once per store and not again for each append.
  bool openFailed = false;
  // The offset of the next write. It only grows, so released ranges are not reused.
  uint64_t end = 0;

  bool takeMemory(size_t bytes) {
    // Comparing with what is left avoids an overflow in held + bytes. The subtraction cannot wrap
    // while giveMemory gets back only what was taken. With a budget of 10 and 7 held, 3 more bytes
    // fit and 4 do not.
    if (bytes > budget - held)
      return false;
    held += bytes;
    return true;
  }
  void giveMemory(size_t bytes) { held -= bytes; }

  // Writes `bytes` at the end of the spill file and appends where they went
  // to `extents`; false when there is no file or the write failed.
  bool spill(std::string_view bytes, std::vector<Extent>& extents) {
    if (!file && !openFailed) {
      file = open();
      openFailed = file == nullptr;
    }
    if (!file)
      return false;
    const uint64_t offset = end;
    // Whatever happened to a failed write, its place is not taken again.
    end += bytes.size();
    if (!file->write(offset, bytes))
      return false;
    // A write that follows directly on the last extent lengthens it: {0, 5} and 3 bytes at 5 give
    // {0, 8}. If another output wrote in between, a new extent starts.
    if (!extents.empty() && extents.back().offset + extents.back().length == offset)
      extents.back().length += bytes.size();
    else
      extents.push_back({offset, bytes.size()});
    return true;
  }

  // `from` counts from the start of the extent, not of the file.
  bool readBack(const Extent& extent, uint64_t from, char* buffer, size_t length) {
    return file && file->read(extent.offset + from, buffer, length);
  }

  void release(const std::vector<Extent>& extents) {
    if (!file)
      return;
    for (const Extent& extent : extents)
      file->release(extent.offset, extent.length);
  }
};

OutputStore::OutputStore(size_t budget, std::function<std::unique_ptr<SpillFile>()> open)
    : state_(std::make_shared<State>(State{budget, 0, std::move(open), nullptr, false, 0})) {}

OutputStore::~OutputStore() = default;

size_t OutputStore::held() const { return state_->held; }

bool OutputStore::takeMemory(size_t bytes) { return state_->takeMemory(bytes); }

void OutputStore::giveMemory(size_t bytes) { state_->giveMemory(bytes); }

// Runs once per shared part, when its last holder lets go. Copying a Spilled that has extents
// would release them twice, so it is passed by pointer and built from an empty list.
Output::Spilled::~Spilled() { store->release(extents); }

// store_ stays null, so nothing is counted. "ab\r\n" has its content end at 2, and a text of line
// breaks alone at 0.
Output::Output(std::string text) : head_(std::move(text)) {
  const size_t last = head_.find_last_not_of("\r\n");
  contentEnd_ = last == std::string::npos ? 0 : last + 1;
}

Output::~Output() { giveBack(); }

// counted_ is left at 0: the budget counted these bytes for the original, and only the original
// gives them back.
Output::Output(const Output& other)
    : store_(other.store_),
      head_(other.head_),
      spilled_(other.spilled_),
      spilledSize_(other.spilledSize_),
      tail_(other.tail_),
      contentEnd_(other.contentEnd_) {}

Output& Output::operator=(const Output& other) {
  // The copy is complete before this output changes, so a failed allocation leaves it as it was.
  if (this != &other)
    *this = Output(other);
  return *this;
}

Output::Output(Output&& other) noexcept
    : store_(other.store_),
      head_(std::move(other.head_)),
      counted_(std::exchange(other.counted_, 0)),
      spilled_(std::move(other.spilled_)),
      spilledSize_(std::exchange(other.spilledSize_, 0)),
      tail_(std::move(other.tail_)),
      contentEnd_(std::exchange(other.contentEnd_, 0)) {
  // A moved-from string may hold anything, so both are cleared to leave `other` empty and usable
  // with its store.
  other.head_.clear();
  other.tail_.clear();
}

Output& Output::operator=(Output&& other) noexcept {
  if (this == &other)
    return *this;
  // Must come before store_ is replaced, because counted_ belongs to the old store.
  giveBack();
  store_ = other.store_;
  head_ = std::move(other.head_);
  counted_ = std::exchange(other.counted_, 0);
  spilled_ = std::move(other.spilled_);
  spilledSize_ = std::exchange(other.spilledSize_, 0);
  tail_ = std::move(other.tail_);
  contentEnd_ = std::exchange(other.contentEnd_, 0);
  other.head_.clear();
  other.tail_.clear();
  return *this;
}

// The memory goes too: a string that is assigned a short one keeps its
// buffer, so an output replaced by an empty one would hold on to it.
void Output::giveBack() {
  if (store_ != nullptr)
    store_->giveMemory(counted_);
  counted_ = 0;
  std::string().swap(head_);
  std::string().swap(tail_);
  spilled_.reset();
  spilledSize_ = 0;
}

void Output::noteContent(std::string_view bytes) {
  const size_t last = bytes.find_last_not_of("\r\n");
  if (last != std::string_view::npos)
    contentEnd_ = size() + last + 1;
}

void Output::append(std::string_view bytes) {
  if (bytes.empty())
    return;
  noteContent(bytes);
  // Once bytes lie behind head_, later ones may not join it, even if the budget has room again, or
  // they would be read back out of order.
  const bool memoryStill = spilledSize_ == 0 && tail_.empty();
  if (memoryStill && (store_ == nullptr || store_->takeMemory(bytes.size()))) {
    try {
      head_.append(bytes);
    } catch (const std::bad_alloc&) {
      // takeMemory has counted the bytes but counted_ does not include them yet, so giveBack would
      // miss them.
      if (store_ != nullptr)
        store_->giveMemory(bytes.size());
      throw;
    }
    if (store_ != nullptr)
      counted_ += bytes.size();
    return;
  }
  // With bytes in tail_ the file is not tried again, since its part is read before the tail.
  if (tail_.empty() && spill(bytes)) {
    spilledSize_ += bytes.size();
    return;
  }
  tail_.append(bytes);
}

// The spilled part is shared with copies; one that changes it gets a part
// of its own first, written anew from what it shares.
bool Output::unshare() {
  if (!spilled_ || spilled_.use_count() == 1)
    return true;
  auto own = std::make_shared<Spilled>(Spilled{store_, {}});
  std::string piece;
  for (const Extent& extent : spilled_->extents) {
    for (uint64_t at = 0; at < extent.length; at += kReadPiece) {
      // An extent of 600 KiB is copied in pieces of 256, 256 and 88 KiB.
      piece.resize(std::min<uint64_t>(kReadPiece, extent.length - at));
      // On failure `own` is destroyed and releases what it had written, while spilled_ stays as it
      // was.
      if (!store_->readBack(extent, at, piece.data(), piece.size()) ||
          !store_->spill(piece, own->extents))
        return false;
    }
  }
  spilled_ = std::move(own);
  return true;
}

bool Output::spill(std::string_view bytes) {
  // Unsharing comes first because a new extent in a shared list would also show up in the copies.
  if (store_ == nullptr || !unshare())
    return false;
  if (!spilled_)
    spilled_ = std::make_shared<Spilled>(Spilled{store_, {}});
  return store_->spill(bytes, spilled_->extents);
}

void Output::append(const Output& other, uint64_t length) {
  uint64_t left = length;
  other.forEachPiece([this, &left](std::string_view piece) {
    // With 7 bytes asked for and pieces of 5 and 4, the first is taken whole and the second cut to
    // 2, which ends the walk.
    piece = piece.substr(0, std::min<uint64_t>(piece.size(), left));
    append(piece);
    left -= piece.size();
    return left > 0;
  });
}

void Output::truncate(uint64_t length) {
  if (length >= size())
    return;
  if (length <= head_.size()) {
    head_.resize(length);
    // A cut from 10 counted bytes to 4 gives 6 back to the budget.
    if (store_ != nullptr && counted_ > length) {
      store_->giveMemory(counted_ - length);
      counted_ = length;
    }
    spilled_.reset();
    spilledSize_ = 0;
    tail_.clear();
  } else if (length <= head_.size() + spilledSize_) {
    if (!unshare())
      return;  // kept whole rather than lose what the copies share
    // With 4 bytes in head_, extents {0, 10} and {20, 10} and a length of 18, keep is 14: the
    // first extent stays whole, the second becomes {20, 4}, and {24, 6} is released.
    uint64_t keep = length - head_.size();
    std::vector<Extent>& extents = spilled_->extents;
    std::vector<Extent> dropped;
    for (Extent& extent : extents) {
      const uint64_t kept = std::min(extent.length, keep);
      if (kept < extent.length)
        dropped.push_back({extent.offset + kept, extent.length - kept});
      extent.length = kept;
      keep -= kept;
    }
    std::erase_if(extents, [](const Extent& extent) { return extent.length == 0; });
    store_->release(dropped);
    spilledSize_ = length - head_.size();
    tail_.clear();
  } else {
    tail_.resize(length - head_.size() - spilledSize_);
  }
  contentEnd_ = std::min(contentEnd_, length);
}

// A stop asked for by `piece` also returns true; false means only a failed read. The buffer is
// reused, so a view is good only during its call.
bool Output::forEachPiece(const std::function<bool(std::string_view)>& piece) const {
  if (!head_.empty() && !piece(head_))
    return true;
  if (spilled_) {
    std::unique_ptr<char[]> buffer(new char[kReadPiece]);
    for (const Extent& extent : spilled_->extents) {
      for (uint64_t at = 0; at < extent.length; at += kReadPiece) {
        const size_t length = std::min<uint64_t>(kReadPiece, extent.length - at);
        if (!store_->readBack(extent, at, buffer.get(), length))
          return false;
        if (!piece({buffer.get(), length}))
          return true;
      }
    }
  }
  if (!tail_.empty())
    piece(tail_);
  return true;
}

std::string Output::text() const {
  std::string whole;
  whole.reserve(size());
  forEachPiece([&whole](std::string_view piece) {
    whole.append(piece);
    return true;
  });
  return whole;
}
