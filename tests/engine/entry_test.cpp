// The engine's C entry, as a host package calls it: the series as a table of pointers and
// lengths, the library's own output layout, and a status code with the place of a fault. Every
// array sits against a guard page.
#include "../sample/sample_harness.hpp"

#include "zelv_engine.h"
#include "zelv_engine_groups.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using guarded::Flush;
using random_layout::Rng;
using sample_harness::Sampled;
using sample_harness::SeriesList;

template <class T>
using Entry = int (*)(std::int64_t, const T* const*, const std::int64_t*, std::int64_t, T*,
                      std::int32_t*, std::int64_t*, zelv_engine_where*);

struct Call {
  int status = -1;
  std::int64_t npoints = -1;
  zelv_engine_where where{};
};

template <class T>
Call call_entry(Entry<T> entry, const SeriesList<T>& series, std::int64_t maxpoints, Flush flush,
                Sampled<T>* out = nullptr) {
  const sample_harness::GuardedInput<T> input(series, flush);
  const sample_harness::GuardedOutput<T> output(series.size(), maxpoints, flush);
  Call call;
  call.status = entry(static_cast<std::int64_t>(series.size()), input.pointers(), input.lengths(),
                      maxpoints, output.refresh(), output.counts(), &call.npoints, &call.where);
  if (out != nullptr) {
    *out = output.result(zelv::Status::ok, call.npoints);
  }
  return call;
}

template <class T>
void check_worked_example(Entry<T> entry) {
  const SeriesList<T> series = {{T(1), T(3), T(4), T(8), T(9)}, {T(2), T(5), T(6), T(10)}};
  for (const Flush flush : {Flush::front, Flush::back}) {
    Sampled<T> got;
    const Call call = call_entry(entry, series, 5, flush, &got);
    EXPECT_EQ(call.status, ZELV_ENGINE_OK);
    EXPECT_EQ(call.where.series, -1);
    EXPECT_EQ(call.where.position, -1);
    EXPECT_EQ(got, sample_harness::expected_sampling(series, 5));
  }
}

TEST(EngineEntry, WorkedExampleInEveryType) {
  check_worked_example<std::int64_t>(&zelv_engine_int64);
  check_worked_example<std::uint64_t>(&zelv_engine_uint64);
  check_worked_example<double>(&zelv_engine_double);
  check_worked_example<std::int32_t>(&zelv_engine_int32);
}

TEST(EngineEntry, StatusAndWhere) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  struct Row {
    std::string name;
    SeriesList<double> series;
    int status;
    zelv_engine_where where;
  };
  const std::vector<Row> rows = {
      {"no series", {}, ZELV_ENGINE_NO_SERIES, {-1, -1}},
      {"an empty series", {{1.0}, {}}, ZELV_ENGINE_EMPTY_SERIES, {1, -1}},
      {"not ascending", {{1.0, 0.5}}, ZELV_ENGINE_NOT_ASCENDING, {0, 1}},
      {"NaN", {{1.0}, {1.0, nan}}, ZELV_ENGINE_NOT_A_NUMBER, {1, 1}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Call call = call_entry<double>(&zelv_engine_double, row.series, 2, Flush::back);
    EXPECT_EQ(call.status, row.status);
    EXPECT_EQ(call.npoints, 0);
    EXPECT_EQ(call.where.series, row.where.series);
    EXPECT_EQ(call.where.position, row.where.position);
  }
}

// Arguments no call can use are turned down before anything is read.
// The hosts take each code's meaning from its name, so every code has one of its own and the
// numbers around them (from the one past the last) have none; the stamp kinds likewise, by
// numpy's names of their types, which the Python package reads.
void check_names(const char* (*name_of)(int), const std::vector<std::string>& names) {
  for (std::size_t number = 0; number < names.size(); ++number) {
    const int code = static_cast<int>(number);
    ASSERT_NE(name_of(code), nullptr) << code;
    EXPECT_EQ(name_of(code), names[number]) << code;
  }
  for (const int code : {-1, static_cast<int>(names.size()), std::numeric_limits<int>::max(),
                         std::numeric_limits<int>::min()}) {
    EXPECT_EQ(name_of(code), nullptr) << code;
  }
}

TEST(EngineEntry, StatusKindAndEstimatorNames) {
  static_assert(ZELV_ENGINE_OK == 0 && ZELV_ENGINE_NO_SERIES == 1 &&
                ZELV_ENGINE_EMPTY_SERIES == 2 && ZELV_ENGINE_TOO_LONG == 3 &&
                ZELV_ENGINE_NOT_ASCENDING == 4 && ZELV_ENGINE_NOT_A_NUMBER == 5 &&
                ZELV_ENGINE_NO_MEMORY == 6 && ZELV_ENGINE_BAD_ARGUMENT == 7);
  check_names(&zelv_engine_status_name,
              {"ok", "no_series", "empty_series", "too_long", "not_ascending", "not_a_number",
               "no_memory", "bad_argument"});
  static_assert(ZELV_ENGINE_STAMPS_INT64 == 0 && ZELV_ENGINE_STAMPS_UINT64 == 1 &&
                ZELV_ENGINE_STAMPS_DOUBLE == 2 && ZELV_ENGINE_STAMPS_INT32 == 3);
  check_names(&zelv_engine_stamp_kind_name, {"int64", "uint64", "double", "int32"});
  static_assert(ZELV_ENGINE_ESTIMATOR_REALIZED == 0 && ZELV_ENGINE_ESTIMATOR_PREAVERAGED == 1 &&
                ZELV_ENGINE_ESTIMATOR_KERNEL == 2);
  check_names(&zelv_engine_estimator_name, {"realized", "preaveraged", "kernel"});
  EXPECT_EQ(zelv_engine_preaveraged_theta(), 0.4); // the default the hosts document
}

TEST(EngineEntry, BadArguments) {
  const std::int64_t stamps[] = {1, 2};
  const std::int64_t* series[] = {stamps};
  const std::int64_t lengths[] = {2};
  const std::int64_t too_long[] = {std::int64_t{1} << 31};
  std::int64_t refresh[2] = {};
  std::int32_t counts[2] = {};
  std::int64_t npoints = -1;
  zelv_engine_where where{};
  EXPECT_EQ(zelv_engine_int64(1, nullptr, lengths, 2, refresh, counts, &npoints, &where),
            ZELV_ENGINE_BAD_ARGUMENT);
  EXPECT_EQ(npoints, 0);
  EXPECT_EQ(zelv_engine_int64(1, series, lengths, 2, nullptr, counts, &npoints, nullptr),
            ZELV_ENGINE_BAD_ARGUMENT);
  EXPECT_EQ(zelv_engine_int64(1, series, lengths, -1, refresh, counts, &npoints, nullptr),
            ZELV_ENGINE_BAD_ARGUMENT);
  EXPECT_EQ(zelv_engine_int64(1, series, lengths, 2, refresh, counts, nullptr, nullptr),
            ZELV_ENGINE_BAD_ARGUMENT);
  EXPECT_EQ(zelv_engine_int64(0, series, lengths, 2, refresh, counts, &npoints, nullptr),
            ZELV_ENGINE_NO_SERIES);
  EXPECT_EQ(zelv_engine_int64(1, series, too_long, 2, refresh, counts, &npoints, &where),
            ZELV_ENGINE_TOO_LONG);
  EXPECT_EQ(where.series, 0);
  // No room for a row: no refresh point, nothing to write, and null outputs are fine.
  EXPECT_EQ(zelv_engine_int64(1, series, lengths, 0, nullptr, nullptr, &npoints, nullptr),
            ZELV_ENGINE_OK);
  EXPECT_EQ(npoints, 0);
  // A series count whose count matrix no 64-bit offset reaches: an error, before the tables of
  // series and lengths (far too short here) are read.
  EXPECT_EQ(zelv_engine_int64(std::int64_t{1} << 62, series, lengths, 4, refresh, counts, &npoints,
                              nullptr),
            ZELV_ENGINE_TOO_LONG);
  // A room far beyond the result for one series: three rows written, no memory taken.
  EXPECT_EQ(zelv_engine_int64(1, series, lengths, INT64_MAX, refresh, counts, &npoints, nullptr),
            ZELV_ENGINE_OK);
  EXPECT_EQ(npoints, 2);
}

// Every entry against the definition on seeded random series, some of them at fault, with as
// many series as take the one-, few- and many-series paths.
template <class T, class Draw>
void entry_differential(const char* name, std::uint64_t salt, int count, Draw draw) {
  for (int index = 0; index < count; ++index) {
    const std::uint64_t seed = random_layout::case_seed(salt + static_cast<std::uint64_t>(index));
    Rng rng(seed);
    sample_harness::StampMaker maker{&rng};
    const SeriesList<T> series = sample_harness::random_series<T>(
        rng, rng.chance(70) ? 9 : 30, rng.chance(60) ? 20 : 150,
        [&](int kind) { return draw(maker, kind); }, 10);
    std::int64_t shortest = INT64_MAX;
    for (const std::vector<T>& stamps : series) {
      shortest = std::min(shortest, static_cast<std::int64_t>(stamps.size()));
    }
    const std::int64_t rows = rng.chance(70) ? shortest : rng.between(0, shortest + 2);
    const Flush flush = rng.chance(50) ? Flush::front : Flush::back;
    zelv::Outcome outcome;
    const Sampled<T> got = sample_harness::entry_sampling(series, rows, flush, &outcome);
    const std::string context = std::string(name) + " seed " + std::to_string(seed) + ", rows " +
                                std::to_string(rows) + ", series " +
                                sample_harness::describe(series);
    if (sample_harness::has_fault(series)) {
      EXPECT_TRUE(sample_harness::at_fault(series, outcome.series, outcome.position)) << context;
      EXPECT_EQ(got.npoints, 0) << context;
    } else {
      ASSERT_EQ(got, sample_harness::expected_sampling(series, rows)) << context;
    }
  }
}

TEST(EngineEntry, Differential) {
  entry_differential<std::int64_t>(
      "int64", 0x90000, 600, [](sample_harness::StampMaker& m, int k) { return m.int64_stamp(k); });
  entry_differential<std::uint64_t>(
      "uint64", 0x91000, 400,
      [](sample_harness::StampMaker& m, int k) { return m.uint64_stamp(k); });
  entry_differential<double>("double", 0x92000, 600, [](sample_harness::StampMaker& m, int k) {
    return m.double_stamp(k);
  });
  entry_differential<std::int32_t>("int32", 0x93000, 400, [](sample_harness::StampMaker& m, int k) {
    return static_cast<std::int32_t>(m.int64_stamp(k) >> 32U);
  });
}

// Calls on shared input from many threads at once, each with its own outputs.
TEST(EngineEntry, Threads) {
  Rng rng(random_layout::case_seed(0x80000));
  sample_harness::StampMaker maker{&rng};
  const SeriesList<std::int64_t> series = sample_harness::random_series<std::int64_t>(
      rng, 8, 3000, [&](int) { return maker.int64_stamp(0); }, 0);
  std::int64_t rows = std::numeric_limits<std::int64_t>::max();
  std::vector<const std::int64_t*> pointers;
  std::vector<std::int64_t> lengths;
  for (const std::vector<std::int64_t>& stamps : series) {
    pointers.push_back(stamps.data());
    lengths.push_back(static_cast<std::int64_t>(stamps.size()));
    rows = std::min(rows, lengths.back());
  }
  const Sampled<std::int64_t> expected = sample_harness::expected_sampling(series, rows);
  std::vector<std::thread> threads;
  std::vector<int> agree(16, 0);
  for (std::size_t t = 0; t < agree.size(); ++t) {
    threads.emplace_back([&, t] {
      Sampled<std::int64_t> got;
      got.refresh.assign(static_cast<std::size_t>(rows),
                         sample_harness::time_sentinel<std::int64_t>());
      got.counts.assign(series.size() * static_cast<std::size_t>(rows),
                        sample_harness::count_sentinel);
      const int status = zelv_engine_int64(
          static_cast<std::int64_t>(series.size()), pointers.data(), lengths.data(), rows,
          got.refresh.data(), got.counts.data(), &got.npoints, nullptr);
      agree[t] = status == ZELV_ENGINE_OK && got == expected ? 1 : 0;
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  for (std::size_t t = 0; t < agree.size(); ++t) {
    EXPECT_EQ(agree[t], 1) << "thread " << t;
  }
}

} // namespace
