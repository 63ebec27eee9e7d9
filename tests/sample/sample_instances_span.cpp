// sample_harness::span_sampling, the span layout's sampling for the stamp types of the sample
// tests, in a file of its own beside sample_instances.cpp (see sample_harness.hpp).
#include "sample_instances.hpp"

#include <chrono>
#include <cstdint>
#include <span>

namespace sample_harness {

template <class T>
using Span = std::span<const zelv::Series<T>>;
using Nanoseconds = std::chrono::nanoseconds;
using Instant = std::chrono::time_point<std::chrono::system_clock, Nanoseconds>;
template zelv::Outcome span_sampling(Span<std::int64_t>, std::int64_t, std::int64_t*,
                                     std::int32_t*);
template zelv::Outcome span_sampling(Span<std::uint64_t>, std::int64_t, std::uint64_t*,
                                     std::int32_t*);
template zelv::Outcome span_sampling(Span<double>, std::int64_t, double*, std::int32_t*);
template zelv::Outcome span_sampling(Span<float>, std::int64_t, float*, std::int32_t*);
template zelv::Outcome span_sampling(Span<std::int32_t>, std::int64_t, std::int32_t*,
                                     std::int32_t*);
template zelv::Outcome span_sampling(Span<Nanoseconds>, std::int64_t, Nanoseconds*, std::int32_t*);
template zelv::Outcome span_sampling(Span<Instant>, std::int64_t, Instant*, std::int32_t*);

} // namespace sample_harness
