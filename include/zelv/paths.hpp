// Which path of the kernel samples which stamps: the whole choice in one table, and right below it
// the traits the kernel reads to make it. tests/sample/paths_test.cpp holds the two to each other.
//
// Three things choose a path: the keys the stamps are compared by (keys.hpp; the type below is
// what zelv_sample.hpp compares each stamp type by), the build, and the number of series.
//
// - The build. The ZELV library is the SSE2 build on x86-64 and the portable one elsewhere (and in
//   its test build with ZELV_SCALAR_SCAN). zelv_sample.hpp, and so zelv.hpp, the Refresher, the
//   groups and the engine, runs the AVX2 build on processors that have AVX2 (x86 with GCC or
//   Clang: x86/avx2_build.hpp, chosen once per process), the SSE2 or the portable one elsewhere.
// - The series count chooses the rows: one series takes its running records (one_series.hpp);
//   two to eight the few-series rows, every series' state in registers (few_series.hpp); then,
//   up to the held bound, the same rows with the series' state in a local array (held); and any
//   other count resumes each row from the previous row of the caller's count matrix (resumed,
//   many_series.hpp).
// - The keys choose the block scans under the rows (leading_count.hpp): for int32 stamps, the
//   library's own, which take the stamps in any order, element by element (portable) or sixteen
//   at a time in SSE2 registers (x86/sse2.hpp); for every other key the order that zelv_sample.hpp
//   has checked: a block's last stamp settles whether the run passes it, and the count inside the
//   block that stops it is made without a branch, in vectors in the AVX2 build (x86/avx2.hpp),
//   which for 64-bit keys also takes the run among the next eight stamps from two comparisons
//   (masks, x86/avx2.hpp) wherever a scan tests the series' end, and on held rows.
// - zelv_sample.hpp checks the order first, over every stamp (order_check.hpp): in vectors as
//   wide as the build's (16 bytes in the SSE2 build, 32 in the AVX2 one or where the compiler
//   targets AVX2) where the keys are the stamps' own bits, element by element otherwise.
//
// clang-format off
//
// stamps          build     1        2-8  9-16     17-128   129-     scan                  check
// --------------  --------  -------  ---  -------  -------  -------  --------------------  -------
// int32           portable  records  few  resumed  resumed  resumed  element, any order    vectors
//                 SSE2      records  few  resumed  resumed  resumed  SSE2, any order       vectors
//                 AVX2      records  few  held     resumed  resumed  SSE2, any order       vectors
// int64, uint64,  portable  records  few  held     resumed  resumed  blocks                vectors
// double (*)      SSE2      records  few  held     resumed  resumed  blocks                vectors
//                 AVX2      records  few  held     held     resumed  blocks+vectors+masks  vectors
// float           portable  records  few  held     resumed  resumed  blocks                vectors
//                 SSE2      records  few  held     resumed  resumed  blocks                vectors
//                 AVX2      records  few  held     resumed  resumed  blocks+vectors        vectors
// narrower ints,  any       records  few  held     resumed  resumed  blocks                element
// uint32 (**)
// durations and   any       records  few  held     resumed  resumed  blocks                element
// time points (***)
//
// clang-format on
//
// (*) A double is compared by its bits, as an int64 (FewSeriesKeys), on one to eight series, and
// as a number from nine on. Both give the same counts (keys.hpp).
// (**) Widened to a key of 32 bits (64 for uint32): the stamps in memory are not the keys, so no
// vector loads them.
// (***) std::chrono durations, and time points of them, are compared by their counts through
// keys that are not the stamps in memory (not raw), so, like widened stamps, they take no vector
// path: neither the vector scans and masks of the AVX2 build nor the order check's vectors,
// whatever their representation.
//
// The int32 rows of the portable and SSE2 builds are also the ZELV library's (Int32Keys), with
// no order check: it takes the stamps in any order. The library is never the AVX2 build.
#ifndef ZELV_PATHS_HPP
#define ZELV_PATHS_HPP

#include "keys.hpp"

#include <cstddef>
#include <cstdint>
#include <type_traits>

// The builds this compiler and target have. The SSE2 scans need nothing at run time: every x86-64
// processor has SSE2. The AVX2 build is compiled beside the others (GCC and Clang can compile a
// function for an instruction set the target lacks) and runs only where the processor has it.
#if defined(__SSE2__) && !defined(ZELV_SCALAR_SCAN)
#define ZELV_SSE2_SCAN 1
#else
#define ZELV_SSE2_SCAN 0
#endif

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define ZELV_AVX2_SCANS 1
#else
#define ZELV_AVX2_SCANS 0
#endif

// GCC's vector extensions, which Clang shares: the order check's vectors and the AVX2 build's.
#if defined(__GNUC__)
#define ZELV_VECTORS 1
#else
#define ZELV_VECTORS 0
#endif

namespace zelv {

// Every constant below is constexpr, so constant-initialized; the check that warns of dynamic
// initialization of statics in headers takes those of templates for dynamic.
// NOLINTBEGIN(bugprone-dynamic-static-initializers)

enum class Build { portable, sse2, avx2 };

// The block scans look at blocks of this many stamps at once. Sixteen, because a refresh point
// mostly moves a series on by a few stamps: one block then nearly always holds the stamp that
// stops its run, and the loop's branch is rarely mispredicted.
inline constexpr std::int64_t block_length = 16;

// The keys of the AVX2 build: Keys, marked with the width of its vectors. x86/avx2_build.hpp
// instantiates the kernel with them; nothing else does, and the ZELV library never.
template <class Inner, std::size_t Bytes>
struct VectorKeys : Inner {
  static constexpr std::size_t vector_bytes = Bytes;
};

// The build the kernel is compiled as for Keys.
template <class Keys>
inline constexpr Build build_of = requires {
  Keys::vector_bytes;
}
? Build::avx2 : ZELV_SSE2_SCAN != 0 ? Build::sse2 : Build::portable;

// The library's keys: int32 stamps, compared as they are, which the scans take in any order.
template <class Keys>
inline constexpr bool any_order_keys =
    Keys::raw&& std::is_same_v<typename Keys::stamp_type, std::int32_t>&&
        std::is_same_v<typename Keys::key_type, std::int32_t>;

// Whether the stamps in memory are the keys, so that vectors can load them as keys.
template <class Keys>
inline constexpr bool keys_in_memory = Keys::raw && sizeof(typename Keys::stamp_type) ==
                                                        sizeof(typename Keys::key_type);

// The block scans (leading_count.hpp): element by element; sixteen int32 stamps at a time in SSE2
// registers; blocks of ascending stamps, the count inside the block that stops a run made in
// scalars, or in vectors.
enum class BlockScan { element, sse2, blocks, vector_blocks };

template <class Keys>
constexpr BlockScan block_scan_in(Build build) {
  if (any_order_keys<Keys>) {
    return build == Build::portable ? BlockScan::element : BlockScan::sse2;
  }
  return build == Build::avx2 && keys_in_memory<Keys> ? BlockScan::vector_blocks
                                                      : BlockScan::blocks;
}

template <class Keys>
inline constexpr BlockScan block_scan = block_scan_in<Keys>(build_of<Keys>);

// Whether a scan that tests the series' end, and a held row, first take the run among the next
// eight stamps from two AVX2 comparisons of four 64-bit keys (x86/avx2.hpp).
template <class Keys>
constexpr bool eight_lane_masks_in(Build build) {
  return block_scan_in<Keys>(build) == BlockScan::vector_blocks &&
         sizeof(typename Keys::key_type) == 8;
}

template <class Keys>
inline constexpr bool eight_lane_masks = eight_lane_masks_in<Keys>(build_of<Keys>);

// The most series held rows take (from nine on), 0 for none; each holds a SeriesScan, 32 bytes,
// and a key in a local array. 128 where the rows take eight-lane masks, which pay more the more
// series there are; sixteen for other keys, whose rows beyond that are no faster than resumed
// ones. The int32 keys take none but in the AVX2 build, which the ZELV library never is: the
// library's rows stay those it always had.
template <class Keys>
constexpr std::int64_t held_series_in(Build build) {
  if (any_order_keys<Keys> && build != Build::avx2) {
    return 0;
  }
  return eight_lane_masks_in<Keys>(build) ? 128 : 16;
}

template <class Keys>
inline constexpr std::int64_t held_series = held_series_in<Keys>(build_of<Keys>);

// The keys of one to eight series: Keys, but the bits of doubles as int64 keys (FloatBitsKeys),
// which the scans of so few series compare as fast as int64 stamps, faster than doubles. More
// series compare doubles as numbers, which in the resumed rows is faster. Floats keep their own
// keys: their bits are no faster.
template <class Keys>
struct FewSeriesKeys {
  using type = Keys;
};

template <>
struct FewSeriesKeys<RawKeys<double>> {
  using type = FloatBitsKeys<double, std::int64_t>;
};

template <class Inner, std::size_t Bytes>
struct FewSeriesKeys<VectorKeys<Inner, Bytes>> {
  using type = VectorKeys<typename FewSeriesKeys<Inner>::type, Bytes>;
};

template <class Keys>
using few_series_keys_t = typename FewSeriesKeys<Keys>::type;

// The order check's vectors, in bytes, for keys of stamps in memory; 0 for the element loop. The
// builds but the AVX2 one take the widest the compiler's target has.
inline constexpr std::size_t target_check_bytes =
#if defined(__AVX2__)
    32;
#else
    16;
#endif

template <class Keys>
constexpr std::size_t check_bytes_in(Build build) {
  if (!keys_in_memory<Keys> || ZELV_VECTORS == 0) {
    return 0;
  }
  return build == Build::avx2 ? 32 : target_check_bytes;
}

// Whether the order check's vectors compare 64-bit integers: all but those of x86 below SSE4.2,
// where the check's test is arithmetic instead (order_check.hpp).
inline constexpr bool target_check_compare64 =
#if (defined(__x86_64__) || defined(__i386__)) && !defined(__SSE4_2__)
    false;
#else
    true;
#endif

// NOLINTEND(bugprone-dynamic-static-initializers)

} // namespace zelv

#endif
