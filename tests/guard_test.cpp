// The guard pages every other test relies on: one element outside a guarded array faults, on the
// side that is flush, so the tests that pass through the harness prove the library stays inside.
#include "guarded.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using guarded::Access;
using guarded::Array;
using guarded::Flush;

// Reads through a volatile pointer, so the compiler cannot drop or reorder the read.
std::int32_t read_at(const std::int32_t* data, std::ptrdiff_t index) {
  return static_cast<const volatile std::int32_t*>(data)[index];
}

const std::vector<std::int32_t> stamps = {1, 3, 4, 8, 9};

TEST(GuardPagesDeathTest, ReadingOneBeforeTheArrayFaults) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const Array array(stamps, Flush::front, Access::read_only);
  EXPECT_EQ(read_at(array.data(), 0), 1);
  EXPECT_DEATH(read_at(array.data(), -1), "");
}

TEST(GuardPagesDeathTest, ReadingOnePastTheArrayFaults) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const Array array(stamps, Flush::back, Access::read_only);
  EXPECT_EQ(read_at(array.data(), 4), 9);
  EXPECT_DEATH(read_at(array.data(), 5), "");
}

TEST(GuardPagesDeathTest, WritingAReadOnlyArrayFaults) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const Array array(stamps, Flush::back, Access::read_only);
  EXPECT_DEATH(array.data()[0] = 2, "");
}

TEST(GuardPagesDeathTest, AnEmptyArrayAndUnreadableMemoryFaultOnAnyRead) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const Array empty({}, Flush::front, Access::read_write);
  EXPECT_DEATH(read_at(empty.data(), 0), "");
  const guarded::Unreadable nothing;
  EXPECT_DEATH(read_at(nothing.data(), 0), "");
}

} // namespace
