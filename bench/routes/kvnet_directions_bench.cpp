// Driving directions of a 100-stop tour over random positions on the generated network of about
// a million links, written as turn-by-turn instructions into a shape file, against the floor of
// the same work: routing the 100 legs alone with the same calculator ("/peer").
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "foundation/kvnet_random.h"
#include "gisout/kvnet_giswriter.h"
#include "routes/kvnet_drivingdirections.h"
#include "routes/kvnet_routecalc.h"
#include "routes/kvnet_turntexts.h"
#include "store/kvnet_network.h"
#include "store/kvnet_roadnamefile.h"
#include "support/kvnet_bench_networks.h"
#include "support/kvnet_bench_ratio.h"

namespace {

constexpr int kStops = 100;

struct TDirectionsFixture {
  kvnet::TNetwork net;
  kvnet::TLocationList stops;
  std::string output;

  TDirectionsFixture() {
    const kvnet::bench::TBenchNetworkDir& dir = kvnet::bench::GeneratedNetwork();
    // Road names: one name for every run of 20 link numbers, so that instructions span several
    // links and names change along most routes.
    const std::string names = dir.directory + "names.csv";
    if (!std::filesystem::exists(dir.directory + kvnet::RoadNumberFileName(1))) {
      std::FILE* f = std::fopen(names.c_str(), "wb");
      for (std::int32_t k = 1; k <= dir.links; ++k)
        std::fprintf(f, "\"Road %d\"\r\n", k / 20);
      std::fclose(f);
      kvnet::TRoadNameFile writer;
      writer.Import1({names}, dir.directory, 1252, 1, 0);
    }
    net.SetDirectory(dir.directory);
    net.Open(true, true, false, 0);
    net.OpenRoadName(1, true);
    net.CreateArrayTime(1);
    kvnet::TRandom r;
    r.SetSeed(987654321);
    for (int i = 0; i < kStops; ++i)
      stops.Add1(net.RandomLocation(r));
    output = (std::filesystem::temp_directory_path() / "kvnet_directions_bench").string();
  }
};

TDirectionsFixture& Fixture() {
  static TDirectionsFixture fixture;
  return fixture;
}

void Directions_kvnet(benchmark::State& state) {
  TDirectionsFixture& f = Fixture();
  kvnet::TRouteCalc calc(f.net);
  calc.SetFastest(false);
  kvnet::TTurnTexts texts;
  kvnet::TDrivingDirections dd(calc);
  dd.SetRoadFileID(1);
  dd.SetTurnText(&texts);
  dd.SetConcatenationMode(static_cast<kvnet::TConcatenationMode>(state.range(0)));
  for (auto _ : state) {
    std::unique_ptr<kvnet::TGISWriter> writer = f.net.GISoutputInit(f.output, kvnet::gfSHP);
    dd.RouteListDyn(writer.get(), f.stops);
  }
  state.counters["legs"] = kStops;
}

void Directions_peer(benchmark::State& state) {
  TDirectionsFixture& f = Fixture();
  kvnet::TRouteCalc calc(f.net);
  calc.SetFastest(false);
  kvnet::TRoute route;
  for (auto _ : state) {
    double total = 0;
    for (int i = 0; i < kStops; ++i)
      total += calc.RouteDynEx(f.stops[i].loc, f.stops[(i + 1) % kStops].loc, route);
    benchmark::DoNotOptimize(total);
  }
}

BENCHMARK(Directions_kvnet)
    ->Name("100-stop directions (instructions), generated 965k links/kvnet")
    ->Arg(kvnet::cmDrivingDirections)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Directions_peer)
    ->Name("100-stop directions (instructions), generated 965k links/peer")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Directions_kvnet)
    ->Name("100-stop directions (per link), generated 965k links/kvnet")
    ->Arg(kvnet::cmSeparate)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Directions_peer)
    ->Name("100-stop directions (per link), generated 965k links/peer")
    ->Unit(benchmark::kMillisecond);

}  // namespace

KVNET_BENCHMARK_MAIN_WITH_RATIOS()
