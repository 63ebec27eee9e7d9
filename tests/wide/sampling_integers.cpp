// The harness's sampling of integer stamps, compiled once for every test (see wide_harness.hpp).
#include "wide_harness.hpp"

namespace wide_harness {

template Sampled<std::int64_t> sampling(const SeriesList<std::int64_t>&, std::int64_t, Via,
                                        guarded::Flush, zelv::wide::Outcome*);
template Sampled<std::uint64_t> sampling(const SeriesList<std::uint64_t>&, std::int64_t, Via,
                                         guarded::Flush, zelv::wide::Outcome*);
template Sampled<std::int32_t> sampling(const SeriesList<std::int32_t>&, std::int64_t, Via,
                                        guarded::Flush, zelv::wide::Outcome*);

} // namespace wide_harness
