// The AVX2 build of the order check and of the kernel (paths.hpp: Build::avx2), and whether this
// processor can run it. The same templates as every other build, compiled in functions marked
// for AVX2 into which everything they call is inlined (flatten), so that no function another
// processor may run is compiled for AVX2; zelv_sample.hpp's Avx2Scans and ProcessorScans call
// them. The ZELV library never does.
#ifndef ZELV_X86_AVX2_BUILD_HPP
#define ZELV_X86_AVX2_BUILD_HPP

#include "../order_check.hpp"
#include "../paths.hpp"

#include <cstdint>

#if ZELV_AVX2_SCANS

namespace zelv::x86 {

// Whether this processor has AVX2.
inline bool has_avx2() noexcept {
  // The processor's features are read first: this may run before the runtime's own initializer,
  // from a static initializer of the caller.
  __builtin_cpu_init();
  // GCC's builtin gives an int, Clang's a bool: the check takes the cast for a conversion.
  // NOLINTNEXTLINE(readability-implicit-bool-conversion)
  return static_cast<bool>(__builtin_cpu_supports("avx2"));
}

// The order check of stamps compared by Keys, in vectors of four 64-bit keys, each compared at
// once (SSE2 has no 64-bit comparison).
template <class Keys>
[[gnu::target("avx2")]] std::int64_t
first_out_of_order_avx2(const typename Keys::stamp_type* stamps, std::int64_t length) {
  return first_out_of_order<Keys, 32, true>(stamps, length);
}

// work.template operator()<VectorKeys<Keys, 32>>(), the kernel's work of Keys (a call of
// sample_series, or a loop of rows of its own) in the AVX2 build, all of it inlined here.
template <class Keys, class Work>
[[gnu::target("avx2"), gnu::flatten]] auto run_avx2(const Work& work) {
  return work.template operator()<VectorKeys<Keys, 32>>();
}

} // namespace zelv::x86

#endif // ZELV_AVX2_SCANS

#endif
