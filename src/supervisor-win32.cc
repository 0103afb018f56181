#include "supervisor.h"

#include <winsock2.h>
#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <new>
#include <vector>

#include "ascii.h"
#include "interrupt-win32.h"
#include "interrupt.h"
#include "process.h"
#include "win32_launch.h"
#include "win32_handle.h"
#include "win32_text.h"

namespace {

using Clock = std::chrono::steady_clock;

// The most one read of a child's pipe takes: what the pipe itself holds.
constexpr DWORD kReadSize = 1 << 16;
// The most completions taken from the port in one wait.
constexpr ULONG kCompletionsPerWait = 64;
// The completion key of a wake that concerns no child: an interruption, a
// watched socket that moved, or the HTTP transfers' thread with transfers
// that ended. Children are numbered from 1.
constexpr ULONG_PTR kWakeKey = 0;
// How often a child whose exit the thread pool could not watch is looked at.
constexpr std::chrono::milliseconds kExitTick{50};
// How many children the set watches at once. The port has no limit of its
// own; each child costs a pipe, its buffer and a wait of the system's
// thread pool.
constexpr size_t kMostChildren = 1024;

DWORD milliseconds(std::optional<Clock::time_point> until) {
  if (!until)
    return INFINITE;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - Clock::now());
  return static_cast<DWORD>(std::clamp<long long>(left.count(), 0, INFINITE - 1));
}

// A name for the output pipe that no other process can guess: one that did
// could create the pipe first and read the child's output, or write its
// own. 128 random bits from the system's generator.
std::optional<std::wstring> randomPipeName() {
  unsigned char bits[16];
  if (!BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, bits, sizeof bits,
                                        BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
    return std::nullopt;
  std::wstring name = L"\\\\.\\pipe\\qlane-";
  for (unsigned char bit : bits) {
    name += L"0123456789abcdef"[bit >> 4];
    name += L"0123456789abcdef"[bit & 15];
  }
  return name;
}

// The pipe the child writes to: a named pipe, so that the tool's end can be
// read overlapped, which an anonymous pipe cannot. Its name is random, only
// the first instance of it is made (so a pipe someone made before is never
// taken for it), and clients from other machines are refused.
DWORD createPipe(Handle& reader, Handle& writer, SECURITY_ATTRIBUTES& inheritable) {
  const std::optional<std::wstring> name = randomPipeName();
  if (!name)
    return ERROR_GEN_FAILURE;
  *reader.out() = ::CreateNamedPipeW(
      name->c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, kReadSize, 0, nullptr);
  if (!reader.valid())
    return ::GetLastError();
  *writer.out() = ::CreateFileW(name->c_str(), GENERIC_WRITE, 0, &inheritable, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  if (!writer.valid())
    return ::GetLastError();
  return 0;
}

// A job that holds the child and whatever it starts, so that a time limit
// or an interruption ends them all. It is never set to end its processes
// when its last handle closes: services that a start script leaves running
// must outlive the tool. A process started to leave the job may do so, as
// a daemon leaves its session on Linux.
//
// The job is a help, not a condition: a system that refuses one, or a
// child that already sits in a job that takes it in no other (packaged
// programs may), runs without, and is then ended through its console group
// and its own process alone. `job` stays empty then.
void putInJob(HANDLE process, Handle& job) {
  job = Handle(::CreateJobObjectW(nullptr, nullptr));
  if (!job.valid())
    return;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
  // A program that crashes ends at once with its exception's code, instead
  // of waiting on an error report nobody sees.
  limits.BasicLimitInformation.LimitFlags =
      JOB_OBJECT_LIMIT_BREAKAWAY_OK | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
  ::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                            sizeof limits);
  if (!::AssignProcessToJobObject(job.get(), process))
    job.close();
}

// Starts the child with the null device as its standard input and the writing
// end of the pipe as both output streams, in a console process group and,
// where the system allows, a job of its own. Only those two handles are
// inheritable, and only they are listed for the child, so that it holds no
// other handle of the tool's. Returns 0, or the error code of the step that
// failed. `reader` gets the reading end; the tool keeps nothing else of the
// child's, so that the pipe ends when the child and whatever inherited its
// end are done.
DWORD startChild(Launch& launch, Handle& reader, Handle& job, PROCESS_INFORMATION& child) {
  Handle writer, nullInput;
  SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
  if (DWORD failure = createPipe(reader, writer, inheritable))
    return failure;
  *nullInput.out() = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   &inheritable, OPEN_EXISTING, 0, nullptr);
  if (!nullInput.valid())
    return ::GetLastError();

  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::unique_ptr<char[]> space(new char[size]);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(space.get());
  if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &size))
    return ::GetLastError();
  HANDLE inherited[2] = {nullInput.get(), writer.get()};
  DWORD failure = 0;
  if (!::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                   sizeof inherited, nullptr, nullptr)) {
    failure = ::GetLastError();
  } else {
    STARTUPINFOEXW startup = {};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = nullInput.get();
    startup.StartupInfo.hStdOutput = writer.get();
    startup.StartupInfo.hStdError = writer.get();
    startup.lpAttributeList = attributes;
    // Started suspended, so that nothing it starts can escape the job
    // before it is in it. A tool without a console (a service, a task that
    // runs it detached) would give each console program a console window of
    // its own: a window that flashes up, or piles up, for every check.
    DWORD flags = CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT |
                  CREATE_SUSPENDED | CREATE_NEW_PROCESS_GROUP;
    DWORD consoleProcess = 0;
    if (::GetConsoleProcessList(&consoleProcess, 1) == 0)
      flags |= CREATE_NO_WINDOW;
    if (!::CreateProcessW(launch.application.c_str(), launch.commandLine.data(), nullptr, nullptr,
                          TRUE, flags, nullptr, nullptr, &startup.StartupInfo, &child))
      failure = ::GetLastError();
  }
  ::DeleteProcThreadAttributeList(attributes);
  if (failure != 0)
    return failure;
  putInJob(child.hProcess, job);
  if (::ResumeThread(child.hThread) == static_cast<DWORD>(-1)) {
    // A child that cannot be resumed would hold the tool for good.
    failure = ::GetLastError();
    ::TerminateProcess(child.hProcess, 1);
  }
  return failure;
}

// Where a wait of the system's thread pool posts its wake: the set's port,
// under a key that says for whom.
struct WakeTarget {
  HANDLE port;
  ULONG_PTR key;
};

void CALLBACK postWake(void* context, BOOLEAN) {
  const auto* target = static_cast<const WakeTarget*>(context);
  ::PostQueuedCompletionStatus(target->port, 0, target->key, nullptr);
}

// Has the thread pool watch a handle and post a wake to the port each time
// it is signalled (once only for `once`). Gone, it waits for a wake being
// posted to be done.
class PoolWait {
 public:
  PoolWait(HANDLE handle, HANDLE port, ULONG_PTR key, bool once) : target_{port, key} {
    const ULONG flags = WT_EXECUTEINWAITTHREAD | (once ? WT_EXECUTEONLYONCE : 0);
    if (!::RegisterWaitForSingleObject(&wait_, handle, postWake, &target_, INFINITE, flags))
      wait_ = nullptr;
  }
  ~PoolWait() {
    if (wait_ != nullptr)
      ::UnregisterWaitEx(wait_, INVALID_HANDLE_VALUE);
  }
  PoolWait(const PoolWait&) = delete;
  PoolWait& operator=(const PoolWait&) = delete;

  bool active() const { return wait_ != nullptr; }

 private:
  WakeTarget target_;
  HANDLE wait_ = nullptr;
};

class WindowsSystem;

// A started child: the tool's end of its pipe, read overlapped through the
// set's completion port, its process, whose exit a wait of the thread pool
// posts to the port, and its job, if it has one.
class WindowsChild : public ChildControl {
 public:
  WindowsChild(WindowsSystem& system, ULONG_PTR key, Handle reader, PROCESS_INFORMATION& started,
               Handle job);
  ~WindowsChild() override;

  // Starts the next read when the pipe is open and none is under way;
  // false when the pipe ended at once, which `sink` is then told.
  bool keepReading(WaitSink& sink) {
    if (!reader_.valid() || reading_)
      return true;
    if (!buffer_) {
      failRead("out of memory", sink);
      return false;
    }
    overlapped_ = {};
    if (!::ReadFile(reader_.get(), buffer_.get(), kReadSize, nullptr, &overlapped_) &&
        ::GetLastError() != ERROR_IO_PENDING) {
      ended(::GetLastError(), sink);
      return false;
    }
    // Done at once or not, the read's end comes through the port.
    reading_ = true;
    return true;
  }

  // Whether the thread pool tells the port of the exit; when it could not
  // take the watch on, each wait looks for the exit itself.
  bool exitWatched() const { return exitTold_ || exitWait_->active(); }

  void lookForExit(WaitSink& sink) {
    if (::WaitForSingleObject(process_.get(), 0) == WAIT_OBJECT_0)
      completed(nullptr, sink);
  }

  // A completion for this child from the port: a read (`overlapped` is
  // this child's) or its exit (null).
  void completed(OVERLAPPED* overlapped, WaitSink& sink) {
    if (overlapped == nullptr) {
      if (!exitTold_) {
        // Told once: the process handle stays signalled from now on.
        exitTold_ = true;
        sink.childEvent(*this, {ChildEvent::Kind::kExited, {}, std::nullopt});
      }
      return;
    }
    // A read that was cancelled when the pipe was closed ends here unseen.
    if (overlapped != &overlapped_ || !reading_)
      return;
    reading_ = false;
    DWORD got = 0;
    if (!::GetOverlappedResult(reader_.get(), &overlapped_, &got, FALSE))
      ended(::GetLastError(), sink);
    else if (got > 0)
      sink.childEvent(*this, {ChildEvent::Kind::kOutput, {buffer_.get(), got}, std::nullopt});
  }

  void closePipe() override {
    cancelRead();
    reader_.close();
  }

  std::string drainPipe(size_t most) override {
    std::string taken;
    if (reading_) {
      DWORD got = cancelRead();
      taken.append(buffer_.get(), got);
    }
    // Read without the port: a completion with the low bit of its event set
    // is not queued there.
    Handle done(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    DWORD waiting = 0;
    while (reader_.valid() && done.valid() && buffer_ && taken.size() < most &&
           ::PeekNamedPipe(reader_.get(), nullptr, 0, nullptr, &waiting, nullptr) &&
           waiting > 0) {
      OVERLAPPED direct = {};
      direct.hEvent = reinterpret_cast<HANDLE>(reinterpret_cast<ULONG_PTR>(done.get()) | 1);
      const DWORD wanted = static_cast<DWORD>(std::min<size_t>(
          {static_cast<size_t>(waiting), static_cast<size_t>(kReadSize), most - taken.size()}));
      DWORD got = 0;
      if ((!::ReadFile(reader_.get(), buffer_.get(), wanted, nullptr, &direct) &&
           ::GetLastError() != ERROR_IO_PENDING) ||
          !::GetOverlappedResult(reader_.get(), &direct, &got, TRUE) || got == 0)
        break;
      taken.append(buffer_.get(), got);
    }
    reader_.close();
    return taken;
  }

  // Ctrl-C and Ctrl-Break reach the child's console group as Ctrl-Break,
  // the one event a group of its own receives; a closed console or an
  // ending session leaves no time for a grace.
  void forwardInterruption(int kind) override {
    if (kind == CTRL_C_EVENT || kind == CTRL_BREAK_EVENT)
      endGroup();
    else
      killGroup();
  }

  // When the event cannot be sent (the tool has no console, or the child
  // has one of its own) nothing in the group would hear it: waiting out a
  // grace would only keep the operator waiting.
  void endGroup() override {
    if (!::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, processId_))
      killGroup();
  }

  void killGroup() override {
    if (!job_.valid() || !::TerminateJobObject(job_.get(), 1))
      ::TerminateProcess(process_.get(), 1);
  }

  // Without a job, or with one the system will not answer for, the child is
  // all of the group that can be watched.
  bool groupGone() override {
    if (::WaitForSingleObject(process_.get(), 0) != WAIT_OBJECT_0)
      return false;
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting = {};
    if (!job_.valid() ||
        !::QueryInformationJobObject(job_.get(), JobObjectBasicAccountingInformation,
                                     &accounting, sizeof accounting, nullptr))
      return true;
    return accounting.ActiveProcesses == 0;
  }

  Error exitStatus(const Error& fallback) override {
    if (::WaitForSingleObject(process_.get(), 0) != WAIT_OBJECT_0)
      return fallback;
    DWORD code = 0;
    if (!::GetExitCodeProcess(process_.get(), &code))
      return "wait: " + errorText(::GetLastError());
    return exitStatusError(code);
  }

 private:
  // Stops a read under way and waits for it to stop; what it had read by
  // then, in bytes at the front of the buffer.
  DWORD cancelRead() {
    DWORD got = 0;
    if (reading_) {
      ::CancelIoEx(reader_.get(), &overlapped_);
      if (!::GetOverlappedResult(reader_.get(), &overlapped_, &got, TRUE))
        got = 0;
      reading_ = false;
    }
    return got;
  }

  void ended(DWORD code, WaitSink& sink) {
    if (code == ERROR_BROKEN_PIPE) {
      reader_.close();
      sink.childEvent(*this, {ChildEvent::Kind::kPipeEnded, {}, std::nullopt});
    } else {
      failRead("read: " + errorText(code), sink);
    }
  }

  void failRead(Error error, WaitSink& sink) {
    reader_.close();
    sink.childEvent(*this, {ChildEvent::Kind::kReadFailed, {}, std::move(error)});
  }

  WindowsSystem& system_;
  const ULONG_PTR key_;
  Handle reader_;
  Handle process_;
  const DWORD processId_;
  Handle job_;
  std::unique_ptr<char[]> buffer_{new (std::nothrow) char[kReadSize]};
  OVERLAPPED overlapped_ = {};
  bool reading_ = false;
  bool exitTold_ = false;
  std::unique_ptr<PoolWait> exitWait_;
};

// Every child's pipe and exit, the watched sockets and the interruptions,
// all reported to one I/O completion port that each wait reads.
class WindowsSystem : public SupervisorSystem {
 public:
  WindowsSystem()
      : port_(::CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1)),
        socketEvent_(::CreateEventW(nullptr, FALSE, FALSE, nullptr)),
        socketWait_(socketEvent_.get(), port_.get(), kWakeKey, false) {}

  Started start(const std::vector<std::string>& fields) override;

  // The sockets are watched through one event, which the thread pool turns
  // into a wake at the port; each wait then asks the sockets themselves.
  void watchSocket(SocketNumber socket, bool readable, bool writable) override {
    const long events = (readable ? FD_READ | FD_ACCEPT | FD_CLOSE : 0) |
                        (writable ? FD_WRITE | FD_CONNECT : 0);
    const auto number = static_cast<SOCKET>(socket);
    ::WSAEventSelect(number, events == 0 ? nullptr : socketEvent_.get(), events);
    const short polled = static_cast<short>((readable ? POLLRDNORM : 0) |
                                            (writable ? POLLWRNORM : 0));
    if (polled == 0)
      sockets_.erase(number);
    else
      sockets_[number] = polled;
  }

  void holdSignals(bool) override {}

  void wait(std::optional<Clock::time_point> until, WaitSink& sink) override {
    watchInterruptions();
    bool moved = false;
    for (const auto& [key, child] : children_) {
      moved = !child->keepReading(sink) || moved;
      if (!child->exitWatched()) {
        const auto tick = Clock::now() + kExitTick;
        until = until ? std::min(*until, tick) : tick;
      }
    }
    if (!sockets_.empty() && pollSockets(nullptr) > 0)
      moved = true;
    OVERLAPPED_ENTRY done[kCompletionsPerWait];
    ULONG count = 0;
    if (!::GetQueuedCompletionStatusEx(port_.get(), done, kCompletionsPerWait, &count,
                                       moved ? 0 : milliseconds(until), FALSE))
      count = 0;
    for (ULONG i = 0; i < count; ++i) {
      const auto found = children_.find(done[i].lpCompletionKey);
      // A child that has gone leaves completions behind; they are dropped.
      if (found != children_.end())
        found->second->completed(done[i].lpOverlapped, sink);
    }
    for (const auto& [key, child] : children_) {
      if (!child->exitWatched())
        child->lookForExit(sink);
    }
    if (!sockets_.empty())
      pollSockets(&sink);
  }

  size_t capacity() const override { return kMostChildren; }

  // A wake that concerns no child ends the wait like an interruption.
  void wakeFromThread() override {
    ::PostQueuedCompletionStatus(port_.get(), 0, kWakeKey, nullptr);
  }

  HANDLE port() const { return port_.get(); }
  void add(ULONG_PTR key, WindowsChild* child) { children_[key] = child; }
  void remove(ULONG_PTR key) { children_.erase(key); }

 private:
  // The interruption event exists once the tool handles interruptions;
  // from then on each interruption wakes the wait.
  void watchInterruptions() {
    if (interruptionWait_)
      return;
    if (HANDLE event = interruptionEvent())
      interruptionWait_ = std::make_unique<PoolWait>(event, port_.get(), kWakeKey, false);
  }

  // Asks every watched socket whether it is ready now, tells `sink` (when
  // given) of those that are, and returns how many are.
  int pollSockets(WaitSink* sink) {
    std::vector<WSAPOLLFD> watched;
    for (const auto& [socket, events] : sockets_)
      watched.push_back({socket, events, 0});
    const int ready = ::WSAPoll(watched.data(), static_cast<ULONG>(watched.size()), 0);
    if (ready <= 0 || sink == nullptr)
      return std::max(ready, 0);
    for (const WSAPOLLFD& entry : watched) {
      if (entry.revents != 0)
        sink->socketReady(static_cast<SocketNumber>(entry.fd),
                          (entry.revents & (POLLRDNORM | POLLHUP)) != 0,
                          (entry.revents & POLLWRNORM) != 0,
                          (entry.revents & (POLLERR | POLLNVAL)) != 0);
    }
    return ready;
  }

  Handle port_;
  Handle socketEvent_;
  PoolWait socketWait_;
  std::unique_ptr<PoolWait> interruptionWait_;
  std::map<ULONG_PTR, WindowsChild*> children_;
  std::map<SOCKET, short> sockets_;
  ULONG_PTR lastKey_ = kWakeKey;
};

WindowsChild::WindowsChild(WindowsSystem& system, ULONG_PTR key, Handle reader,
                           PROCESS_INFORMATION& started, Handle job)
    : system_(system),
      key_(key),
      reader_(std::move(reader)),
      process_(started.hProcess),
      processId_(started.dwProcessId),
      job_(std::move(job)) {
  ::CloseHandle(started.hThread);
  ::CreateIoCompletionPort(reader_.get(), system_.port(), key_, 0);
  system_.add(key_, this);
  exitWait_ = std::make_unique<PoolWait>(process_.get(), system_.port(), key_, true);
}

WindowsChild::~WindowsChild() {
  exitWait_.reset();
  closePipe();
  system_.remove(key_);
}

SupervisorSystem::Started WindowsSystem::start(const std::vector<std::string>& fields) {
  ProgramOrError program = planLaunch(fields);
  if (program.error)
    return {nullptr, program.error};
  std::optional<Launch> launch =
      prepareLaunch(program.path, pathForCmd(program.path).value_or(program.path), fields);

  Handle reader, job;
  PROCESS_INFORMATION started = {};
  if (DWORD failure = startChild(*launch, reader, job, started)) {
    Handle process(started.hProcess), thread(started.hThread);
    return {nullptr, startError(program.path, errorText(failure))};
  }
  return {std::make_unique<WindowsChild>(*this, ++lastKey_, std::move(reader), started,
                                         std::move(job)),
          std::nullopt};
}

}  // namespace

std::unique_ptr<SupervisorSystem> makeSupervisorSystem() {
  return std::make_unique<WindowsSystem>();
}
