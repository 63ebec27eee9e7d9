// refreshpoints: samples every series at the series' common refresh points, by the kernel of
// include/zelv/ on the library's own layout and int32 stamps (many_series.hpp says how).
#include "zelv.h"

#include "zelv/keys.hpp"
#include "zelv/many_series.hpp"
#include "zelv/sampling.hpp"

#include <cstdint>

// `positions` is written through `Output`, which the const-parameter check does not follow.
// NOLINTBEGIN(readability-non-const-parameter)
extern "C" ZELV_API void refreshpoints(const std::int32_t* times, const std::int32_t* starts,
                                       std::int32_t* refresh, const std::int32_t* nseries,
                                       std::int32_t* npoints, std::int32_t* positions,
                                       const std::int32_t* maxpoints) {
  // NOLINTEND(readability-non-const-parameter)
  const zelv::OffsetLayout<std::int32_t> layout{times, starts, *nseries};
  const zelv::Output<std::int32_t> out{refresh, positions, *maxpoints};
  if (layout.nseries < 1 || out.rows < 1 || !zelv::every_series_observed(layout)) {
    *npoints = 0;
    return;
  }
  // At most maxpoints, which is an int32.
  *npoints = static_cast<std::int32_t>(zelv::sample_series<zelv::Int32Keys>(layout, out));
}
