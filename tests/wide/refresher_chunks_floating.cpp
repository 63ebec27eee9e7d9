// Feeding chunks of floating-point stamps to the resumable sampler, compiled once for every test
// (see refresher_harness.hpp).
#include "refresher_harness.hpp"

namespace refresher_harness {

template void feed_in_chunks(const std::string&, Rng&, const SeriesList<double>&);
template void feed_in_chunks(const std::string&, Rng&, const SeriesList<float>&);

} // namespace refresher_harness
