// Feeding chunks of integer stamps to the resumable sampler, compiled once for every test (see
// refresher_harness.hpp).
#include "refresher_harness.hpp"

namespace refresher_harness {

template void feed_in_chunks(const std::string&, Rng&, const SeriesList<std::int64_t>&);
template void feed_in_chunks(const std::string&, Rng&, const SeriesList<std::uint64_t>&);
template void feed_in_chunks(const std::string&, Rng&, const SeriesList<std::int32_t>&);

} // namespace refresher_harness
