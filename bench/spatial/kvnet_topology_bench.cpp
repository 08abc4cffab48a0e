// The network checks on the generated road network of about a million links: crossings without
// a junction (against a Boost.Geometry R-tree of the same segments, queried segment by segment
// for crossing segments of other links without a shared node), ends within 5 m of a link they
// are not joined to, and the polyline check of every link. Each runs once per repetition; the
// median of three stands for it. The generated grid has no crossings without a junction, so the
// crossings are also searched on Baltimore, whose 512 items take the path that reports them.
#include <benchmark/benchmark.h>

#include <boost/geometry.hpp>
#include <boost/geometry/geometries/point_xy.hpp>
#include <boost/geometry/geometries/segment.hpp>
#include <boost/geometry/index/rtree.hpp>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include "spatial/kvnet_quadtreesetup.h"
#include "spatial/kvnet_spatialsearch.h"
#include "store/kvnet_network.h"
#include "support/kvnet_bench_networks.h"

namespace {

namespace bg = boost::geometry;
namespace bgi = boost::geometry::index;
using BPoint = bg::model::d2::point_xy<double>;
using BSegment = bg::model::segment<BPoint>;
using SegmentTree = bgi::rtree<std::pair<BSegment, std::int32_t>, bgi::rstar<16>>;

struct TChecksFixture {
  kvnet::TNetwork net;
  std::vector<std::pair<BSegment, std::int32_t>> segments;

  explicit TChecksFixture(const kvnet::bench::TBenchNetworkDir& dir) {
    if (!std::filesystem::exists(dir.directory + "spatialindex.bin")) {
      kvnet::TQuadTreeSetup setup;
      setup.SetDirectory(dir.directory);
      setup.Build(0);
    }
    net.SetDirectory(dir.directory);
    net.Open(true, true, true, 0);
    std::printf("Network checks on %s: %d links, %d nodes\n", dir.name.c_str(), net.LinkCount(),
                net.NodeCount());
    kvnet::TFloatPointArrayEx line;
    for (std::int32_t l = 1; l <= net.LinkCount(); ++l) {
      if (net.LinkLength(l) == 0) continue;
      net.GetGISSection(l, line);
      for (std::int32_t i = 1; i < line.Count; ++i) {
        const auto& a = line.Pnt[static_cast<std::size_t>(i) - 1];
        const auto& b = line.Pnt[static_cast<std::size_t>(i)];
        segments.emplace_back(BSegment(BPoint(a.x, a.y), BPoint(b.x, b.y)), l);
      }
    }
  }
};

TChecksFixture& Fixture() {
  static TChecksFixture fixture(kvnet::bench::GeneratedNetwork());
  return fixture;
}

// Baltimore's fixture, or nullptr when its data is absent.
TChecksFixture* BaltimoreFixture() {
  static const std::unique_ptr<TChecksFixture> fixture =
      kvnet::bench::BaltimoreNetwork() != nullptr
          ? std::make_unique<TChecksFixture>(*kvnet::bench::BaltimoreNetwork())
          : nullptr;
  return fixture.get();
}

void Overpasses(benchmark::State& state, TChecksFixture& f) {
  for (auto _ : state) {
    kvnet::TSpatialSearch search(f.net);
    kvnet::TLocationList LL;
    search.FindOverpasses(LL);
    state.counters["items"] = LL.Count();
  }
}

// The same question answered with a bulk-loaded R-tree (the tree's build counts).
void OverpassesPeer(benchmark::State& state, TChecksFixture& f) {
  for (auto _ : state) {
    const SegmentTree tree(f.segments.begin(), f.segments.end());
    std::int64_t crossings = 0;
    std::vector<std::pair<BSegment, std::int32_t>> hits;
    for (const auto& [segment, link] : f.segments) {
      hits.clear();
      tree.query(bgi::intersects(segment), std::back_inserter(hits));
      const std::int32_t fa = f.net.FromNodeOf(link);
      const std::int32_t ta = f.net.ToNodeOf(link);
      for (const auto& [other, otherLink] : hits) {
        if (otherLink <= link) continue;
        const std::int32_t fb = f.net.FromNodeOf(otherLink);
        const std::int32_t tb = f.net.ToNodeOf(otherLink);
        if (fa == fb || fa == tb || ta == fb || ta == tb) continue;
        crossings += bg::intersects(segment, other) ? 1 : 0;
      }
    }
    state.counters["items"] = static_cast<double>(2 * crossings);
  }
}

void Overpasses_kvnet(benchmark::State& state) {
  Overpasses(state, Fixture());
}

void Overpasses_peer(benchmark::State& state) {
  OverpassesPeer(state, Fixture());
}

void OverpassesBaltimore_kvnet(benchmark::State& state) {
  if (TChecksFixture* f = BaltimoreFixture()) {
    Overpasses(state, *f);
  } else {
    state.SkipWithError("Baltimore data absent");
  }
}

void OverpassesBaltimore_peer(benchmark::State& state) {
  if (TChecksFixture* f = BaltimoreFixture()) {
    OverpassesPeer(state, *f);
  } else {
    state.SkipWithError("Baltimore data absent");
  }
}

void NonConnected_kvnet(benchmark::State& state) {
  TChecksFixture& f = Fixture();
  for (auto _ : state) {
    kvnet::TSpatialSearch search(f.net);
    state.counters["records"] = search.FindNonConnected("", kvnet::gfArray, 0.005);
  }
}

void ObjectCheck_kvnet(benchmark::State& state) {
  TChecksFixture& f = Fixture();
  for (auto _ : state)
    state.counters["records"] = f.net.ObjectCheck("", kvnet::gfArray, 60);
}

}  // namespace

BENCHMARK(Overpasses_kvnet)
    ->Name("Overpasses/kvnet")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);
BENCHMARK(Overpasses_peer)
    ->Name("Overpasses/peer")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);
BENCHMARK(OverpassesBaltimore_kvnet)
    ->Name("OverpassesBaltimore/kvnet")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);
BENCHMARK(OverpassesBaltimore_peer)
    ->Name("OverpassesBaltimore/peer")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);
BENCHMARK(NonConnected_kvnet)
    ->Name("NonConnected/kvnet")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);
BENCHMARK(ObjectCheck_kvnet)
    ->Name("ObjectCheck/kvnet")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);
