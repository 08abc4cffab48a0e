// Point clouds for the polygon builders on the generated network of about a million links (no
// spatial index, so the region is found by testing every node and vertex).
//
// PointCloud: IsoPolyFast from 200 locations spread over the network, each reaching 1 km, with a
// point every 50 m of every link in the region. Against the trees alone (IsoCostMulti from the
// locations' from-nodes with the same bound), in the same run: the ratio is what building the
// cloud costs on top of its searches.
#include <memory>

#include "foundation/kvnet_random.h"
#include "routing/kvnet_calc.h"
#include "store/kvnet_network.h"
#include "store/kvnet_polygeneration.h"
#include "support/kvnet_bench_networks.h"
#include "support/kvnet_bench_ratio.h"

namespace {

using kvnet::TNetwork;

constexpr float kReachKm = 1.0f;
constexpr double kSpacingKm = 0.05;
constexpr int kStarts = 200;

struct TCloudFixture {
  std::unique_ptr<TNetwork> net;
  kvnet::TLocationList locations;
  kvnet::TIntegerList fromNodes;

  TCloudFixture() {
    net = std::make_unique<TNetwork>();
    net->SetDirectory(kvnet::bench::GeneratedNetwork().directory);
    net->Open(true, true, false, 0);
    kvnet::TRandom r;
    r.SetSeed(5550123);
    while (locations.Count() < kStarts) {
      const std::int32_t link = r.NextInt(net->LinkCount()) + 1;
      if (net->LengthOf(link) == 0) continue;
      locations.Add1({link, 0.5});
      fromNodes.Add(net->FromNodeOf(link));
    }
  }
};

TCloudFixture& Fixture() {
  static TCloudFixture fixture;
  return fixture;
}

void PointCloud_kvnet(benchmark::State& state) {
  TCloudFixture& f = Fixture();
  kvnet::TCalc calc(*f.net);
  calc.SetShortest(false);
  calc.MaxCost = kReachKm;
  std::int64_t points = 0;
  for (auto _ : state) {
    const auto pg =
        calc.IsoPolyFast(nullptr, &f.locations, nullptr, kSpacingKm, 0, 0, nullptr, nullptr);
    points = pg->CoordCostSiteList.Count();
    benchmark::DoNotOptimize(pg.get());
  }
  state.counters["points"] = static_cast<double>(points);
  state.counters["links"] = f.net->LinkCount();
}

void PointCloud_peer(benchmark::State& state) {
  TCloudFixture& f = Fixture();
  kvnet::TCalc calc(*f.net);
  calc.SetShortest(false);
  calc.MaxCost = kReachKm;
  kvnet::TCostArray cost;
  kvnet::TWordArray facility;
  for (auto _ : state) {
    calc.IsoCostMulti(f.fromNodes, nullptr, cost, facility);
    benchmark::DoNotOptimize(cost.data());
  }
  state.counters["links"] = f.net->LinkCount();
}

}  // namespace

BENCHMARK(PointCloud_kvnet)->Name("PointCloud200/kvnet")->Unit(benchmark::kMillisecond);
BENCHMARK(PointCloud_peer)->Name("PointCloud200/peer")->Unit(benchmark::kMillisecond);
