/*
 * Divides the descriptors left under the limit by one member's need, keeping at least one job.
 */
#include "descriptor_budget.h"

#include <algorithm>

JobsFit jobsWithinDescriptors(size_t wanted, size_t perMember, const DescriptorSystem& system) {
  const size_t asked = std::max<size_t>(1, wanted);
  const std::optional<size_t> limit = system.descriptorLimit();
  if (!limit)
    return {asked, 0, 0};
  const size_t taken = system.openDescriptors() + kReservedDescriptors;
  // Unsigned subtraction would wrap: limit 16 with 19 taken gives 0 free, not a huge count.
  const size_t free = *limit > taken ? *limit - taken : 0;
  const size_t fitting = free / std::max<size_t>(1, perMember);
  return {std::clamp<size_t>(fitting, 1, asked), *limit, free};
}
