// The Voronoi sweep on 100,000 and 1,000,000 random sites with whole-number coordinates up to
// 10^6, against Boost.Polygon's construction of the same diagram in the same run. Both include
// their sorting of the sites; the sweep hands every Delaunay edge, triangle and clipped Voronoi
// edge to its hooks (counted), Boost.Polygon builds its diagram object.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <boost/polygon/voronoi.hpp>
#include <random>
#include <vector>

#include "areas/kvnet_voronoisweep.h"

namespace {

// Builds the sites from a fixed seed, so both benchmarks of one size get the same points.
// Coordinates are whole numbers from 0 to 1,000,000 stored as floats, and a coordinate pair can
// repeat.
std::vector<kvnet::TFloatPoint> RandomSites(std::size_t n) {
  std::mt19937 rng(271828);
  std::uniform_int_distribution<int> coordinate(0, 1000000);
  std::vector<kvnet::TFloatPoint> sites(n);
  for (auto& p : sites) {
    p.x = coordinate(rng);
    p.y = coordinate(rng);
  }
  return sites;
}

void VoronoiSweep_kvnet(benchmark::State& state) {
  // The sites are generated once, outside the loop. Each iteration copies them, so the sort and
  // the removal of duplicates are timed every time.
  const std::vector<kvnet::TFloatPoint> original =
      RandomSites(static_cast<std::size_t>(state.range(0)));
  std::int64_t edges = 0;
  std::int64_t poolBytes = 0;
  for (auto _ : state) {
    std::vector<kvnet::TFloatPoint> sites = original;
    // Orders the sites by y and then by x, so equal points sit next to each other and the
    // std::unique below removes every repeat.
    std::sort(sites.begin(), sites.end(),
              [](const kvnet::TFloatPoint& a, const kvnet::TFloatPoint& b) {
                return a.y < b.y || (a.y == b.y && a.x < b.x);
              });
    sites.erase(std::unique(sites.begin(), sites.end(),
                            [](const kvnet::TFloatPoint& a, const kvnet::TFloatPoint& b) {
                              return a.x == b.x && a.y == b.y;
                            }),
                sites.end());
    kvnet::TVoronoiSweep sweep;
    std::int64_t count = 0;
    // All three hooks add to one count, so "outputs" is bisectors plus vertices plus clipped
    // edges, not a count of edges alone.
    sweep.OnBisector = [&](std::int32_t, std::int32_t) { ++count; };
    sweep.OnVertex = [&](std::int32_t, std::int32_t, std::int32_t, const kvnet::TFloatPoint&) {
      ++count;
    };
    sweep.OnEdge = [&](const kvnet::TFloatPoint&, const kvnet::TFloatPoint&, std::int32_t,
                       std::int32_t) { ++count; };
    // The clipping rectangle reaches 1000 beyond the 0 to 1,000,000 coordinate range on each side,
    // so every site lies strictly inside it.
    sweep.Run(sites, kvnet::TFloatRect{-1000, -1000, 1001000, 1001000});
    // Only the last iteration's count and pool size reach the counters.
    edges = count;
    poolBytes = sweep.PoolBytes();
  }
  state.counters["sites"] = static_cast<double>(state.range(0));
  state.counters["outputs"] = static_cast<double>(edges);
  state.counters["pool_MB"] = static_cast<double>(poolBytes) / 1e6;
}

void VoronoiSweep_peer(benchmark::State& state) {
  const std::vector<kvnet::TFloatPoint> original =
      RandomSites(static_cast<std::size_t>(state.range(0)));
  // The points are converted to int point_data outside the loop, so the peer's timed work is
  // construct_voronoi alone, which does its own sorting.
  std::vector<boost::polygon::point_data<int>> points;
  points.reserve(original.size());
  for (const auto& p : original)
    points.emplace_back(static_cast<int>(p.x), static_cast<int>(p.y));
  std::size_t edges = 0;
  for (auto _ : state) {
    boost::polygon::voronoi_diagram<double> diagram;
    boost::polygon::construct_voronoi(points.begin(), points.end(), &diagram);
    edges = diagram.num_edges();
  }
  state.counters["sites"] = static_cast<double>(state.range(0));
  state.counters["edges"] = static_cast<double>(edges);
}

}  // namespace

BENCHMARK(VoronoiSweep_kvnet)
    ->Name("VoronoiSweep100k/kvnet")
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(VoronoiSweep_peer)
    ->Name("VoronoiSweep100k/peer")
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);
// The million-site runs are fixed at two iterations each.
BENCHMARK(VoronoiSweep_kvnet)
    ->Name("VoronoiSweep1M/kvnet")
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
BENCHMARK(VoronoiSweep_peer)
    ->Name("VoronoiSweep1M/peer")
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
