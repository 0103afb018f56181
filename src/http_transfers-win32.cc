#include "http_transfers.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The longest the transfers' thread waits in libcurl before it looks at
// its requests again; a request wakes it sooner.
constexpr int kMostPollMilliseconds = 1000;
// How long the end of a run waits for the transfers' thread to finish.
// An idle thread ends at once; one held inside a handshake is left behind
// (see ~ThreadTransfers).
constexpr std::chrono::milliseconds kThreadEndWait{200};

// A request to the transfers' thread: a transfer to start, or, without a
// handle, one to give up. Requests are taken in the order they were made,
// so a transfer given up is gone before a later one may reuse its handle.
struct Request {
  std::uint64_t id = 0;
  CURL* handle = nullptr;
  std::shared_ptr<void> owner;
};

// A transfer that libcurl ended, for the set's wait.
struct Ended {
  std::uint64_t id = 0;
  CURLcode result = CURLE_OK;
};

// What the set and the transfers' thread share. It lives until both have
// let go of it: a thread left behind in a handshake keeps the multi handle,
// the header list and every handle it still drives.
struct Shared {
  Shared(const HttpLibrary& library, size_t mostConnections)
      : curl(library, mostConnections) {}

  CurlMulti curl;
  std::mutex lock;
  std::condition_variable threadEnded;
  // Under `lock`:
  std::deque<Request> requests;
  std::vector<Ended> ended;
  bool stopping = false;
  bool finished = false;
};

// Wakes the set's wait whenever a transfer ended. Called under the shared
// lock, and never once the set has asked the thread to stop: the set may
// be gone by then.
using Wake = std::function<void()>;

// The transfers' thread: every curl_multi_* call after the handle was made
// happens here, so that a handshake that blocks (Schannel validating a
// chain, a revocation look-up that waits for its own time limit) holds up
// no child's pipe, no time limit and no interruption of the set.
class TransferThread {
 public:
  TransferThread(std::shared_ptr<Shared> shared, Wake wake)
      : shared_(std::move(shared)), wake_(std::move(wake)),
        library_(shared_->curl.library()), multi_(shared_->curl.multi()) {}

  void run() {
    while (takeRequests()) {
      int running = 0;
      library_.multiPerform(multi_, &running);
      handOverEnded();
      library_.multiPoll(multi_, nullptr, 0, kMostPollMilliseconds, nullptr);
    }
    // Handles given up are let go here, with what keeps them alive.
    for (auto& [handle, held] : held_)
      library_.multiRemoveHandle(multi_, handle);
    held_.clear();
    std::lock_guard hold(shared_->lock);
    shared_->finished = true;
    shared_->threadEnded.notify_all();
  }

 private:
  struct Held {
    std::uint64_t id = 0;
    std::shared_ptr<void> owner;
  };

  // Acts on the requests made since the last look; false once the set
  // asked the thread to stop.
  bool takeRequests() {
    std::deque<Request> requests;
    {
      std::lock_guard hold(shared_->lock);
      if (shared_->stopping)
        return false;
      requests.swap(shared_->requests);
    }
    for (Request& request : requests) {
      if (request.handle != nullptr)
        start(request);
      else
        giveUp(request.id);
    }
    return true;
  }

  void start(Request& request) {
    const CURLMcode added = library_.multiAddHandle(multi_, request.handle);
    if (added == CURLM_OK)
      held_[request.handle] = {request.id, std::move(request.owner)};
    else
      ended_.push_back({request.id, added == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY
                                                                  : CURLE_FAILED_INIT});
  }

  void giveUp(std::uint64_t id) {
    const auto found = std::find_if(held_.begin(), held_.end(),
                                    [id](const auto& entry) { return entry.second.id == id; });
    if (found == held_.end())
      return;
    library_.multiRemoveHandle(multi_, found->first);
    held_.erase(found);
  }

  void handOverEnded() {
    int left = 0;
    while (CURLMsg* message = library_.multiInfoRead(multi_, &left)) {
      if (message->msg != CURLMSG_DONE)
        continue;
      CURL* handle = message->easy_handle;
      const CURLcode result = message->data.result;
      library_.multiRemoveHandle(multi_, handle);
      const auto found = held_.find(handle);
      if (found == held_.end())
        continue;
      ended_.push_back({found->second.id, result});
      held_.erase(found);
    }
    if (ended_.empty())
      return;
    std::lock_guard hold(shared_->lock);
    if (shared_->stopping)
      return;
    shared_->ended.insert(shared_->ended.end(), ended_.begin(), ended_.end());
    ended_.clear();
    wake_();
  }

  std::shared_ptr<Shared> shared_;
  Wake wake_;
  const HttpLibrary& library_;
  CURLM* const multi_;
  std::map<CURL*, Held> held_;
  std::vector<Ended> ended_;
};

// The set's side of the transfers on Windows. Each step of the set takes
// what the thread handed over and keeps the deadlines itself: a transfer
// whose deadline passed, or every transfer at an interruption, is given up
// at once, whatever the thread is busy with.
class ThreadTransfers : public HttpTransfers {
 public:
  ThreadTransfers(const HttpLibrary& curl, Supervisor& set)
      : HttpTransfers(set), shared_(std::make_shared<Shared>(curl, set.mostMembers())) {
    if (shared_->curl.error())
      return;
    TransferThread driver(shared_, [&set] { set.wakeFromThread(); });
    thread_ = std::thread([driver = std::move(driver)]() mutable { driver.run(); });
  }

  // An idle thread ends at once. One held inside a handshake is not waited
  // for: the run has its results, and its end must not hang on a server.
  // The thread keeps what it shares with the set and lets it go when the
  // handshake returns; at the latest the process's end stops it. libcurl
  // is not cleaned up under it: the multi handle and libcurl's global state
  // go with the thread's last reference.
  ~ThreadTransfers() override {
    if (!thread_.joinable())
      return;
    std::unique_lock hold(shared_->lock);
    shared_->stopping = true;
    shared_->curl.library().multiWakeup(shared_->curl.multi());
    if (shared_->threadEnded.wait_for(hold, kThreadEndWait, [this] { return shared_->finished; })) {
      hold.unlock();
      thread_.join();
    } else {
      hold.unlock();
      thread_.detach();
    }
  }

  const Error& error() const override { return shared_->curl.error(); }
  const curl_slist* headers() const override { return shared_->curl.headers(); }

  CURLcode add(CURL* handle, Clock::time_point deadline, TransferGuard& guard,
               std::shared_ptr<void> owner, Done done) override {
    const std::uint64_t id = ++lastId_;
    inFlight_.push_back({id, deadline, &guard, std::move(done)});
    ask({id, handle, std::move(owner)});
    return CURLE_OK;
  }

  // At once when the thread handed something over, else at the next
  // deadline.
  std::optional<Clock::time_point> wakeTime() const override {
    {
      std::lock_guard hold(shared_->lock);
      if (!shared_->ended.empty())
        return Clock::now();
    }
    std::optional<Clock::time_point> next;
    for (const InFlight& transfer : inFlight_)
      next = next ? std::min(*next, transfer.deadline) : transfer.deadline;
    return next;
  }

  void timeReached() override {
    std::vector<Ended> ended;
    {
      std::lock_guard hold(shared_->lock);
      ended.swap(shared_->ended);
    }
    bool freed = false;
    for (const Ended& transfer : ended) {
      if (std::optional<InFlight> found = takeInFlight(transfer.id))
        freed = handOver(found->done, transfer.result) || freed;
    }
    const Clock::time_point now = Clock::now();
    std::vector<InFlight> late;
    std::erase_if(inFlight_, [&late, now](InFlight& transfer) {
      if (transfer.deadline > now)
        return false;
      late.push_back(std::move(transfer));
      return true;
    });
    for (InFlight& transfer : late)
      freed = giveUp(transfer, CURLE_OPERATION_TIMEDOUT) || freed;
    if (freed)
      roomMade();
  }

  void socketReady(SocketNumber, bool, bool, bool) override {}

  // Every transfer ends at once: the operator does not wait for a server,
  // nor for a handshake.
  void interrupted() override {
    std::vector<InFlight> ended;
    ended.swap(inFlight_);
    for (InFlight& transfer : ended)
      giveUp(transfer, CURLE_ABORTED_BY_CALLBACK);
    roomMade();
  }

 private:
  struct InFlight {
    std::uint64_t id = 0;
    Clock::time_point deadline;
    TransferGuard* guard = nullptr;
    Done done;
  };

  bool inFlight() const override { return !inFlight_.empty(); }

  std::optional<InFlight> takeInFlight(std::uint64_t id) {
    const auto found = std::find_if(inFlight_.begin(), inFlight_.end(),
                                    [id](const InFlight& transfer) { return transfer.id == id; });
    if (found == inFlight_.end())
      return std::nullopt;
    InFlight taken = std::move(*found);
    inFlight_.erase(found);
    return taken;
  }

  // Ends the transfer here and now with `result`. From here on its
  // callbacks write nothing, so what it gathered can be read while the
  // thread still holds the handle; the thread lets go of it when it gets
  // to the request. See handOver for what it returns.
  bool giveUp(InFlight& transfer, CURLcode result) {
    {
      std::lock_guard hold(transfer.guard->lock);
      transfer.guard->abandoned = true;
    }
    ask({transfer.id, nullptr, nullptr});
    return handOver(transfer.done, result);
  }

  void ask(Request request) {
    std::lock_guard hold(shared_->lock);
    shared_->requests.push_back(std::move(request));
    shared_->curl.library().multiWakeup(shared_->curl.multi());
  }

  std::shared_ptr<Shared> shared_;
  std::thread thread_;
  std::uint64_t lastId_ = 0;
  std::vector<InFlight> inFlight_;
};

}  // namespace

std::unique_ptr<HttpTransfers> makeHttpTransfers(const HttpLibrary& curl, Supervisor& set) {
  return std::make_unique<ThreadTransfers>(curl, set);
}
