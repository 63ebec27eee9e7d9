// The harness's sampling of std::chrono stamps, compiled once for every test (see
// wide_harness.hpp).
#include "wide_harness.hpp"

#include <chrono>

namespace wide_harness {

template Sampled<std::chrono::nanoseconds> sampling(const SeriesList<std::chrono::nanoseconds>&,
                                                    std::int64_t, Via, guarded::Flush,
                                                    zelv::wide::Outcome*);
template Sampled<Instant> sampling(const SeriesList<Instant>&, std::int64_t, Via, guarded::Flush,
                                   zelv::wide::Outcome*);

} // namespace wide_harness
