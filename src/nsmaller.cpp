// nsmaller: the count of a stretch's leading stamps at or before a limit.
#include "zelv.h"

#include "zelv/keys.hpp"
#include "zelv/leading_count.hpp"

#include <cstdint>

extern "C" ZELV_API std::int32_t nsmaller(const std::int32_t* times, const std::int32_t* starts,
                                          std::int32_t first, std::int32_t end,
                                          std::int32_t limit) {
  // The difference of two offsets is taken in 64 bits, so no pair of entries can overflow it.
  const std::int64_t length = std::int64_t{starts[end]} - std::int64_t{starts[first]};
  if (length <= 0) {
    return 0;
  }
  // The count is at most `length`, which fits 32 bits for offsets that are at least 0.
  return static_cast<std::int32_t>(
      zelv::extend_leading_run<zelv::Int32Keys>(times + starts[first], 0, length, limit));
}
