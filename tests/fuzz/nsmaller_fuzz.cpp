// Fuzz target for nsmaller. The input (read as fuzz_input.hpp says) becomes one call:
//
//   byte      number of entries of `starts` less one, 1 to 8
//   2 bytes   `first` and `end`, any two of those entries, in either order or equal
//   byte      limit rule: any word, an extreme, or a stamp of the data or one next to it
//   byte      number of chunks of stamps, 1 to 4; per chunk a length byte (0 to 31) and its
//             stamps (fuzz_input::stamps), all chunks one after another in `times`
//   per entry of `starts`: a byte, mostly an offset into the stamps, sometimes an extreme
//             (INT32_MIN, -1, INT32_MAX) or an offset past the end of the stamps
//   bytes     the limit rule's argument
//
// The stretch may run past the stamps there are, as long as its scan stops before their end:
// where it would not, the input is completed with a stamp that stops it (or, for a limit of
// INT32_MAX, which no stamp exceeds, the stretch is cut to the stamps). The call gets only the
// stamps an exact scan reads, flush against a guard page before them and then after them: any
// read of a stamp it should not read faults. A stretch of length 0 or less (the length taken
// exactly, not in 32 bits) must give 0 and read no stamp at all.
#include "../harness.hpp"
#include "../reference.hpp"
#include "fuzz_input.hpp"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using fuzz_input::Bytes;
using guarded::Flush;

std::int32_t entry(Bytes& in, std::int32_t stamps) {
  const std::uint8_t b = in.byte();
  if (b < 244) {
    return static_cast<std::int32_t>(b % (stamps + 1));
  }
  const std::int32_t specials[] = {INT32_MAX, INT32_MAX,  INT32_MAX - 1, INT32_MIN,
                                   -1,        stamps + 1, stamps + 1,    stamps + 100,
                                   0,         stamps,     stamps,        INT32_MIN + 1};
  return specials[(b - 244) % 12];
}

std::int32_t limit(Bytes& in, std::uint8_t rule, const std::vector<std::int32_t>& times) {
  switch (rule % 4) {
  case 0:
    return in.word();
  case 1:
    return fuzz_input::extreme(in);
  default:
    if (times.empty()) {
      return 0;
    }
    const std::int32_t stamp = times[in.pick(times.size())];
    return fuzz_input::saturated(std::int64_t{stamp} + static_cast<std::int64_t>(in.pick(3)) - 1);
  }
}

// Makes the stretch starts[first] .. starts[end] one the library may be given: one that begins
// inside `times` (padding `times` up to it) and whose scan stops inside `times`.
void complete(harness::Layout& layout, std::size_t first, std::size_t end, std::int32_t limit) {
  std::vector<std::int32_t>& times = layout.times;
  std::vector<std::int32_t>& starts = layout.starts;
  if (std::int64_t{starts[end]} - std::int64_t{starts[first]} <= 0) {
    return;
  }
  const auto size = static_cast<std::int32_t>(times.size());
  if (starts[first] < 0 || starts[first] > size + 100) {
    starts[first] = size;
  }
  // Stamps before the stretch are never given to the library; their value does not matter.
  times.resize(std::max(times.size(), static_cast<std::size_t>(starts[first])), 0);
  auto scanned = static_cast<std::size_t>(starts[first]);
  const auto stop = static_cast<std::size_t>(starts[end]);
  while (scanned < stop && scanned < times.size() && times[scanned] <= limit) {
    ++scanned;
  }
  if (scanned == times.size() && scanned < stop) {
    if (limit < INT32_MAX) {
      times.push_back(limit + 1);
    } else {
      starts[end] = static_cast<std::int32_t>(times.size());
    }
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bytes in(data, size);
  const std::size_t entries = 2 + in.pick(8);
  const std::size_t first = in.pick(entries);
  const std::size_t end = in.pick(entries);
  const std::uint8_t rule = in.byte();

  harness::Layout layout;
  const std::size_t chunks = 1 + in.pick(4);
  for (std::size_t c = 0; c < chunks; ++c) {
    const std::vector<std::int32_t> chunk = fuzz_input::stamps(in, in.pick(32));
    layout.times.insert(layout.times.end(), chunk.begin(), chunk.end());
  }
  for (std::size_t e = 0; e < entries; ++e) {
    layout.starts.push_back(entry(in, static_cast<std::int32_t>(layout.times.size())));
  }
  const std::int32_t at = limit(in, rule, layout.times);
  complete(layout, first, end, at);

  const auto first32 = static_cast<std::int32_t>(first);
  const auto end32 = static_cast<std::int32_t>(end);
  const std::int64_t length = std::int64_t{layout.starts[end]} - layout.starts[first];
  const std::int32_t expected =
      length <= 0
          ? 0
          : reference::nsmaller(layout.times.data(), layout.starts.data(), first32, end32, at);
  for (const Flush flush : {Flush::front, Flush::back}) {
    const std::int32_t got = harness::library_nsmaller_exact(layout, first32, end32, at, flush);
    if (got != expected) {
      fuzz_input::fail("nsmaller(times " + fuzz_input::describe(layout.times) + ", starts " +
                       fuzz_input::describe(layout.starts) + ", " + std::to_string(first) + ", " +
                       std::to_string(end) + ", " + std::to_string(at) + ") gave " +
                       std::to_string(got) + ", expected " + std::to_string(expected) +
                       " with the guard " + (flush == Flush::front ? "before" : "after"));
    }
  }
  return 0;
}
