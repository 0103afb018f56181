#include "supervisor.h"

#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <map>

#include "interrupt.h"
#include "process.h"

namespace {

using Clock = std::chrono::steady_clock;

// How often a wait on sockets alone looks at the interruptions.
constexpr std::chrono::milliseconds kInterruptionTick{100};

// A child that the launcher ran to its end inside start(): the set sees
// its output, the end of its pipe and its exit at the next wait, and its
// outcome as the exit status. Its time limit and interruptions were
// handled by the launcher already.
class FinishedChild : public ChildControl {
 public:
  explicit FinishedChild(Outcome outcome) : outcome_(std::move(outcome)) {}

  // Hands everything over at once; false once it has.
  bool report(WaitSink& sink) {
    if (reported_)
      return false;
    reported_ = true;
    if (!outcome_.output.empty())
      sink.childEvent(*this, {ChildEvent::Kind::kOutput, outcome_.output, std::nullopt});
    sink.childEvent(*this, {ChildEvent::Kind::kPipeEnded, {}, std::nullopt});
    sink.childEvent(*this, {ChildEvent::Kind::kExited, {}, std::nullopt});
    return true;
  }

  void closePipe() override {}
  std::string drainPipe(size_t) override { return ""; }
  void forwardInterruption(int) override {}
  void endGroup() override {}
  void killGroup() override {}
  bool groupGone() override { return true; }
  Error exitStatus(const Error&) override { return outcome_.error; }

 private:
  Outcome outcome_;
  bool reported_ = false;
};

// Runs one child at a time, to its end, with the launcher of
// process-win32.cc; sockets are watched with WSAPoll.
class WindowsSystem : public SupervisorSystem {
 public:
  Started start(const std::vector<std::string>& fields,
                std::chrono::seconds timeLimit) override {
    Outcome outcome = launchProcess(fields, timeLimit.count());
    auto child = std::make_unique<FinishedChild>(std::move(outcome));
    unreported_.push_back(child.get());
    return {std::move(child), std::nullopt};
  }

  void watchSocket(SocketNumber socket, bool readable, bool writable) override {
    const short events = static_cast<short>((readable ? POLLRDNORM : 0) |
                                            (writable ? POLLWRNORM : 0));
    if (events == 0)
      sockets_.erase(socket);
    else
      sockets_[socket] = events;
  }

  void holdSignals(bool) override {}

  void wait(std::optional<Clock::time_point> until, WaitSink& sink) override {
    if (!unreported_.empty()) {
      for (FinishedChild* child : unreported_)
        child->report(sink);
      unreported_.clear();
      return;
    }
    const DWORD left = milliseconds(until);
    if (sockets_.empty()) {
      ::WaitForSingleObject(static_cast<HANDLE>(interruptionEvent()), left);
      return;
    }
    std::vector<WSAPOLLFD> watched;
    for (const auto& [socket, events] : sockets_)
      watched.push_back({static_cast<SOCKET>(socket), events, 0});
    const DWORD tick = static_cast<DWORD>(kInterruptionTick.count());
    const int ready = ::WSAPoll(watched.data(), static_cast<ULONG>(watched.size()),
                                static_cast<INT>(std::min(left, tick)));
    if (ready <= 0)
      return;
    for (const WSAPOLLFD& entry : watched) {
      if (entry.revents != 0)
        sink.socketReady(static_cast<SocketNumber>(entry.fd),
                         (entry.revents & (POLLRDNORM | POLLHUP)) != 0,
                         (entry.revents & POLLWRNORM) != 0,
                         (entry.revents & (POLLERR | POLLNVAL)) != 0);
    }
  }

  size_t capacity() const override { return 1; }

 private:
  static DWORD milliseconds(std::optional<Clock::time_point> until) {
    if (!until)
      return INFINITE;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - Clock::now());
    return static_cast<DWORD>(std::clamp<long long>(left.count(), 0, INFINITE - 1));
  }

  std::vector<FinishedChild*> unreported_;
  std::map<SocketNumber, short> sockets_;
};

}  // namespace

std::unique_ptr<SupervisorSystem> makeSupervisorSystem() {
  return std::make_unique<WindowsSystem>();
}
