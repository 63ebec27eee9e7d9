/*
 * Runs the library and the reference on the same layout and returns both results in one form, so a
 * test can compare them with ==. On the library side each array is copied into its own guarded
 * mapping, outputs are filled with sentinels first, and the arrays are read back whole after the
 * call. On the reference side the full result is computed once with enough rows, then cut to the
 * caller's row count and padded with sentinels.
 */
#include "harness.hpp"

#include "reference.hpp"
#include "zelv.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace harness {
namespace {

using guarded::Access;
using guarded::Array;
using guarded::Flush;

// Gives 0 for counts below 1, so tests can pass such arguments and the outputs become empty arrays
// where any access faults. The factors are widened before multiplying, as the product may not fit
// 32 bits.
std::size_t cells(std::int32_t nseries, std::int32_t maxpoints) {
  if (nseries < 1 || maxpoints < 1) {
    return 0;
  }
  return static_cast<std::size_t>(nseries) * static_cast<std::size_t>(maxpoints);
}

std::size_t rows_of(std::int32_t maxpoints) {
  return maxpoints < 1 ? 0 : static_cast<std::size_t>(maxpoints);
}

void print_all(std::ostream& out, const std::vector<std::int32_t>& values) {
  out << '{';
  for (std::size_t i = 0; i < values.size(); ++i) {
    out << (i == 0 ? "" : ", ");
    if (values[i] == sentinel) {
      out << '_';
    } else {
      out << values[i];
    }
  }
  out << '}';
}

// The stamps of the series in use, times[starts[0]] .. times[starts[n]], in a guarded array; the
// returned pointer is what the library gets as `times`.
struct GuardedTimes {
  std::unique_ptr<Array> in_use;
  const std::int32_t* times = nullptr;

  GuardedTimes(const Layout& layout, std::size_t first, std::size_t last, Flush flush) {
    // `times` points this far before the guarded stamps; the guard must reach that far.
    if (first > guarded::max_offset) {
      std::fprintf(stderr, "harness: stamps begin at %zu, beyond the guard\n", first);
      std::abort();
    }
    const std::span<const std::int32_t> all(layout.times);
    in_use = std::make_unique<Array>(all.subspan(first, last - first), flush, Access::read_only);
    // Moves the pointer back so that times[first] is the first guarded stamp and the values in
    // starts can be used as they are. With first 2, times[2] is element 0 of the array.
    times = in_use->data() - first;
  }
};

} // namespace

// For {{1, 3}, {2, 5, 6}} and offset 2, times holds two sentinels and then 1, 3, 2, 5, 6, and
// starts is {2, 4, 7}. Series s runs from starts[s] up to but not including starts[s + 1], so
// starts has one entry more than there are series.
Layout Layout::of(const std::vector<std::vector<std::int32_t>>& series, std::int32_t offset) {
  Layout layout;
  // The stamps before the series in use: in guarded calls they lie in the unreadable guard.
  layout.times.assign(static_cast<std::size_t>(offset), sentinel);
  layout.starts.push_back(offset);
  for (const auto& stamps : series) {
    layout.times.insert(layout.times.end(), stamps.begin(), stamps.end());
    layout.starts.push_back(static_cast<std::int32_t>(layout.times.size()));
  }
  return layout;
}

// Needs at least one series, since starts[1] is read before the loop.
std::int32_t Layout::shortest() const {
  std::int32_t shortest = starts[1] - starts[0];
  for (std::size_t s = 1; s + 1 < starts.size(); ++s) {
    shortest = std::min(shortest, starts[s + 1] - starts[s]);
  }
  return shortest;
}

std::ostream& operator<<(std::ostream& out, const Sampling& sampling) {
  out << "npoints " << sampling.npoints << ", refresh ";
  print_all(out, sampling.refresh);
  out << ", positions ";
  print_all(out, sampling.positions);
  return out;
}

// The reference gets rows for the full result, whatever maxpoints is, so a cut result is derived
// here and does not depend on how the reference handles too few rows.
Sampling expected_sampling(const Layout& layout, std::int32_t maxpoints) {
  const std::int32_t n = layout.nseries();
  const std::int32_t full_rows = layout.shortest();
  std::vector<std::int32_t> refresh(static_cast<std::size_t>(full_rows));
  std::vector<std::int32_t> positions(cells(n, full_rows));
  std::int32_t full_points = 0;
  reference::refreshpoints(layout.times.data(), layout.starts.data(), refresh.data(), &n,
                           &full_points, positions.data(), &full_rows);

  Sampling expected;
  expected.refresh.assign(rows_of(maxpoints), sentinel);
  expected.positions.assign(cells(n, maxpoints), sentinel);
  // The inner max keeps the upper bound at 0 for a negative maxpoints; clamp requires that its
  // bounds are in order.
  expected.npoints = std::clamp(full_points, 0, std::max(maxpoints, 0));
  for (std::int32_t k = 0; k < expected.npoints; ++k) {
    expected.refresh[static_cast<std::size_t>(k)] = refresh[static_cast<std::size_t>(k)];
    // The two matrices are column-major with different column lengths, so each side needs its own
    // stride. With 4 full rows and maxpoints 3, row 0 of series 1 is read from index 4 and written
    // to index 3.
    for (std::int32_t s = 0; s < n; ++s) {
      expected.positions[static_cast<std::size_t>(s) * rows_of(maxpoints) +
                         static_cast<std::size_t>(k)] =
          positions[static_cast<std::size_t>(s) * static_cast<std::size_t>(full_rows) +
                    static_cast<std::size_t>(k)];
    }
  }
  return expected;
}

Sampling library_sampling(const Layout& layout, std::int32_t maxpoints, Flush flush) {
  const GuardedTimes times(layout, static_cast<std::size_t>(layout.starts.front()),
                           static_cast<std::size_t>(layout.starts.back()), flush);
  return library_sampling(times.times, layout.starts, layout.nseries(), maxpoints, flush);
}

Sampling library_sampling(const std::int32_t* times, std::span<const std::int32_t> starts,
                          std::int32_t nseries, std::int32_t maxpoints, Flush flush) {
  // Sizes come from the arguments as given, so starts may deliberately disagree with nseries. The
  // scalars are guarded one by one, as the library takes them by pointer.
  const Array guarded_starts(starts, flush, Access::read_only);
  const std::int32_t scalars[] = {nseries, maxpoints};
  const Array guarded_nseries(std::span(scalars, 1), flush, Access::read_only);
  const Array guarded_maxpoints(std::span(scalars + 1, 1), flush, Access::read_only);
  const std::vector<std::int32_t> refresh(rows_of(maxpoints), sentinel);
  const std::vector<std::int32_t> positions(cells(nseries, maxpoints), sentinel);
  const std::int32_t unset[] = {sentinel};
  const Array guarded_refresh(refresh, flush, Access::read_write);
  const Array guarded_positions(positions, flush, Access::read_write);
  // Starts as the sentinel too, so a call that never writes *npoints shows up in the comparison.
  const Array guarded_npoints(unset, flush, Access::read_write);

  refreshpoints(times, guarded_starts.data(), guarded_refresh.data(), guarded_nseries.data(),
                guarded_npoints.data(), guarded_positions.data(), guarded_maxpoints.data());

  return Sampling{guarded_npoints.data()[0], guarded_refresh.values(), guarded_positions.values()};
}

std::int32_t library_nsmaller_exact(const Layout& layout, std::int32_t first, std::int32_t end,
                                    std::int32_t limit, Flush flush) {
  const auto s_first = static_cast<std::size_t>(first);
  const auto s_end = static_cast<std::size_t>(end);
  const Array guarded_starts(layout.starts, flush, Access::read_only);
  const std::int32_t begin = layout.starts[s_first];
  // In 64 bits, as the library takes it: any two entries may be given, INT32_MIN and INT32_MAX too.
  const std::int64_t length = std::int64_t{layout.starts[s_end]} - begin;
  // An empty or backward stretch has no stamp to read, so the call gets memory where any read
  // faults.
  if (length <= 0) {
    const guarded::Unreadable nothing;
    return nsmaller(nothing.data(), guarded_starts.data(), first, end, limit);
  }
  // An exact scan reads the elements it counts and, unless it counts them all, one more.
  const std::int32_t counted =
      reference::nsmaller(layout.times.data(), layout.starts.data(), first, end, limit);
  // Where 3 of 5 stamps are counted, 4 are readable; where all 5 are counted, the limit is the
  // length, 5. The sum is taken in 64 bits so that adding 1 cannot overflow.
  const auto readable = static_cast<std::int32_t>(std::min(std::int64_t{counted} + 1, length));
  const GuardedTimes times(layout, static_cast<std::size_t>(begin),
                           static_cast<std::size_t>(begin + readable), flush);
  return nsmaller(times.times, guarded_starts.data(), first, end, limit);
}

} // namespace harness
