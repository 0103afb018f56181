/*
 * Makes throw-away folders, runs programs and captures what in-process code writes, all with POSIX
 * calls. Running a program and capturing in-process output both put a pair of pipes behind
 * descriptors 1 and 2 and collect the text with the same drain loop. That loop ends only when each
 * write end is closed in all processes, so both callers must give up their own write ends.
 */
#include "testkit.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace fs = std::filesystem;

TempFolder::TempFolder() {
  // mkdtemp replaces the X's in place, so this string must be writable and holds the real name
  // afterwards.
  std::string pattern = (fs::temp_directory_path() / "qlane-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr)
    throw std::runtime_error("mkdtemp failed");
  // With symbolic links resolved, the path equals the one a program gets when it asks for its
  // working folder.
  path_ = fs::canonical(pattern).string();
}

TempFolder::~TempFolder() {
  // Errors go into this code because an exception leaving a destructor would end the test process.
  std::error_code ignored;
  // Restore permissions that a test may have taken away, so removal works.
  for (auto it = fs::recursive_directory_iterator(path_, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    // Links are skipped since changing permissions follows them, possibly out of the folder. A
    // folder gets its permissions back before the next increment enters it.
    if (it->is_directory(ignored) && !it->is_symlink(ignored))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::remove_all(path_, ignored);
}

std::string TempFolder::at(const std::string& relative) const {
  return relative.empty() ? path_ : path_ + "/" + relative;
}

std::string TempFolder::write(const std::string& relative, const std::string& content,
                              unsigned permissions) const {
  std::string target = at(relative);
  fs::create_directories(fs::path(target).parent_path());
  // The unnamed stream closes at the end of this statement, so the content is written before the
  // permissions are set, even when those forbid writing.
  std::ofstream(target, std::ios::binary | std::ios::trunc) << content;
  fs::permissions(target, static_cast<fs::perms>(permissions));
  return target;
}

std::string TempFolder::script(const std::string& relative, const std::string& body) const {
  return write(relative, "#!/bin/sh\n" + body, 0755);
}

std::string TempFolder::folder(const std::string& relative) const {
  std::string target = at(relative);
  fs::create_directories(target);
  return target;
}

void TempFolder::link(const std::string& target, const std::string& relative) const {
  fs::create_directories(fs::path(at(relative)).parent_path());
  // The target is stored as given: it need not exist, and a relative one counts from the link's
  // own folder.
  fs::create_symlink(target, at(relative));
}

namespace {

std::vector<std::string> environmentWith(const RunOptions& options) {
  std::map<std::string, std::string> merged;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text = *entry;
    size_t equals = text.find('=');
    // Split at the first equals sign: "A=b=c" gives the name A and the value "b=c".
    if (equals != std::string::npos)
      merged[text.substr(0, equals)] = text.substr(equals + 1);
  }
  // An empty string sets the variable to nothing, while nullopt removes it.
  for (const auto& [name, value] : options.environment) {
    if (value)
      merged[name] = *value;
    else
      merged.erase(name);
  }
  std::vector<std::string> result;
  for (const auto& [name, value] : merged)
    result.push_back(name + "=" + value);
  return result;
}

// The pointers lead into the strings of `texts`, which must stay alive and unchanged while they
// are used. The null at the end marks the end of the list for posix_spawn.
std::vector<char*> pointersTo(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts)
    pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Reads both pipes to their end, whichever has data first.
void drain(int outFd, int errFd, std::string& out, std::string& err) {
  pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open = 2;
  char buffer[65536];
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR)
        continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // A closed pipe without data reports POLLHUP rather than POLLIN, so any event leads to a
      // read, which then returns 0.
      if (fds[i].fd < 0 || fds[i].revents == 0)
        continue;
      ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        // poll skips entries with a negative descriptor, so the other pipe is waited for alone.
        fds[i].fd = -1;
        --open;
      }
    }
  }
}

}  // namespace

// Needs at least one word in `argv`, and the first must be a path, as posix_spawn does not search
// PATH.
RunResult runProgram(const std::vector<std::string>& argv, const RunOptions& options) {
  int outPipe[2], errPipe[2];
  // Close-on-exec keeps the original pipe ends out of the child; the copies that dup2 makes at 1
  // and 2 lack the flag and stay open.
  if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  if (!options.workingFolder.empty())
    posix_spawn_file_actions_addchdir_np(&actions, options.workingFolder.c_str());

  std::vector<std::string> args = argv;
  std::vector<std::string> env = environmentWith(options);
  std::vector<char*> argPointers = pointersTo(args);
  std::vector<char*> envPointers = pointersTo(env);
  pid_t pid;
  int spawnError = ::posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argPointers.data(),
                                 envPointers.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  RunResult result;
  // This process has closed its write ends by now, since drain would otherwise wait for ever.
  if (spawnError != 0) {
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    throw std::runtime_error("cannot start " + args[0]);
  }
  // Read before waiting: a child that fills a pipe blocks until someone reads, and would never
  // exit.
  drain(outPipe[0], errPipe[0], result.out, result.err);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // An exit with 3 gives 3; an end by SIGKILL, signal 9, gives 128 + 9 = 137.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

std::string Sandbox::binary() const { return at("qlane"); }

Sandbox::Sandbox() {
  fs::copy_file(QLANE_BINARY, binary());
  fs::permissions(binary(), static_cast<fs::perms>(0755));
}

// Descriptors 1 and 2 belong to the whole process, so what other threads write while `body` runs
// is captured too.
Captured captureOutput(const std::function<void()>& body) {
  int outPipe[2], errPipe[2];
  if (::pipe(outPipe) != 0 || ::pipe(errPipe) != 0)
    throw std::runtime_error("pipe failed");
  int savedOut = ::dup(1), savedErr = ::dup(2);
  // Text buffered earlier must leave for the real streams before the descriptors change, or it
  // would count as output of `body`.
  std::fflush(stdout);
  std::fflush(stderr);
  ::dup2(outPipe[1], 1);
  ::dup2(errPipe[1], 2);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  Captured captured;
  // A reader thread keeps large outputs from filling the pipes.
  std::thread reader([&] { drain(outPipe[0], errPipe[0], captured.out, captured.err); });
  body();
  // What `body` left in the buffers must reach the pipes before the old streams return.
  std::fflush(stdout);
  std::fflush(stderr);
  ::dup2(savedOut, 1);
  ::dup2(savedErr, 2);
  ::close(savedOut);
  ::close(savedErr);
  // Putting the saved descriptors back closed the last write ends here, which lets the reader
  // finish; joining earlier would hang.
  reader.join();
  return captured;
}

std::string missingFolderCause() { return "No such file or directory"; }
