#ifndef QLANE_DESCRIPTOR_BUDGET_H_
#define QLANE_DESCRIPTOR_BUDGET_H_

#include <cstddef>
#include <optional>

// What the system says about the tool's open descriptors (files, pipes,
// sockets), as the rule below asks it.
class DescriptorSystem {
 public:
  virtual ~DescriptorSystem() = default;
  // The most descriptors the tool may have open at once (its soft limit),
  // or nothing where the system sets no such limit.
  virtual std::optional<size_t> descriptorLimit() const { return std::nullopt; }
  // How many are open now: the standard streams and whatever the caller
  // left open for the tool.
  virtual size_t openDescriptors() const { return 0; }
};

// What the tool keeps for its own files beside its members: the record and
// the metrics with their replacement files, a module lock, the spill file,
// a library being loaded and what it reads, the writing end of a pipe while
// a child starts, libcurl's own.
inline constexpr size_t kReservedDescriptors = 16;
// What a script holds while it runs: its pipe's end and the descriptor
// that tells its exit.
inline constexpr size_t kScriptDescriptors = 2;
// What a URL check holds at most: its connection, or two while a second
// address is tried; while a name is looked up, the lookup's pair and the
// file or socket the lookup reads.
inline constexpr size_t kTransferDescriptors = 3;

struct JobsFit {
  // At least 1, at most what was wanted.
  size_t jobs = 1;
  // The limit and what it leaves for the members once what is open and the
  // reserve are taken; both 0 where there is no limit.
  size_t limit = 0;
  size_t free = 0;
};

// How many of `wanted` members, each holding up to `perMember`
// descriptors, fit at once in what `system` leaves free. The count is
// lowered only as far as the free descriptors require, and never below
// one: a single member that does not fit is tried all the same, and fails
// as it would alone.
JobsFit jobsWithinDescriptors(size_t wanted, size_t perMember, const DescriptorSystem& system);

#endif  // QLANE_DESCRIPTOR_BUDGET_H_
