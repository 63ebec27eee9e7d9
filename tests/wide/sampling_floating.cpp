// The harness's sampling of floating-point stamps, compiled once for every test (see
// wide_harness.hpp).
#include "wide_harness.hpp"

namespace wide_harness {

template Sampled<double> sampling(const SeriesList<double>&, std::int64_t, Via, guarded::Flush,
                                  zelv::wide::Outcome*);
template Sampled<float> sampling(const SeriesList<float>&, std::int64_t, Via, guarded::Flush,
                                 zelv::wide::Outcome*);

} // namespace wide_harness
