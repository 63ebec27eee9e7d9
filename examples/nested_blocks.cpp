// Realized covariances of nested blocks of assets ordered by their number of ticks, in one call.
//
// Refreshing all assets together keeps only as many points as the least traded one allows. Blocks
// do better: order the assets by their number of ticks, most first; block k holds the k + 1 most
// traded ones. Each block is refreshed on its own, so the liquid assets' covariances come from
// many refresh points, and only the blocks that take in an illiquid asset pay for it. Any list of
// groups works the same way: pairs, blocks, sectors, overlapping or not.
//
// Header only (include/zelv_groups.hpp; the engine's zelv_engine_groups_covariance is the
// same behind a C entry). Prints each block's members, its number of refresh points and its
// covariance matrix.
#include "zelv_groups.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numeric>
#include <vector>

namespace {

struct Asset {
  const char* name;
  std::vector<std::int64_t> stamps; // nanoseconds since the open
  std::vector<double> prices;       // one per stamp
};

// Four assets, traded every 2, 3, 7 and 20 seconds, their prices a deterministic walk.
std::vector<Asset> trading_day() {
  const char* const names[] = {"AAA", "BBB", "CCC", "DDD"};
  const std::int64_t every[] = {7, 2, 20, 3};
  std::vector<Asset> assets;
  for (std::size_t a = 0; a < 4; ++a) {
    Asset asset{names[a], {}, {}};
    double price = 50.0 + (10.0 * static_cast<double>(a));
    for (std::int64_t t = every[a]; t <= 600; t += every[a]) {
      asset.stamps.push_back(t * 1'000'000'000);
      const auto phase = (t * static_cast<std::int64_t>(3 + a)) % 17;
      price *= 1.0 + (0.001 * std::sin(static_cast<double>(phase)));
      asset.prices.push_back(price);
    }
    assets.push_back(std::move(asset));
  }
  return assets;
}

} // namespace

int main() {
  const std::vector<Asset> assets = trading_day();

  // The day as the sampler takes it: a pointer and a length per series, and their prices.
  std::vector<const std::int64_t*> stamps;
  std::vector<std::int64_t> lengths;
  std::vector<const double*> prices;
  for (const Asset& asset : assets) {
    stamps.push_back(asset.stamps.data());
    lengths.push_back(static_cast<std::int64_t>(asset.stamps.size()));
    prices.push_back(asset.prices.data());
  }
  const zelv::groups::SeriesSet<std::int64_t> day{stamps.data(), lengths.data(), prices.data(),
                                                  static_cast<std::int64_t>(assets.size())};
  if (const zelv::Outcome checked = zelv::groups::check_series_set(day);
      checked.status != zelv::Status::ok) {
    std::fprintf(stderr, "series %lld is at fault\n", static_cast<long long>(checked.series));
    return 1;
  }

  // The assets by their number of ticks, most first (ties by their place), and the nested blocks
  // in compressed rows: block k is the first k + 1 of that order.
  std::vector<std::int64_t> order(assets.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](std::int64_t a, std::int64_t b) {
    return lengths[static_cast<std::size_t>(a)] > lengths[static_cast<std::size_t>(b)];
  });
  std::vector<std::int64_t> block_starts{0};
  std::vector<std::int64_t> members;
  for (std::size_t k = 1; k <= order.size(); ++k) {
    members.insert(members.end(), order.begin(), order.begin() + static_cast<std::ptrdiff_t>(k));
    block_starts.push_back(static_cast<std::int64_t>(members.size()));
  }
  const zelv::groups::Groups blocks{block_starts, members};

  // One call for all blocks: block g's m x m matrix starts at covariance_starts(blocks)[g].
  const std::vector<std::int64_t> starts = zelv::groups::covariance_starts(blocks);
  std::vector<double> covariance(static_cast<std::size_t>(starts.back()));
  std::vector<std::int64_t> points(static_cast<std::size_t>(blocks.size()));
  zelv::groups::groups_covariance(day, blocks, 0, covariance.data(), points.data());

  for (std::int64_t g = 0; g < blocks.size(); ++g) {
    const auto block = blocks.group(g);
    std::printf("block %lld:", static_cast<long long>(g));
    for (const std::int64_t member : block) {
      std::printf(" %s", assets[static_cast<std::size_t>(member)].name);
    }
    std::printf(", %lld refresh points\n",
                static_cast<long long>(points[static_cast<std::size_t>(g)]));
    const double* matrix = covariance.data() + starts[static_cast<std::size_t>(g)];
    for (std::size_t i = 0; i < block.size(); ++i) {
      for (std::size_t j = 0; j < block.size(); ++j) {
        std::printf(" %11.4e", matrix[(i * block.size()) + j]);
      }
      std::printf("\n");
    }
  }
  return 0;
}
