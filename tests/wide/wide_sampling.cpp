// wide_harness::sampling, compiled once for the stamp types of the wide tests: every way but the
// span layout's, which is in wide_sampling_span.cpp.
#include "wide_harness.hpp"

#include <chrono>
#include <cstdint>

namespace wide_harness {

template <class T>
Sampled<T> sampling(const SeriesList<T>& series, std::int64_t maxpoints, Via via,
                    guarded::Flush flush, zelv::wide::Outcome* outcome_out) {
  const GuardedInput<T> input(series, flush);
  const GuardedOutput<T> output(series.size(), maxpoints, flush);
  const auto nseries = static_cast<std::int64_t>(series.size());
  const zelv::PointerLayout<T> layout{input.pointers(), input.lengths(), nseries};
  zelv::wide::Outcome outcome;
  switch (via) {
  case Via::span:
    outcome = span_sampling<T>(input.series(), maxpoints, output.refresh(), output.positions());
    break;
  case Via::pointers:
    outcome = zelv::wide::sample<T>(layout, maxpoints, output.refresh(), output.positions());
    break;
  case Via::portable:
    outcome = zelv::wide::sample<T>(layout, maxpoints, output.refresh(), output.positions(),
                                    zelv::wide::PortableOrderCheck{});
    break;
  case Via::avx2:
#if ZELV_WIDE_AVX2
    outcome = zelv::wide::sample<T>(layout, maxpoints, output.refresh(), output.positions(),
                                    zelv::wide::Avx2Scans{});
#endif
    break;
  }
  if (outcome_out != nullptr) {
    *outcome_out = outcome;
  }
  return output.result(outcome.status, outcome.npoints);
}

using Instant = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;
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
template Sampled<std::chrono::nanoseconds> sampling(const SeriesList<std::chrono::nanoseconds>&,
                                                    std::int64_t, Via, guarded::Flush,
                                                    zelv::wide::Outcome*);
template Sampled<Instant> sampling(const SeriesList<Instant>&, std::int64_t, Via, guarded::Flush,
                                   zelv::wide::Outcome*);

} // namespace wide_harness
