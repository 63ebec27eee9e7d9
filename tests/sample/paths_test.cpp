// The table of include/zelv/paths.hpp held to the traits the kernel reads: one row here per row
// of the table, for every stamp type it names, in every build. The checks are static, so a trait
// that takes a stamp type or series count to another path fails the build of the tests until the
// table says so too.
#include "zelv/paths.hpp"
#include "zelv/rows.hpp"
#include "zelv_sample.hpp"

#include <chrono>
#include <cstdint>

namespace {

using zelv::BlockScan;
using zelv::Build;

// How the rows of one table row go: the block scan, whether the scans take eight-lane masks, up
// to how many series the held rows take (0: none, resumed rows from nine on), and whether the
// order check runs in vectors.
struct Path {
  BlockScan scan;
  bool masks;
  std::int64_t held;
  bool check_vectors;
};

constexpr bool operator==(const Path& a, const Path& b) {
  return a.scan == b.scan && a.masks == b.masks && a.held == b.held &&
         a.check_vectors == b.check_vectors;
}

// The path the traits give stamps of type T in `build`. One to eight series are compared by
// few_series_keys_t, more by the stamps' own keys: both must take the same block scan.
template <class T>
constexpr Path path_of(Build build) {
  using Keys = zelv::keys_t<T>;
  using Few = zelv::few_series_keys_t<Keys>;
  const BlockScan scan = zelv::block_scan_in<Keys>(build);
  return {zelv::block_scan_in<Few>(build) == scan ? scan : BlockScan::element,
          zelv::eight_lane_masks_in<Keys>(build), zelv::held_series_in<Keys>(build),
          zelv::check_bytes_in<Keys>(build) != 0};
}

// Whether the order check runs in vectors at all: GCC's vector extensions, which Clang shares.
constexpr bool vectors = ZELV_VECTORS != 0;

// The table's rows.
constexpr Path int32_portable{BlockScan::element, false, 0, vectors};
constexpr Path int32_sse2{BlockScan::sse2, false, 0, vectors};
constexpr Path int32_avx2{BlockScan::sse2, false, 16, true};
constexpr Path wide_plain{BlockScan::blocks, false, 16, vectors};
constexpr Path wide_avx2{BlockScan::vector_blocks, true, 128, true};
constexpr Path float_avx2{BlockScan::vector_blocks, false, 16, true};
constexpr Path not_in_memory{BlockScan::blocks, false, 16, false};

static_assert(path_of<std::int32_t>(Build::portable) == int32_portable);
static_assert(path_of<std::int32_t>(Build::sse2) == int32_sse2);
static_assert(path_of<std::int32_t>(Build::avx2) == int32_avx2);

template <class T>
constexpr bool takes(Path plain, Path avx2) {
  return path_of<T>(Build::portable) == plain && path_of<T>(Build::sse2) == plain &&
         path_of<T>(Build::avx2) == avx2;
}

static_assert(takes<std::int64_t>(wide_plain, wide_avx2));
static_assert(takes<std::uint64_t>(wide_plain, wide_avx2));
static_assert(takes<double>(wide_plain, wide_avx2));
static_assert(takes<float>(wide_plain, float_avx2));

// Narrower integers and uint32, widened, and every duration and time point, whatever its
// representation: no vectors in any build.
static_assert(takes<std::int8_t>(not_in_memory, not_in_memory));
static_assert(takes<std::uint8_t>(not_in_memory, not_in_memory));
static_assert(takes<std::int16_t>(not_in_memory, not_in_memory));
static_assert(takes<std::uint16_t>(not_in_memory, not_in_memory));
static_assert(takes<std::uint32_t>(not_in_memory, not_in_memory));
static_assert(takes<std::chrono::nanoseconds>(not_in_memory, not_in_memory));
static_assert(takes<std::chrono::duration<std::int32_t>>(not_in_memory, not_in_memory));
static_assert(takes<std::chrono::duration<double>>(not_in_memory, not_in_memory));
static_assert(takes<std::chrono::sys_time<std::chrono::nanoseconds>>(not_in_memory, not_in_memory));

// Note (*): doubles on one to eight series are compared by their bits as int64 keys.
static_assert(std::is_same_v<zelv::few_series_keys_t<zelv::keys_t<double>>,
                             zelv::FloatBitsKeys<double, std::int64_t>>);
static_assert(std::is_same_v<zelv::few_series_keys_t<zelv::keys_t<float>>, zelv::keys_t<float>>);

// The build each kernel is: the library's keys as the target has it, the AVX2 build's marked.
static_assert(zelv::build_of<zelv::Int32Keys> ==
              (ZELV_SSE2_SCAN != 0 ? Build::sse2 : Build::portable));
static_assert(zelv::build_of<zelv::VectorKeys<zelv::keys_t<double>, 32>> == Build::avx2);

// The rows' own traits follow the table: few series never take masked rows, held series do
// where the keys take eight-lane masks.
using WideAvx2 = zelv::VectorKeys<zelv::keys_t<std::int64_t>, 32>;
static_assert(!zelv::masked_rows<zelv::FixedSeries<WideAvx2, 8>>);
static_assert(zelv::masked_rows<zelv::HeldSeries<WideAvx2, std::int32_t*>>);
static_assert(!zelv::masked_rows<zelv::HeldSeries<zelv::keys_t<std::int64_t>, std::int32_t*>>);

} // namespace
