// sample_harness::rows_sampling, sample_by_rows for the stamp types of the sample tests, in a file
// of its own beside sample_instances.cpp (see sample_harness.hpp).
#include "sample_instances.hpp"

#include <chrono>
#include <cstdint>

namespace sample_harness {

// Supplies the rows_sampling instances that sampling calls for Via::rows and Via::rows_portable.
// The portable flag is a run-time argument, so each explicit instantiation compiles both of its
// branches, and with them two sample_by_rows calls per stamp type. sample_instances.cpp declares
// the same instances extern and links to the ones emitted here.
template <class T>
using Layout = zelv::PointerLayout<T>;
using Nanoseconds = std::chrono::nanoseconds;
using Instant = std::chrono::time_point<std::chrono::system_clock, Nanoseconds>;
template zelv::Outcome rows_sampling(const Layout<std::int64_t>&, std::int64_t, std::int64_t*,
                                     std::int32_t*, bool);
template zelv::Outcome rows_sampling(const Layout<std::uint64_t>&, std::int64_t, std::uint64_t*,
                                     std::int32_t*, bool);
template zelv::Outcome rows_sampling(const Layout<double>&, std::int64_t, double*, std::int32_t*,
                                     bool);
template zelv::Outcome rows_sampling(const Layout<float>&, std::int64_t, float*, std::int32_t*,
                                     bool);
template zelv::Outcome rows_sampling(const Layout<std::int32_t>&, std::int64_t, std::int32_t*,
                                     std::int32_t*, bool);
template zelv::Outcome rows_sampling(const Layout<Nanoseconds>&, std::int64_t, Nanoseconds*,
                                     std::int32_t*, bool);
// Instant has to be the same type as in sample_instances.cpp, down to its nanosecond duration, or
// the extern declaration there finds no definition.
template zelv::Outcome rows_sampling(const Layout<Instant>&, std::int64_t, Instant*, std::int32_t*,
                                     bool);

} // namespace sample_harness
