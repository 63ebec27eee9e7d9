// zelv_engine_groups_points against each group sampled alone by the single-call entry, with rooms
// large and small, on seeded random days of every stamp kind; and every batched entry's faults:
// their status, their place, and no output written.
#include "groups_harness.hpp"

#include "zelv_engine_groups.h"
#include "zelv_groups.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

using groups_harness::GroupList;
using groups_harness::OwnedSeriesSet;
using groups_harness::Rng;

// Fill values that mark a cell as untouched. Counts are positive, since the harness reads the
// price at count - 1, and numbers of points are not negative, so neither value can pass for a
// result. The second also differs from the -1 by which sample_alone reports a failed call.
constexpr std::int32_t count_sentinel = -987654321;
constexpr std::int64_t points_sentinel = -55;

// What one batched call left in its buffers. The group g has its refresh times from room_starts[g]
// on; its counts follow those of the groups before it, one row of its room's length per member.
template <class T>
struct Points {
  int status = -1;
  std::vector<T> refresh;
  std::vector<std::int32_t> counts;
  std::vector<std::int64_t> npoints;
};

// Sizes the buffers from the rooms, fills them with the marks and runs the batched entry. Groups
// of 2 and 3 members with rooms of 3 and 2 points need 2 * 3 + 3 * 2 = 12 counts and 3 + 2 = 5
// refresh times. room_starts must hold one offset more than there are groups.
template <class T>
Points<T> groups_points(OwnedSeriesSet<T>& day, const GroupList& groups,
                        const std::vector<std::int64_t>& room_starts, int threads) {
  std::size_t cells = 0;
  for (std::int64_t g = 0; g < groups.size(); ++g) {
    cells += groups.group(g).size() *
             static_cast<std::size_t>(room_starts[static_cast<std::size_t>(g) + 1] -
                                      room_starts[static_cast<std::size_t>(g)]);
  }
  Points<T> out;
  // One cell more than the rooms need, here and in the counts, shows a write past the last room.
  // It also keeps both buffers from being empty when each room is 0.
  out.refresh.assign(static_cast<std::size_t>(room_starts.back()) + 1, T(77));
  out.counts.assign(cells + 1, count_sentinel);
  out.npoints.assign(static_cast<std::size_t>(groups.size()), points_sentinel);
  // The view points into the day's own tables, which view() rebuilds; that is why the day is taken
  // by a non-const reference and must not change before the call returns.
  const zelv_engine_series_set view = day.view();
  out.status = zelv_engine_groups_points(
      &view, groups.size(), groups.starts.data(), groups.members.data(), threads,
      room_starts.data(), out.refresh.data(), out.counts.data(), out.npoints.data(), nullptr);
  return out;
}

// The fixture holds no state: each test draws its own day from a seed, once per stamp type.
template <class T>
class GroupsPoints : public testing::Test {};

using StampTypes = testing::Types<std::int64_t, std::uint64_t, double, std::int32_t>;
TYPED_TEST_SUITE(GroupsPoints, StampTypes);

// Rooms of the shortest member's length, more, less, or none: a room too small stops the group's
// result after it, as maxpoints does.
TYPED_TEST(GroupsPoints, EachGroupAsSampledAloneOnRandomDays) {
  using T = TypeParam;
  for (std::uint64_t index = 0; index < 150; ++index) {
    const std::uint64_t seed = random_layout::case_seed(5000 + index);
    SCOPED_TRACE("seed " + std::to_string(seed));
    Rng rng(seed);
    OwnedSeriesSet<T> day = groups_harness::random_day<T>(rng, 12);
    // Called for its side effect: it fills day.lengths, which add() leaves alone and random_groups
    // reads next. Without it the groups would be drawn for a day of no series.
    day.view();
    const GroupList groups = groups_harness::random_groups(rng, day.lengths);
    std::vector<std::int64_t> room_starts{0};
    for (std::int64_t g = 0; g < groups.size(); ++g) {
      const std::int64_t shortest = groups_harness::shortest(day, groups.group(g));
      // The conditions are tried in turn, so the shares are 60% for the shortest length, 12% for 1
      // to 3 points more, about 22% for 1 up to the shortest length, and about 6% for no room. No
      // series of a random day is empty, so the range from 1 to shortest is never reversed.
      const std::int64_t room = rng.chance(60)   ? shortest
                                : rng.chance(30) ? shortest + rng.between(1, 3)
                                : rng.chance(80) ? rng.between(1, shortest)
                                                 : 0;
      room_starts.push_back(room_starts.back() + room);
    }
    // The reference does not depend on the number of threads, so the results have to be the same
    // for each draw.
    const int threads = static_cast<int>(rng.between(1, 4));
    const Points<T> got = groups_points(day, groups, room_starts, threads);
    ASSERT_EQ(got.status, ZELV_ENGINE_OK);
    // Where the current group's counts begin: the sum of members times room over the groups before
    // it.
    std::size_t block = 0;
    for (std::int64_t g = 0; g < groups.size(); ++g) {
      SCOPED_TRACE("group " + std::to_string(g));
      const std::vector<std::int64_t> members = groups.group(g);
      const auto first = static_cast<std::size_t>(room_starts[static_cast<std::size_t>(g)]);
      const auto room =
          static_cast<std::size_t>(room_starts[static_cast<std::size_t>(g) + 1]) - first;
      // The same room is passed as maxpoints, so a room that is too small must cut both results at
      // the same point.
      const groups_harness::Sample<T> want =
          groups_harness::sample_alone(day, members, static_cast<std::int64_t>(room));
      // An assertion that ends the test here, because npoints decides below which cells are
      // compared with the sample and which with the marks.
      const std::int64_t npoints = got.npoints[static_cast<std::size_t>(g)];
      ASSERT_EQ(npoints, want.npoints);
      // Runs over the whole room, not just the points found, so that the cells after the last
      // point are checked to be untouched.
      for (std::size_t k = 0; k < room; ++k) {
        const bool written = k < static_cast<std::size_t>(npoints);
        if (written) {
          EXPECT_EQ(got.refresh[first + k], want.refresh[k]) << "point " << k;
        } else {
          EXPECT_EQ(got.refresh[first + k], T(77)) << "point " << k;
        }
        // Rows are a whole room apart, however few points were found. With a room of 3 and a block
        // starting at 6, member 1 at point 2 is at 6 + 1 * 3 + 2 = 11.
        for (std::size_t i = 0; i < members.size(); ++i) {
          EXPECT_EQ(got.counts[block + (i * room) + k],
                    written ? want.counts[(i * room) + k] : count_sentinel)
              << "member " << i << " point " << k;
        }
      }
      block += members.size() * room;
    }
    // After the last group, block equals the number of cells in all rooms, so this is the extra
    // cell at the end of the counts.
    EXPECT_EQ(got.counts[block], count_sentinel);
    EXPECT_EQ(got.refresh.back(), T(77));
  }
}

// ---------------------------------------------------------------------------------------------
// Faults

struct Fault {
  const char* name;
  // Runs after the view is taken. It may change the view's own fields, or change the day's tables
  // in place, which the view then sees through its pointers.
  std::function<void(OwnedSeriesSet<double>&, GroupList&, zelv_engine_series_set&)> make;
  int status;
  // For a fault of the stamps, the series and the index of the stamp in it. For a fault of the
  // groups, the group and the index in the joined member list, not within the group. A -1 stands
  // where there is no such place.
  zelv_engine_where where;
};

// A good day of doubles and two good groups, which each case spoils in one way.
struct FaultInput {
  OwnedSeriesSet<double> day;
  GroupList groups;
  // Left empty until a test assigns day.view(). It then points into the day of this same object,
  // so a copy of the input would still refer to the original's tables.
  zelv_engine_series_set view{};

  FaultInput() {
    day.add({1.0, 2.0, 3.0}, {1.0, 2.0, 3.0});
    day.add({1.5, 2.5}, {4.0, 5.0});
    day.add({0.5, 1.0, 4.0}, {6.0, 7.0, 8.0});
    // The two groups give starts {0, 2, 5} and members {0, 1, 2, 1, 0}; the indices in the fault
    // cases refer to these.
    groups.add({0, 1});
    groups.add({2, 1, 0});
  }
};

// Every entry on the spoiled input: the case's status and place, and not a cell of any output
// written.
void expect_fault(const Fault& fault) {
  SCOPED_TRACE(fault.name);
  FaultInput input;
  input.view = input.day.view();
  // The view must come first: view() rebuilds the lengths from the stamps, so taking it afterwards
  // would undo a case that sets a length to 0.
  fault.make(input.day, input.groups, input.view);
  // An ordinary number rather than NaN, because the buffers are compared with == below and NaN
  // does not equal itself.
  const double no_value = -3.0;
  const GroupList& groups = input.groups;
  {
    std::vector<double> covariance(64, no_value);
    std::vector<std::int64_t> points(8, points_sentinel);
    // No case expects a 7, so a place that the entry leaves unset fails the comparison.
    zelv_engine_where where{7, 7};
    EXPECT_EQ(zelv_engine_groups_covariance(&input.view, groups.size(), groups.starts.data(),
                                            groups.members.data(), nullptr, 2, covariance.data(),
                                            points.data(), &where),
              fault.status);
    EXPECT_EQ(where.series, fault.where.series);
    EXPECT_EQ(where.position, fault.where.position);
    EXPECT_EQ(covariance, std::vector<double>(64, no_value));
    EXPECT_EQ(points, std::vector<std::int64_t>(8, points_sentinel));
  }
  {
    std::vector<double> refresh(64, no_value);
    std::vector<std::int32_t> counts(64, count_sentinel);
    std::vector<std::int64_t> npoints(8, points_sentinel);
    // Sized after the case has run, since one case adds a third group. Each room is 3 points,
    // which is valid, so the case's own fault is the one to be reported.
    std::vector<std::int64_t> room_starts(static_cast<std::size_t>(groups.size()) + 1, 0);
    for (std::size_t g = 1; g < room_starts.size(); ++g) {
      room_starts[g] = room_starts[g - 1] + 3;
    }
    zelv_engine_where where{7, 7};
    EXPECT_EQ(zelv_engine_groups_points(&input.view, groups.size(), groups.starts.data(),
                                        groups.members.data(), 2, room_starts.data(),
                                        refresh.data(), counts.data(), npoints.data(), &where),
              fault.status);
    EXPECT_EQ(where.series, fault.where.series);
    EXPECT_EQ(where.position, fault.where.position);
    EXPECT_EQ(refresh, std::vector<double>(64, no_value));
    EXPECT_EQ(counts, std::vector<std::int32_t>(64, count_sentinel));
    EXPECT_EQ(npoints, std::vector<std::int64_t>(8, points_sentinel));
  }
}

// Faults of the stamps, which every entry reports; pairwise_covariance takes no groups, so it is
// held to the same cases here.
void expect_pairs_fault(const Fault& fault) {
  SCOPED_TRACE(fault.name);
  FaultInput input;
  input.view = input.day.view();
  // The groups may be spoiled too, but they are not passed on; just the day and the view matter
  // here.
  fault.make(input.day, input.groups, input.view);
  std::vector<double> covariance(16, -3.0);
  std::vector<std::int64_t> points(16, points_sentinel);
  zelv_engine_where where{7, 7};
  EXPECT_EQ(zelv_engine_pairwise_covariance(&input.view, nullptr, 2, covariance.data(),
                                            points.data(), &where),
            fault.status);
  EXPECT_EQ(where.series, fault.where.series);
  EXPECT_EQ(where.position, fault.where.position);
  EXPECT_EQ(covariance, std::vector<double>(16, -3.0));
  EXPECT_EQ(points, std::vector<std::int64_t>(16, points_sentinel));
}

// At namespace scope, so that the lambdas below can use it without a capture.
const double nan = std::numeric_limits<double>::quiet_NaN();

// Built at the first call and kept, so the reference stays valid. The case without values has to
// stay last, because StampsAtFault fetches it with back().
const std::vector<Fault>& stamp_faults() {
  static const std::vector<Fault> faults = {
      {"no lengths",
       [](OwnedSeriesSet<double>&, GroupList&, zelv_engine_series_set& view) {
         view.lengths = nullptr;
       },
       ZELV_ENGINE_BAD_ARGUMENT,
       {-1, -1}},
      {"a series of no stamps",
       [](OwnedSeriesSet<double>& day, GroupList&, zelv_engine_series_set&) { day.lengths[1] = 0; },
       ZELV_ENGINE_EMPTY_SERIES,
       {1, -1}},
      {"descending stamps",
       [](OwnedSeriesSet<double>& day, GroupList&, zelv_engine_series_set&) {
         // Series 2 becomes 0.5, 1.0, 0.75, so the stamp at index 2 is the first below the one
         // before it.
         day.stamps[2][2] = 0.75;
       },
       ZELV_ENGINE_NOT_ASCENDING,
       {2, 2}},
      {"a NaN stamp",
       [](OwnedSeriesSet<double>& day, GroupList&, zelv_engine_series_set&) {
         day.stamps[1][1] = nan;
       },
       ZELV_ENGINE_NOT_A_NUMBER,
       {1, 1}},
      {"no series",
       [](OwnedSeriesSet<double>&, GroupList&, zelv_engine_series_set& view) { view.nseries = 0; },
       ZELV_ENGINE_NO_SERIES,
       {-1, -1}},
      {"an unknown kind",
       [](OwnedSeriesSet<double>&, GroupList&, zelv_engine_series_set& view) { view.kind = 4; },
       ZELV_ENGINE_BAD_ARGUMENT,
       {-1, -1}},
      {"no values",
       [](OwnedSeriesSet<double>&, GroupList&, zelv_engine_series_set& view) {
         view.values = nullptr;
       },
       ZELV_ENGINE_BAD_ARGUMENT,
       {-1, -1}},
  };
  return faults;
}

TEST(GroupsFaults, StampsAtFault) {
  for (const Fault& fault : stamp_faults()) {
    // Compared as a string, since == on two char pointers would compare addresses. expect_fault
    // runs both group entries and expects the same status of them, which does not hold for this
    // case.
    if (std::string(fault.name) == "no values") {
      continue; // zelv_engine_groups_points needs none: below
    }
    expect_fault(fault);
    expect_pairs_fault(fault);
  }
  expect_pairs_fault(stamp_faults().back());
}

TEST(GroupsFaults, GroupsAtFault) {
  const std::vector<Fault> faults = {
      {"a member below 0",
       [](OwnedSeriesSet<double>&, GroupList& groups, zelv_engine_series_set&) {
         // Index 3 is the second member of group 1, whose members start at 2; the expected
         // position is the 3, not the 1.
         groups.members[3] = -1;
       },
       ZELV_ENGINE_BAD_ARGUMENT,
       {1, 3}},
      {"a member past the last series",
       [](OwnedSeriesSet<double>&, GroupList& groups, zelv_engine_series_set&) {
         // The day has series 0 to 2, so 3 is the smallest index out of range.
         groups.members[1] = 3;
       },
       ZELV_ENGINE_BAD_ARGUMENT,
       {0, 1}},
      {"a group with no member",
       [](OwnedSeriesSet<double>&, GroupList& groups, zelv_engine_series_set&) { groups.add({}); },
       ZELV_ENGINE_BAD_ARGUMENT,
       {2, -1}},
      {"offsets that decrease",
       [](OwnedSeriesSet<double>&, GroupList& groups, zelv_engine_series_set&) {
         // The starts become {0, 6, 5}. The place expected is group 0, whose end of 6 lies beyond
         // the 5 members, although the decrease itself is between the offsets of group 1.
         groups.starts[1] = 6;
       },
       ZELV_ENGINE_BAD_ARGUMENT,
       {0, -1}},
      // The groups are checked before the stamps: a bad member comes first.
      {"a bad member and a NaN stamp",
       [](OwnedSeriesSet<double>& day, GroupList& groups, zelv_engine_series_set&) {
         // The NaN alone would give ZELV_ENGINE_NOT_A_NUMBER at {1, 1}, so the status and the
         // place both show which check came first.
         groups.members[0] = 9;
         day.stamps[1][1] = nan;
       },
       ZELV_ENGINE_BAD_ARGUMENT,
       {0, 0}},
  };
  for (const Fault& fault : faults) {
    expect_fault(fault);
  }
}

// The covariance entries need values; sampling alone does not.
TEST(GroupsFaults, ValuesOnlyWhereNeeded) {
  FaultInput input;
  input.view = input.day.view();
  input.view.values = nullptr;
  std::vector<double> refresh(6);
  std::vector<std::int32_t> counts(15);
  std::vector<std::int64_t> npoints(2);
  const std::vector<std::int64_t> room_starts{0, 2, 4};
  EXPECT_EQ(zelv_engine_groups_points(&input.view, 2, input.groups.starts.data(),
                                      input.groups.members.data(), 1, room_starts.data(),
                                      refresh.data(), counts.data(), npoints.data(), nullptr),
            ZELV_ENGINE_OK);
  // Group 0 refreshes at 1.5 and 2.5, then series 1 has no further stamp. Group 1 refreshes at 1.5
  // and, waiting for series 2, at 4.0. Both fill their rooms of 2 exactly.
  EXPECT_EQ(npoints, (std::vector<std::int64_t>{2, 2}));
  // 2 * 2 + 3 * 3 = 13 cells, enough for both matrices, so the missing values are the one fault of
  // the call.
  std::vector<double> covariance(13);
  EXPECT_EQ(zelv_engine_groups_covariance(&input.view, 2, input.groups.starts.data(),
                                          input.groups.members.data(), nullptr, 1,
                                          covariance.data(), npoints.data(), nullptr),
            ZELV_ENGINE_BAD_ARGUMENT);
}

// Each call spoils one argument of an otherwise good input. Most pass no place to fill in, so the
// status must be returned without one.
TEST(GroupsFaults, BadArguments) {
  FaultInput input;
  input.view = input.day.view();
  const GroupList& groups = input.groups;
  std::vector<double> out(64);
  std::vector<std::int64_t> points(64);
  std::vector<std::int32_t> counts(64);
  EXPECT_EQ(zelv_engine_groups_covariance(nullptr, 2, groups.starts.data(), groups.members.data(),
                                          nullptr, 1, out.data(), points.data(), nullptr),
            ZELV_ENGINE_BAD_ARGUMENT);
  EXPECT_EQ(zelv_engine_groups_covariance(&input.view, 2, groups.starts.data(),
                                          groups.members.data(), nullptr, -1, out.data(),
                                          points.data(), nullptr),
            ZELV_ENGINE_BAD_ARGUMENT);
  EXPECT_EQ(zelv_engine_groups_covariance(&input.view, -1, groups.starts.data(),
                                          groups.members.data(), nullptr, 1, out.data(),
                                          points.data(), nullptr),
            ZELV_ENGINE_BAD_ARGUMENT);
  EXPECT_EQ(zelv_engine_groups_covariance(&input.view, 2, groups.starts.data(),
                                          groups.members.data(), nullptr, 1, nullptr, points.data(),
                                          nullptr),
            ZELV_ENGINE_BAD_ARGUMENT);
  EXPECT_EQ(zelv_engine_pairwise_covariance(&input.view, nullptr, 1, out.data(), nullptr, nullptr),
            ZELV_ENGINE_BAD_ARGUMENT);
  // No groups at all is no fault: nothing to do.
  EXPECT_EQ(zelv_engine_groups_covariance(&input.view, 0, nullptr, nullptr, nullptr, 1, nullptr,
                                          nullptr, nullptr),
            ZELV_ENGINE_OK);
  // Rooms must start at 0 and never decrease.
  for (const std::vector<std::int64_t>& rooms :
       {std::vector<std::int64_t>{1, 2, 3}, std::vector<std::int64_t>{0, 3, 2}}) {
    zelv_engine_where where{};
    EXPECT_EQ(zelv_engine_groups_points(&input.view, 2, groups.starts.data(), groups.members.data(),
                                        1, rooms.data(), out.data(), counts.data(), points.data(),
                                        &where),
              ZELV_ENGINE_BAD_ARGUMENT);
    // Rooms {1, 2, 3} fail at the first offset, so group 0 is reported; rooms {0, 3, 2} start well
    // and fall from 3 to 2 in group 1.
    EXPECT_EQ(where.series, rooms[0] == 0 ? 1 : 0);
  }
}

// The offsets of the count blocks (zelv::groups::points_starts) for rooms of every size: a room
// that is negative, or whose size or block does not fit 64 bits, gives none, found without an
// overflow; the C entry turns such rooms down before it asks.
TEST(GroupsPointsStarts, RoomsOfEverySize) {
  constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t least = std::numeric_limits<std::int64_t>::min();
  struct Case {
    const char* name;
    std::vector<std::int64_t> room_starts;
    std::vector<std::int64_t> expected;
  };
  // The groups have 1 and 2 members, so rooms of 3 and 2 give 0, 0 + 1 * 3 = 3 and 3 + 2 * 2 = 7.
  // Some cases are chosen because 64-bit wrapping would hide them: the room of 2^64 - 1 would wrap
  // to -1, and the largest decrease to a harmless-looking 1. In the last case the room of 2^62
  // fits, but two members need 2^63 cells.
  const std::vector<Case> cases = {
      {"rooms of 3 and 2", {0, 3, 5}, {0, 3, 7}},
      {"no room", {4, 4, 4}, {0, 0, 0}},
      {"the largest room of one member", {0, most, most}, {0, most, most}},
      {"a room that decreases", {0, 5, 3}, {}},
      {"a room of 2^63 - 1 from below 0", {-1, most - 1, most - 1}, {0, most, most}},
      {"a room of 2^63, from below 0", {-1, most, most}, {}},
      {"a room of 2^64 - 1", {least, most, most}, {}},
      {"the largest decrease", {most, least, least}, {}},
      {"a block of two members beyond 64 bits", {0, 0, std::int64_t{1} << 62}, {}},
  };
  GroupList groups;
  // With one member, the block is as large as the room, which tests the limit of the room itself;
  // the second group doubles its room and tests the product.
  groups.add({0});
  groups.add({0, 1});
  const zelv::groups::Groups spans{groups.starts, groups.members};
  for (const Case& c : cases) {
    EXPECT_EQ(zelv::groups::points_starts(spans, c.room_starts), c.expected) << c.name;
  }
}

} // namespace
