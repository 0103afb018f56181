#include "http_transfers.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The transfers driven by the set's one wait: their sockets and libcurl's
// timer join it, and every libcurl call is made from it. libcurl's own
// timer ends a transfer at its deadline, and nothing is ever given up while
// libcurl runs it, so the guard and the owner are not needed here.
class LoopTransfers : public HttpTransfers {
 public:
  LoopTransfers(const HttpLibrary& curl, Supervisor& set)
      : HttpTransfers(set), curl_(std::make_unique<CurlMulti>(curl, set.mostMembers())) {
    if (curl_->error())
      return;
    const HttpLibrary& library = curl_->library();
    library.setMultiFunction(curl_->multi(), CURLMOPT_SOCKETFUNCTION, onSocket);
    library.setMultiPointer(curl_->multi(), CURLMOPT_SOCKETDATA, this);
    library.setMultiFunction(curl_->multi(), CURLMOPT_TIMERFUNCTION, onTimer);
    library.setMultiPointer(curl_->multi(), CURLMOPT_TIMERDATA, this);
  }

  // The multi handle goes while the set is still told: its sockets are
  // watched no more.
  ~LoopTransfers() override { curl_.reset(); }

  const Error& error() const override { return curl_->error(); }
  const curl_slist* headers() const override { return curl_->headers(); }

  CURLcode add(CURL* handle, Clock::time_point, TransferGuard&, std::shared_ptr<void>,
               Done done) override {
    const CURLMcode added = curl_->library().multiAddHandle(curl_->multi(), handle);
    if (added != CURLM_OK)
      return added == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_FAILED_INIT;
    inFlight_.emplace_back(handle, std::move(done));
    return CURLE_OK;
  }

  std::optional<Clock::time_point> wakeTime() const override { return timer_; }

  void timeReached() override {
    timer_.reset();
    act(CURL_SOCKET_TIMEOUT, 0);
  }

  void socketReady(SocketNumber socket, bool readable, bool writable, bool failed) override {
    act(static_cast<curl_socket_t>(socket), (readable ? CURL_CSELECT_IN : 0) |
                                                (writable ? CURL_CSELECT_OUT : 0) |
                                                (failed ? CURL_CSELECT_ERR : 0));
  }

  // Every transfer ends at once: the operator does not wait for a server.
  void interrupted() override {
    std::vector<std::pair<CURL*, Done>> ended;
    ended.swap(inFlight_);
    for (auto& [handle, done] : ended) {
      curl_->library().multiRemoveHandle(curl_->multi(), handle);
      done(CURLE_ABORTED_BY_CALLBACK);
    }
    roomMade();
  }

 private:
  bool inFlight() const override { return !inFlight_.empty(); }

  static int onSocket(CURL*, curl_socket_t socket, int what, void* user, void*) {
    auto* transfers = static_cast<LoopTransfers*>(user);
    const bool remove = what == CURL_POLL_REMOVE;
    transfers->set_.watchSocket(static_cast<SocketNumber>(socket),
                                !remove && (what & CURL_POLL_IN) != 0,
                                !remove && (what & CURL_POLL_OUT) != 0);
    return 0;
  }

  static int onTimer(CURLM*, long milliseconds, void* user) {
    auto* transfers = static_cast<LoopTransfers*>(user);
    if (milliseconds < 0)
      transfers->timer_.reset();
    else
      transfers->timer_ = Clock::now() + std::chrono::milliseconds(milliseconds);
    return 0;
  }

  // Lets libcurl act on a socket or its timer, then hands over the
  // transfers that ended.
  void act(curl_socket_t socket, int events) {
    const HttpLibrary& library = curl_->library();
    int running = 0;
    library.multiSocketAction(curl_->multi(), socket, events, &running);
    int left = 0;
    bool freed = false;
    while (CURLMsg* message = library.multiInfoRead(curl_->multi(), &left)) {
      if (message->msg != CURLMSG_DONE)
        continue;
      CURL* handle = message->easy_handle;
      const CURLcode result = message->data.result;
      auto found = std::find_if(inFlight_.begin(), inFlight_.end(),
                                [handle](const auto& entry) { return entry.first == handle; });
      library.multiRemoveHandle(curl_->multi(), handle);
      if (found == inFlight_.end())
        continue;
      Done done = std::move(found->second);
      inFlight_.erase(found);
      freed = handOver(done, result) || freed;
    }
    if (freed)
      roomMade();
  }

  std::unique_ptr<CurlMulti> curl_;
  std::optional<Clock::time_point> timer_;
  std::vector<std::pair<CURL*, Done>> inFlight_;
};

}  // namespace

std::unique_ptr<HttpTransfers> makeHttpTransfers(const HttpLibrary& curl, Supervisor& set) {
  return std::make_unique<LoopTransfers>(curl, set);
}
