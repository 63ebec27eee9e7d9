/*
 * Turns a seed into a reproducible layout of series and a limit to scan it to. The caller seeds an
 * Rng and passes it on by reference; the number of series, their lengths, kinds and stamps, and
 * the offset all come from that one stream. The order of draws is therefore part of the input:
 * adding, dropping or moving one changes what a seed produces.
 */
#include "random_layout.hpp"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

namespace random_layout {
namespace {

using Stamps = std::vector<std::int32_t>;

constexpr std::int32_t extremes[] = {INT32_MIN, INT32_MIN + 1, -1, 0, 1, INT32_MAX - 1, INT32_MAX};

std::int32_t extreme(Rng& rng) {
  return extremes[rng.between(0, std::size(extremes) - 1)];
}

// Ascending from near 0 in small steps, with equal stamps: many refresh points.
Stamps dense(Rng& rng, std::size_t length) {
  Stamps stamps;
  std::int64_t stamp = rng.between(-20, 20);
  for (std::size_t i = 0; i < length; ++i) {
    stamp += rng.between(0, 3);
    stamps.push_back(static_cast<std::int32_t>(stamp));
  }
  return stamps;
}

// Sorted draws from a range, which may be the whole 32-bit range.
Stamps sorted_between(Rng& rng, std::size_t length, std::int64_t lo, std::int64_t hi) {
  Stamps stamps;
  for (std::size_t i = 0; i < length; ++i) {
    // The bounds are 64-bit so that hi - lo in Rng::between can hold the full range, 4294967295.
    stamps.push_back(rng.stamp_between(lo, hi));
  }
  std::sort(stamps.begin(), stamps.end());
  return stamps;
}

// Sorted draws that include the 32-bit extremes.
Stamps with_extremes(Rng& rng, std::size_t length) {
  Stamps stamps;
  for (std::size_t i = 0; i < length; ++i) {
    stamps.push_back(rng.chance(50) ? extreme(rng) : rng.stamp_between(INT32_MIN, INT32_MAX));
  }
  if (rng.chance(80)) {
    std::sort(stamps.begin(), stamps.end());
  }
  return stamps;
}

// Ascending with the occasional step back.
Stamps nearly_sorted(Rng& rng, std::size_t length) {
  Stamps stamps = dense(rng, length);
  for (std::size_t i = 0; i < length; ++i) {
    if (rng.chance(10)) {
      // Only this stamp moves, and not every hit breaks the order: after a 10, a 12 lowered by 1
      // still ascends, lowered by 6 it does not.
      stamps[i] -= rng.stamp_between(1, 6);
    }
  }
  return stamps;
}

// No order at all, in a small range so runs are long enough to matter.
Stamps unsorted(Rng& rng, std::size_t length) {
  Stamps stamps;
  for (std::size_t i = 0; i < length; ++i) {
    stamps.push_back(rng.stamp_between(-5, 40));
  }
  return stamps;
}

Stamps series_of_kind(Rng& rng, std::int64_t kind, std::size_t length) {
  switch (kind) {
  case 0:
    return dense(rng, length);
  case 1:
    return sorted_between(rng, length, -1000, 100000);
  case 2:
    return sorted_between(rng, length, INT32_MIN, INT32_MAX);
  case 3:
    return with_extremes(rng, length);
  case 4:
    return nearly_sorted(rng, length);
  default:
    return unsorted(rng, length);
  }
}

// Must match series_of_kind: draws run from 0 to kinds - 1, and 5 reaches its default branch.
constexpr std::int64_t kinds = 6;

} // namespace

std::uint64_t case_seed(std::uint64_t index) {
  std::uint64_t base = 20261221;
  if (const char* text = std::getenv("ZELV_TEST_SEED")) {
    base = std::stoull(text);
  }
  return base + index;
}

harness::Layout layout(Rng& rng, const Shape& shape) {
  std::int32_t nseries = 1;
  if (!rng.chance(15)) {
    // With max_series 1 the inner max keeps the range at 2 to 2, since 2 to 1 would make
    // Rng::between divide by zero; the min below then brings the 2 back to 1.
    nseries = static_cast<std::int32_t>(rng.between(2, std::max(2, shape.max_series)));
    nseries = std::min(nseries, shape.max_series);
  }
  return layout(rng, shape, nseries);
}

harness::Layout layout(Rng& rng, const Shape& shape, std::int32_t nseries) {
  const auto max_length = rng.chance(50) ? std::min(shape.max_length, 6) : shape.max_length;
  // One kind for the whole layout, or a kind for each series.
  const bool mixed = rng.chance(30);
  const std::int64_t layout_kind = rng.between(0, kinds - 1);

  std::vector<Stamps> series;
  for (std::int32_t s = 0; s < nseries; ++s) {
    const auto length = static_cast<std::size_t>(rng.between(1, max_length));
    series.push_back(series_of_kind(rng, mixed ? rng.between(0, kinds - 1) : layout_kind, length));
  }
  // Needs max_offset of at least 1, or the range from 1 is empty.
  const auto offset =
      rng.chance(50) ? 0 : static_cast<std::int32_t>(rng.between(1, shape.max_offset));
  return harness::Layout::of(series, offset);
}

std::int32_t limit(Rng& rng, const harness::Layout& layout) {
  if (rng.chance(10)) {
    return extreme(rng);
  }
  const auto begin = static_cast<std::size_t>(layout.starts.front());
  const auto index = static_cast<std::size_t>(rng.between(
      static_cast<std::int64_t>(begin), static_cast<std::int64_t>(layout.times.size()) - 1));
  // Summed in 64 bits because the stamp may be an extreme: INT32_MAX + 1 is 2147483648 here and is
  // clamped back to INT32_MAX.
  const std::int64_t near = std::int64_t{layout.times[index]} + rng.between(-1, 1);
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(near, INT32_MIN, INT32_MAX));
}

} // namespace random_layout
