// wide_harness::sampling, compiled once for the stamp types of the wide tests: every way but the
// span layout's, which is in wide_sampling_span.cpp.
#include "wide_sampling.hpp"

#include <chrono>
#include <cstdint>

namespace wide_harness {

using Instant = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;
// Explicit instantiation: the template body from wide_sampling.hpp is compiled here for this stamp
// type, with T deduced from the parameter types. A test that sees only the declaration and calls
// sampling with a further stamp type needs a line of its own here, or it does not link.
template Sampled<std::int64_t> sampling(const SeriesList<std::int64_t>&, std::int64_t, Via,
                                        guarded::Flush, zelv::wide::Outcome*);
template Sampled<std::uint64_t> sampling(const SeriesList<std::uint64_t>&, std::int64_t, Via,
                                         guarded::Flush, zelv::wide::Outcome*);
template Sampled<double> sampling(const SeriesList<double>&, std::int64_t, Via, guarded::Flush,
                                  zelv::wide::Outcome*);
template Sampled<float> sampling(const SeriesList<float>&, std::int64_t, Via, guarded::Flush,
                                 zelv::wide::Outcome*);
template Sampled<std::int32_t> sampling(const SeriesList<std::int32_t>&, std::int64_t, Via,
                                        guarded::Flush, zelv::wide::Outcome*);
// A duration is a type apart from its integer count, so the int64 instance does not serve it.
template Sampled<std::chrono::nanoseconds> sampling(const SeriesList<std::chrono::nanoseconds>&,
                                                    std::int64_t, Via, guarded::Flush,
                                                    zelv::wide::Outcome*);
// Instant names nanoseconds outright, since the clock's own duration differs between standard
// libraries and the tests use this exact type.
template Sampled<Instant> sampling(const SeriesList<Instant>&, std::int64_t, Via, guarded::Flush,
                                   zelv::wide::Outcome*);

} // namespace wide_harness
