// Node matrices on the generated network of about a million links: a 100 x 100 matrix with one
// and with two worker threads against Boost.Graph's dijkstra_shortest_paths run from the same
// 100 origins one after the other (full trees, one thread), and a 1000 x 1000 matrix with two
// threads. Arcs are the links in their allowed directions, weighted by length in kilometres.
#include <boost/graph/compressed_sparse_row_graph.hpp>
#include <boost/graph/dijkstra_shortest_paths.hpp>
#include <cstdio>
#include <memory>
#include <vector>

#include "foundation/kvnet_random.h"
#include "routing/kvnet_calc.h"
#include "store/kvnet_network.h"
#include "support/kvnet_bench_networks.h"
#include "support/kvnet_bench_ratio.h"

namespace {

using kvnet::TNetwork;

struct TArc {
  float weight;
};
using TBoostGraph = boost::compressed_sparse_row_graph<boost::directedS, boost::no_property, TArc>;

struct TMatrixFixture {
  std::unique_ptr<TNetwork> net;
  std::unique_ptr<TBoostGraph> graph;
  kvnet::TIntegerList nodes100;
  kvnet::TIntegerList nodes1000;
  std::vector<float> distance;

  TMatrixFixture() {
    const kvnet::bench::TBenchNetworkDir& dir = kvnet::bench::GeneratedNetwork();
    net = std::make_unique<TNetwork>();
    net->SetDirectory(dir.directory);
    net->Open(true, true, false, 0);
    std::vector<std::pair<std::int32_t, std::int32_t>> arcs;
    std::vector<TArc> weights;
    for (std::int32_t link = 1; link <= net->LinkCount(); ++link) {
      const float length = net->LengthOf(link);
      if (length == 0) continue;
      const std::int32_t from = net->FromNodeOf(link);
      const std::int32_t to = net->ToNodeOf(link);
      const std::uint16_t word = net->AttributeOf(link);
      if ((word & 0x0400) == 0) {
        arcs.emplace_back(from, to);
        weights.push_back({length});
      }
      if ((word & 0x0200) == 0) {
        arcs.emplace_back(to, from);
        weights.push_back({length});
      }
    }
    graph = std::make_unique<TBoostGraph>(boost::edges_are_unsorted_multi_pass, arcs.begin(),
                                          arcs.end(), weights.begin(),
                                          static_cast<std::size_t>(net->NodeCount()) + 1);
    kvnet::TRandom r;
    r.SetSeed(987654321);
    for (int i = 0; i < 1000; ++i) {
      const std::int32_t node = net->RandomNode(r);
      if (i < 100) nodes100.Add(node);
      nodes1000.Add(node);
    }
    distance.resize(boost::num_vertices(*graph));
  }
};

TMatrixFixture& Fixture() {
  static TMatrixFixture fixture;
  return fixture;
}

// "Matrix100/kvnet/threads:N" against "Matrix100/peer".
void Matrix100_kvnet(benchmark::State& state) {
  TMatrixFixture& f = Fixture();
  kvnet::TCalc calc(*f.net);
  calc.SetThreads(static_cast<std::int32_t>(state.range(0)));
  for (auto _ : state) {
    const kvnet::TMatrix m = calc.Matrix(f.nodes100, false, false);
    benchmark::DoNotOptimize(m[1][2]);
  }
  state.counters["links"] = f.net->LinkCount();
  state.counters["nodes"] = f.net->NodeCount();
}

void Matrix100_peer(benchmark::State& state) {
  TMatrixFixture& f = Fixture();
  for (auto _ : state) {
    for (const std::int32_t source : f.nodes100) {
      boost::dijkstra_shortest_paths(
          *f.graph, static_cast<TBoostGraph::vertex_descriptor>(source),
          boost::weight_map(boost::get(&TArc::weight, *f.graph))
              .distance_map(boost::make_iterator_property_map(
                  f.distance.begin(), boost::get(boost::vertex_index, *f.graph))));
      benchmark::DoNotOptimize(f.distance[1]);
    }
  }
}

void Matrix1000(benchmark::State& state) {
  TMatrixFixture& f = Fixture();
  kvnet::TCalc calc(*f.net);
  calc.SetThreads(2);
  for (auto _ : state) {
    const kvnet::TMatrix m = calc.Matrix(f.nodes1000, false, false);
    benchmark::DoNotOptimize(m[1][2]);
  }
}

}  // namespace

// The library's runs measure the CPU time of the whole process (all workers), so that CPU time
// against wall time shows how far two threads overlap on a loaded machine.
BENCHMARK(Matrix100_kvnet)
    ->Name("Matrix100/kvnet")
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK(Matrix100_peer)->Name("Matrix100/peer")->Unit(benchmark::kMillisecond)->UseRealTime();
// One thread against two, as a ratio of their own.
BENCHMARK(Matrix100_kvnet)
    ->Name("Matrix100Threads2/kvnet")
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK(Matrix100_kvnet)
    ->Name("Matrix100Threads2/peer")
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK(Matrix1000)
    ->Unit(benchmark::kSecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Iterations(1);

KVNET_BENCHMARK_MAIN_WITH_RATIOS()
