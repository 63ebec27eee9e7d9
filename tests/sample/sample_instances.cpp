// sample_harness::sampling, compiled once for the stamp types of the sample tests: every way but
// the span layout's and the counts row after row, which are in sample_instances_span.cpp and
// sample_instances_rows.cpp.
#include "sample_instances.hpp"

#include <chrono>
#include <cstdint>
#include <span>

namespace sample_harness {

// Generates the code of sampling for seven stamp types, from signed and unsigned integers to
// floating point, durations and time points. The extern declarations come first and promise that
// span_sampling and rows_sampling are instantiated in another translation unit, so the body of
// sampling only calls them. The explicit instantiations at the end then compile its switch and the
// zelv::sample calls on a pointer layout. Both extern lists and the final list have to name the
// same types, and the linker joins them.
template <class T>
using Span = std::span<const zelv::Series<T>>;
using Nanoseconds = std::chrono::nanoseconds;
using Instant = std::chrono::time_point<std::chrono::system_clock, Nanoseconds>;

// The span layout's way is compiled in sample_instances_span.cpp: without these, every instance of
// sampling() would compile it here too.
extern template zelv::Outcome span_sampling(Span<std::int64_t>, std::int64_t, std::int64_t*,
                                            std::int32_t*);
extern template zelv::Outcome span_sampling(Span<std::uint64_t>, std::int64_t, std::uint64_t*,
                                            std::int32_t*);
extern template zelv::Outcome span_sampling(Span<double>, std::int64_t, double*, std::int32_t*);
extern template zelv::Outcome span_sampling(Span<float>, std::int64_t, float*, std::int32_t*);
extern template zelv::Outcome span_sampling(Span<std::int32_t>, std::int64_t, std::int32_t*,
                                            std::int32_t*);
extern template zelv::Outcome span_sampling(Span<Nanoseconds>, std::int64_t, Nanoseconds*,
                                            std::int32_t*);
extern template zelv::Outcome span_sampling(Span<Instant>, std::int64_t, Instant*, std::int32_t*);

// Likewise rows_sampling, in sample_instances_rows.cpp.
template <class T>
using Layout = zelv::PointerLayout<T>;
// T is deduced from the layout and from the refresh pointer, and both must agree. The trailing
// bool is part of the signature, so a change to the template's parameters in the header has to be
// made here too.
extern template zelv::Outcome rows_sampling(const Layout<std::int64_t>&, std::int64_t,
                                            std::int64_t*, std::int32_t*, bool);
extern template zelv::Outcome rows_sampling(const Layout<std::uint64_t>&, std::int64_t,
                                            std::uint64_t*, std::int32_t*, bool);
extern template zelv::Outcome rows_sampling(const Layout<double>&, std::int64_t, double*,
                                            std::int32_t*, bool);
extern template zelv::Outcome rows_sampling(const Layout<float>&, std::int64_t, float*,
                                            std::int32_t*, bool);
extern template zelv::Outcome rows_sampling(const Layout<std::int32_t>&, std::int64_t,
                                            std::int32_t*, std::int32_t*, bool);
extern template zelv::Outcome rows_sampling(const Layout<Nanoseconds>&, std::int64_t, Nanoseconds*,
                                            std::int32_t*, bool);
// Instant spells out nanoseconds because the tick of system_clock itself differs between standard
// libraries; with the clock's own time_point, the stamp type would depend on the platform.
extern template zelv::Outcome rows_sampling(const Layout<Instant>&, std::int64_t, Instant*,
                                            std::int32_t*, bool);

// A type listed here without extern declarations above would have its span_sampling and
// rows_sampling compiled here as well; one declared extern but instantiated nowhere would leave
// undefined symbols at link time.
template Sampled<std::int64_t> sampling(const SeriesList<std::int64_t>&, std::int64_t, Via,
                                        guarded::Flush, zelv::Outcome*);
template Sampled<std::uint64_t> sampling(const SeriesList<std::uint64_t>&, std::int64_t, Via,
                                         guarded::Flush, zelv::Outcome*);
template Sampled<double> sampling(const SeriesList<double>&, std::int64_t, Via, guarded::Flush,
                                  zelv::Outcome*);
template Sampled<float> sampling(const SeriesList<float>&, std::int64_t, Via, guarded::Flush,
                                 zelv::Outcome*);
template Sampled<std::int32_t> sampling(const SeriesList<std::int32_t>&, std::int64_t, Via,
                                        guarded::Flush, zelv::Outcome*);
// An alias makes no new type, so this instance calls the functions declared above with
// Nanoseconds.
template Sampled<std::chrono::nanoseconds> sampling(const SeriesList<std::chrono::nanoseconds>&,
                                                    std::int64_t, Via, guarded::Flush,
                                                    zelv::Outcome*);
template Sampled<Instant> sampling(const SeriesList<Instant>&, std::int64_t, Via, guarded::Flush,
                                   zelv::Outcome*);

} // namespace sample_harness
