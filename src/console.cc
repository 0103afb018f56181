#include "console.h"

namespace {

// The queue that writeStdout and writeStderr feed, while one lives.
ConsoleQueue* activeQueue = nullptr;

size_t streamIndex(StandardStream stream) { return stream == StandardStream::kOut ? 0 : 1; }

}  // namespace

void writeStdout(std::string_view text) {
  if (activeQueue != nullptr)
    activeQueue->append(StandardStream::kOut, text);
  else
    writeStream(StandardStream::kOut, text);
}

void writeStderr(std::string_view text) {
  if (activeQueue != nullptr)
    activeQueue->append(StandardStream::kError, text);
  else
    writeStream(StandardStream::kError, text);
}

ConsoleQueue::ConsoleQueue(std::function<void()> waitForRoom, OutputStore& budget)
    : waitForRoom_(std::move(waitForRoom)), budget_(budget), outer_(activeQueue) {
  activeQueue = this;
}

// Whatever a run left is written as the tool wrote before there was a
// queue: waiting for the reader.
ConsoleQueue::~ConsoleQueue() {
  activeQueue = outer_;
  for (const Segment& segment : segments_) {
    if (!stopped(segment.stream))
      writeStream(segment.stream, std::string_view(segment.bytes).substr(segment.written));
  }
  budget_.giveMemory(counted_);
}

StreamWriter& ConsoleQueue::writer(StandardStream stream) {
  std::unique_ptr<StreamWriter>& writer = writers_[streamIndex(stream)];
  if (!writer)
    writer = StreamWriter::open(stream);
  return *writer;
}

bool ConsoleQueue::stopped(StandardStream stream) const { return stopped_[streamIndex(stream)]; }

void ConsoleQueue::append(StandardStream stream, std::string_view text) {
  if (text.empty() || stopped(stream))
    return;
  // A segment that is being written, or is full, takes nothing more: its
  // written part is freed only when the whole segment has gone, so a segment
  // that kept growing would hold everything a slow reader has taken.
  if (segments_.empty() || segments_.back().stream != stream || segments_.back().written > 0 ||
      segments_.back().bytes.size() >= kSegment)
    segments_.push_back({stream, "", 0});
  segments_.back().bytes.append(text);
  pending_ += text.size();
  writeSome();
  while (!countInBudget()) {
    waitForRoom_();
    writeSome();
  }
}

// Counts what waits beyond the queue's own buffer in the budget, giving
// back what it no longer needs; false when the budget cannot take it.
bool ConsoleQueue::countInBudget() {
  const size_t needed = pending_ > kOwnBuffer ? pending_ - kOwnBuffer : 0;
  if (needed <= counted_) {
    budget_.giveMemory(counted_ - needed);
  } else if (!budget_.takeMemory(needed - counted_)) {
    return false;
  }
  counted_ = needed;
  return true;
}

void ConsoleQueue::writeSome() {
  while (!segments_.empty()) {
    Segment& head = segments_.front();
    const std::string_view rest = std::string_view(head.bytes).substr(head.written);
    const StreamWrite done = writer(head.stream).write(rest);
    head.written += done.written;
    pending_ -= done.written;
    if (done.closed || done.error) {
      stopped_[streamIndex(head.stream)] = true;
      if (done.error && head.stream == StandardStream::kOut && !failure_)
        failure_ = "cannot write the report: " + *done.error;
      dropStopped();
      continue;
    }
    if (head.written < head.bytes.size())
      break;
    segments_.pop_front();
  }
  countInBudget();
}

// A stream that takes nothing more keeps nothing waiting.
void ConsoleQueue::dropStopped() {
  for (auto it = segments_.begin(); it != segments_.end();) {
    if (stopped(it->stream)) {
      pending_ -= it->bytes.size() - it->written;
      it = segments_.erase(it);
    } else {
      ++it;
    }
  }
}

std::intptr_t ConsoleQueue::waitingOn() const {
  if (segments_.empty())
    return -1;
  const std::unique_ptr<StreamWriter>& writer = writers_[streamIndex(segments_.front().stream)];
  return writer ? writer->descriptor() : -1;
}
