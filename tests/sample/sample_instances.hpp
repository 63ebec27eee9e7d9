// The definitions of sample_harness::sampling, span_sampling and rows_sampling, compiled for the
// stamp types of the sample tests and the sample fuzz target in sample_instances.cpp,
// sample_instances_span.cpp and sample_instances_rows.cpp (the object library
// zelv-sample-instances, which both link).
#pragma once

#include "sample_harness.hpp"

#include <cstdint>
#include <span>

namespace sample_harness {

// Runs one sampling by the way the caller names and returns it in a form the tests can compare
// across the ways. sampling builds guarded input and output for the call, picks the kernel call by
// Via, and reads the result back from the output. span_sampling and rows_sampling are templates of
// their own so that their instances can be compiled in other translation units and merely called
// from sampling.
template <class T>
zelv::Outcome span_sampling(std::span<const zelv::Series<T>> series, std::int64_t maxpoints,
                            T* refresh, std::int32_t* counts) {
  return zelv::sample<T>(series, maxpoints, refresh, counts);
}

template <class T>
zelv::Outcome rows_sampling(const zelv::PointerLayout<T>& layout, std::int64_t maxpoints,
                            T* refresh, std::int32_t* counts, bool portable) {
  if (portable) {
    return zelv::sample_by_rows<T>(layout, maxpoints, refresh, counts, zelv::PortableOrderCheck{});
  }
  return zelv::sample_by_rows<T>(layout, maxpoints, refresh, counts);
}

template <class T>
Sampled<T> sampling(const SeriesList<T>& series, std::int64_t maxpoints, Via via,
                    guarded::Flush flush, zelv::Outcome* outcome_out) {
  const GuardedInput<T> input(series, flush);
  const GuardedOutput<T> output(series.size(), maxpoints, flush);
  const auto nseries = static_cast<std::int64_t>(series.size());
  // The layout borrows its pointers and lengths from input, which therefore has to outlive the
  // call.
  const zelv::PointerLayout<T> layout{input.pointers(), input.lengths(), nseries};
  zelv::Outcome outcome;
  switch (via) {
  case Via::span:
    outcome = span_sampling<T>(input.series(), maxpoints, output.refresh(), output.counts());
    break;
  case Via::pointers:
    outcome = zelv::sample<T>(layout, maxpoints, output.refresh(), output.counts());
    break;
  case Via::portable:
    outcome = zelv::sample<T>(layout, maxpoints, output.refresh(), output.counts(),
                              zelv::PortableOrderCheck{});
    break;
  case Via::avx2:
#if ZELV_AVX2_SCANS
    outcome =
        zelv::sample<T>(layout, maxpoints, output.refresh(), output.counts(), zelv::Avx2Scans{});
#endif
    break;
  case Via::rows:
  case Via::rows_portable:
    outcome = rows_sampling<T>(layout, maxpoints, output.refresh(), output.counts(),
                               via == Via::rows_portable);
    break;
  }
  // Tests of input at fault read the series and position from this outcome; null means the caller
  // does not want it.
  if (outcome_out != nullptr) {
    *outcome_out = outcome;
  }
  // The other ways write counts column after column: with maxpoints 3, series 1 at row 0 sits in
  // cell 1 * 3 + 0 = 3. The rows ways fill them row after row, so they need a reader of their own.
  if (via == Via::rows || via == Via::rows_portable) {
    return output.result_of_rows(outcome.status, outcome.npoints);
  }
  return output.result(outcome.status, outcome.npoints);
}

} // namespace sample_harness
