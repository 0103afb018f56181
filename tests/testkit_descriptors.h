#ifndef QLANE_TESTKIT_DESCRIPTORS_H_
#define QLANE_TESTKIT_DESCRIPTORS_H_

// For Linux tests only: the test process's own open-file limit.

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// Lowers the test's open-file limit for as long as the object lives, so
// that exactly `room` more descriptors can be opened (`aboveOpen`), or to
// `room` alone. The free numbers below the highest open one are filled
// meanwhile: the system hands out the lowest free number first.
class DescriptorRoom {
 public:
  explicit DescriptorRoom(size_t room, bool aboveOpen = true) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = room;
    if (aboveOpen) {
      const size_t highest = highestOpen();
      for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) {
        if (static_cast<size_t>(fd) > highest) {
          ::close(fd);
          break;
        }
        fillers_.push_back(fd);
      }
      lowered.rlim_cur += highest + 1;
    }
    EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  }
  ~DescriptorRoom() {
    ::setrlimit(RLIMIT_NOFILE, &saved_);
    for (int fd : fillers_)
      ::close(fd);
  }
  DescriptorRoom(const DescriptorRoom&) = delete;
  DescriptorRoom& operator=(const DescriptorRoom&) = delete;

 private:
  static size_t highestOpen() {
    size_t highest = 2;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
      highest = std::max<size_t>(highest, std::stoul(entry.path().filename().string()));
    return highest;
  }
  rlimit saved_ = {};
  std::vector<int> fillers_;
};

#endif  // QLANE_TESTKIT_DESCRIPTORS_H_
