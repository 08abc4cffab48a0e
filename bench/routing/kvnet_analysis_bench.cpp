// Network analyses on the generated network of about a million links against Boost.Graph in the
// same run: sub-networks (TCalc::SubNet against connected_components) and bridges
// (TRouteCalc::Bridges against biconnected_components, whose one-edge components are the
// bridges). The peer's graph holds the valid links as undirected edges and is built once, outside
// the timing; the library works on the open network as it is. Five repetitions each; the ratio
// is taken between the medians.
#include <benchmark/benchmark.h>

#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/biconnected_components.hpp>
#include <boost/graph/connected_components.hpp>
#include <memory>
#include <vector>

#include "routes/kvnet_routecalc.h"
#include "store/kvnet_network.h"
#include "support/kvnet_bench_networks.h"

namespace {

using TUndirected =
    boost::adjacency_list<boost::vecS, boost::vecS, boost::undirectedS, boost::no_property,
                          boost::property<boost::edge_index_t, std::size_t>>;

struct TAnalysisFixture {
  std::unique_ptr<kvnet::TNetwork> net;
  std::unique_ptr<TUndirected> graph;
  std::size_t edges = 0;

  TAnalysisFixture() {
    const kvnet::bench::TBenchNetworkDir& dir = kvnet::bench::GeneratedNetwork();
    net = std::make_unique<kvnet::TNetwork>();
    net->SetDirectory(dir.directory);
    net->Open(true, true, false, 0);
    graph = std::make_unique<TUndirected>(static_cast<std::size_t>(net->NodeCount()) + 1);
    for (std::int32_t link = 1; link <= net->LinkCount(); ++link) {
      if (net->LinkLength(link) == 0) continue;
      boost::add_edge(static_cast<std::size_t>(net->Link2FromNode(link)),
                      static_cast<std::size_t>(net->Link2ToNode(link)), edges++, *graph);
    }
  }

  static TAnalysisFixture& Get() {
    static TAnalysisFixture fixture;
    return fixture;
  }
};

void SubNet_kvnet(benchmark::State& state) {
  TAnalysisFixture& f = TAnalysisFixture::Get();
  kvnet::TCalc calc(*f.net);
  kvnet::TIntegerArray ia;
  for (auto _ : state)
    benchmark::DoNotOptimize(calc.SubNet(ia));
}

void SubNet_peer(benchmark::State& state) {
  TAnalysisFixture& f = TAnalysisFixture::Get();
  std::vector<int> component(boost::num_vertices(*f.graph));
  for (auto _ : state)
    benchmark::DoNotOptimize(boost::connected_components(*f.graph, component.data()));
}

void Bridges_kvnet(benchmark::State& state) {
  TAnalysisFixture& f = TAnalysisFixture::Get();
  kvnet::TRouteCalc calc(*f.net);
  kvnet::TIntegerArray ia;
  for (auto _ : state)
    benchmark::DoNotOptimize(calc.Bridges(ia));
}

void Bridges_peer(benchmark::State& state) {
  TAnalysisFixture& f = TAnalysisFixture::Get();
  std::vector<std::size_t> component(f.edges);
  for (auto _ : state) {
    const auto map = boost::make_iterator_property_map(component.begin(),
                                                       boost::get(boost::edge_index, *f.graph));
    const std::size_t count = boost::biconnected_components(*f.graph, map);
    // The components of one edge are the bridges.
    std::vector<std::uint32_t> size(count, 0);
    for (const std::size_t c : component)
      ++size[c];
    std::size_t bridges = 0;
    for (const std::uint32_t s : size)
      bridges += s == 1 ? 1 : 0;
    benchmark::DoNotOptimize(bridges);
  }
}

BENCHMARK(SubNet_kvnet)
    ->Name("SubNet, generated 965k links/kvnet")
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5);
BENCHMARK(SubNet_peer)
    ->Name("SubNet, generated 965k links/peer")
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5);
BENCHMARK(Bridges_kvnet)
    ->Name("Bridges, generated 965k links/kvnet")
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5);
BENCHMARK(Bridges_peer)
    ->Name("Bridges, generated 965k links/peer")
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5);

}  // namespace
