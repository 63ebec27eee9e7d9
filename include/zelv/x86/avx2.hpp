// The block scans of the AVX2 build (paths.hpp: BlockScan::vector_blocks and the eight-lane
// masks), for ascending keys of stamps in memory: their comparisons four 64-bit keys (or eight
// 32-bit ones) at a time, which SSE2 cannot make. Written with GCC's vector extensions (Clang has
// them too); the kernel is compiled with them only in functions marked for AVX2
// (x86/avx2_build.hpp), which run only where the processor has it. The ZELV library never uses
// them.
#ifndef ZELV_X86_AVX2_HPP
#define ZELV_X86_AVX2_HPP

#include "../paths.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>

#if ZELV_AVX2_SCANS

namespace zelv::x86 {

// The number of the sixteen ascending stamps at `block` that are at or below `limit`, in vectors
// of `Bytes` bytes: each comparison gives -1 in a lane at or below, and the lanes' sums are the
// count, negated. No branch, and every comparison independent of the others.
template <class Keys, std::size_t Bytes>
[[gnu::always_inline]] inline std::uint32_t run_in_vectors(const typename Keys::stamp_type* block,
                                                           typename Keys::key_type limit) {
  using Key = typename Keys::key_type;
  using Vector [[gnu::vector_size(Bytes)]] = Key;
  using Mask = decltype(Vector{} < Vector{});
  constexpr std::size_t lanes = Bytes / sizeof(Key);
  Vector bound;
  for (std::size_t lane = 0; lane < lanes; ++lane) {
    bound[lane] = limit;
  }
  Mask below{};
  for (std::size_t i = 0; i < block_length; i += lanes) {
    Vector keys;
    std::memcpy(&keys, block + i, sizeof keys);
    below += keys <= bound;
  }
  std::int64_t run = 0;
  for (std::size_t lane = 0; lane < lanes; ++lane) {
    run -= below[lane];
  }
  return static_cast<std::uint32_t>(run);
}

// One bit per stamp of the eight ascending ones at `block`, in order, set for those above
// `limit`: two comparisons of four 64-bit keys, their lanes' top bits gathered by movmskpd.
// Compiled for AVX2 and inlined only into the kernel's AVX2 build (it is not always_inline, which
// would have it inlined into callers built for the plain target too).
template <class Keys>
[[gnu::target("avx2")]] inline std::uint32_t
above_mask_of_eight(const typename Keys::stamp_type* block, typename Keys::key_type limit) {
  using Key = typename Keys::key_type;
  using Vector [[gnu::vector_size(32)]] = Key;
  using Lanes [[gnu::vector_size(32)]] = double; // what movmskpd takes; only the top bits count
  const Vector bound = {limit, limit, limit, limit};
  Vector first;
  Vector second;
  std::memcpy(&first, block, sizeof first);
  std::memcpy(&second, block + 4, sizeof second);
  const auto first_above = first > bound;
  const auto second_above = second > bound;
  Lanes first_lanes;
  Lanes second_lanes;
  std::memcpy(&first_lanes, &first_above, sizeof first_lanes);
  std::memcpy(&second_lanes, &second_above, sizeof second_lanes);
  return static_cast<std::uint32_t>(__builtin_ia32_movmskpd256(first_lanes)) |
         (static_cast<std::uint32_t>(__builtin_ia32_movmskpd256(second_lanes)) << 4U);
}

} // namespace zelv::x86

#endif // ZELV_AVX2_SCANS

#endif
