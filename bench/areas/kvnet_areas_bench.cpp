// Drive-time and service areas on the generated network of about a million links.
//
// DriveArea: every node within 1 km of a node (TCalc::IsoCost with MaxCost 1) against Boost.Graph's
// Dijkstra stopped when the popped distance exceeds 1 km, in the same run. The peer keeps all its
// maps (distances, colours, heap positions) between searches and puts back only the entries it
// touched, as the library does, so both do work that follows the area rather than the network.
//
// ServiceArea: ten facilities share the whole network (TCalc::IsoCostMulti, one tree per
// facility, merged), with 1 and 2 threads, against Boost.Graph's Dijkstra from a super-source
// joined to the ten facilities (one tree that finds the same costs). The same ten facilities
// with 1 km areas show the cost of a small threaded call (no peer).
#include <algorithm>
#include <boost/graph/compressed_sparse_row_graph.hpp>
#include <boost/graph/dijkstra_shortest_paths.hpp>
#include <boost/property_map/property_map.hpp>
#include <limits>
#include <memory>
#include <vector>

#include "foundation/kvnet_random.h"
#include "routing/kvnet_calc.h"
#include "store/kvnet_network.h"
#include "support/kvnet_bench_networks.h"
#include "support/kvnet_bench_ratio.h"

namespace {

using kvnet::TNetwork;

constexpr float kAreaKm = 1.0f;
constexpr int kFacilities = 10;

struct TArc {
  float weight;
};
using TBoostGraph = boost::compressed_sparse_row_graph<boost::directedS, boost::no_property, TArc>;
using TVertex = TBoostGraph::vertex_descriptor;

// The generated network with its Boost twin (links in their allowed directions, weighted by
// length in kilometres; vertex 0 is free and serves as the super-source of the facilities).
struct TAreasFixture {
  std::unique_ptr<TNetwork> net;
  std::unique_ptr<TBoostGraph> graph;
  std::unique_ptr<TBoostGraph> superGraph;  // with arcs from vertex 0 to the facilities
  std::vector<std::int32_t> sources;
  kvnet::TIntegerList facilities;

  TAreasFixture() {
    const kvnet::bench::TBenchNetworkDir& dir = kvnet::bench::GeneratedNetwork();
    net = std::make_unique<TNetwork>();
    net->SetDirectory(dir.directory);
    net->Open(true, true, false, 0);
    auto [arcs, lengths] = kvnet::bench::DirectedArcs(*net);
    std::vector<TArc> weights;
    for (const float length : lengths)
      weights.push_back({length});
    const auto vertices = static_cast<std::size_t>(net->NodeCount()) + 1;
    graph = std::make_unique<TBoostGraph>(boost::edges_are_unsorted_multi_pass, arcs.begin(),
                                          arcs.end(), weights.begin(), vertices);
    kvnet::TRandom r;
    r.SetSeed(192837465);
    for (int i = 0; i < 16; ++i)
      sources.push_back(net->RandomNode(r));
    for (int i = 0; i < kFacilities; ++i) {
      const std::int32_t node = net->RandomNode(r);
      facilities.Add(node);
      arcs.emplace_back(0, node);
      weights.push_back({0});
    }
    superGraph = std::make_unique<TBoostGraph>(boost::edges_are_unsorted_multi_pass, arcs.begin(),
                                               arcs.end(), weights.begin(), vertices);
  }
};

TAreasFixture& Fixture() {
  static TAreasFixture fixture;
  return fixture;
}

void DriveArea_kvnet(benchmark::State& state) {
  TAreasFixture& f = Fixture();
  kvnet::TCalc calc(*f.net);
  calc.SetShortest(false);
  calc.MaxCost = kAreaKm;
  calc.IsoCost(f.sources[0]);  // warm up: labels and queue reach their size
  std::size_t i = 0;
  std::int64_t reached = 0;
  for (auto _ : state) {
    const std::int32_t s = f.sources[i++ % f.sources.size()];
    calc.IsoCost(s);
    benchmark::DoNotOptimize(calc.NodeCost(s));
  }
  // The size of the area: nodes within the bound around the last source.
  for (std::int32_t node = 1; node <= f.net->NodeCount(); ++node)
    reached += calc.NodeCost(node) <= kAreaKm ? 1 : 0;
  state.counters["nodes_in_area"] = static_cast<double>(reached);
  state.counters["nodes"] = f.net->NodeCount();
}

// The same area as a layer of link parts (IsoLinkDriveTime into the in-memory array): the
// search, the parts of the reached links and their geometry.
void DriveAreaLinks_kvnet(benchmark::State& state) {
  TAreasFixture& f = Fixture();
  kvnet::TCalc calc(*f.net);
  calc.SetShortest(false);
  kvnet::TStepList steps;
  steps.Add(static_cast<float>(kAreaKm));
  kvnet::TIntegerList nl;
  nl.Add(f.sources[0]);
  calc.IsoLinkDriveTime("", kvnet::gfArray, nl, nullptr, &steps, nullptr);  // warm up
  std::size_t i = 0;
  for (auto _ : state) {
    nl.Clear();
    nl.Add(f.sources[i++ % f.sources.size()]);
    calc.IsoLinkDriveTime("", kvnet::gfArray, nl, nullptr, &steps, nullptr);
    benchmark::DoNotOptimize(calc.MaxCost);
  }
  state.counters["nodes"] = f.net->NodeCount();
}

struct TBeyond {};

// Stops the search at the first vertex popped beyond the bound and remembers every vertex that
// got a distance, so that only those are put back.
class TBoundedVisitor : public boost::default_dijkstra_visitor {
 public:
  TBoundedVisitor(const std::vector<float>& distance, std::vector<TVertex>& touched)
      : FDistance(distance), FTouched(touched) {}
  void discover_vertex(TVertex v, const TBoostGraph&) const { FTouched.push_back(v); }
  void examine_vertex(TVertex v, const TBoostGraph&) const {
    if (FDistance[v] > kAreaKm) throw TBeyond();
  }

 private:
  const std::vector<float>& FDistance;
  std::vector<TVertex>& FTouched;
};

void DriveArea_peer(benchmark::State& state) {
  TAreasFixture& f = Fixture();
  const std::size_t n = boost::num_vertices(*f.graph);
  std::vector<float> distance(n, std::numeric_limits<float>::max());
  std::vector<TVertex> predecessor(n);
  std::vector<boost::default_color_type> color(n, boost::white_color);
  std::vector<TVertex> touched;
  std::vector<std::size_t> heapIndex(n);
  const auto index = boost::get(boost::vertex_index, *f.graph);
  const auto weight = boost::get(&TArc::weight, *f.graph);
  const auto predecessorMap = boost::make_iterator_property_map(predecessor.begin(), index);
  using TQueue = boost::d_ary_heap_indirect<
      TVertex, 4, decltype(boost::make_iterator_property_map(heapIndex.begin(), index)),
      decltype(boost::make_iterator_property_map(distance.begin(), index)), std::less<float>>;
  std::size_t i = 0;
  for (auto _ : state) {
    const auto s = static_cast<TVertex>(f.sources[i++ % f.sources.size()]);
    touched.clear();
    distance[s] = 0;
    predecessor[s] = s;
    // Boost's dijkstra_shortest_paths_no_init with the heap's position map kept between
    // searches too (the function itself allocates one per call).
    auto distanceMap = boost::make_iterator_property_map(distance.begin(), index);
    auto heapIndexMap = boost::make_iterator_property_map(heapIndex.begin(), index);
    TQueue queue(distanceMap, heapIndexMap, std::less<float>());
    boost::detail::dijkstra_bfs_visitor<TBoundedVisitor, TQueue, decltype(weight),
                                        decltype(predecessorMap), decltype(distanceMap),
                                        boost::closed_plus<float>, std::less<float>>
        visitor(TBoundedVisitor(distance, touched), queue, weight, predecessorMap, distanceMap,
                boost::closed_plus<float>(), std::less<float>(), 0.0f);
    try {
      boost::breadth_first_visit(*f.graph, &s, &s + 1, queue, visitor,
                                 boost::make_iterator_property_map(color.begin(), index));
    } catch (const TBeyond&) {
    }
    benchmark::DoNotOptimize(distance[s]);
    distance[s] = std::numeric_limits<float>::max();
    color[s] = boost::white_color;
    for (const TVertex v : touched) {
      distance[v] = std::numeric_limits<float>::max();
      color[v] = boost::white_color;
    }
  }
  state.counters["nodes"] = f.net->NodeCount();
}

// The ten facilities' areas merged, on range(0) threads, within range(1) km (0: the whole
// network). Small areas called again and again show what a call costs beyond its areas.
void ServiceArea_kvnet(benchmark::State& state) {
  TAreasFixture& f = Fixture();
  kvnet::TCalc calc(*f.net);
  calc.SetShortest(false);
  calc.SetThreads(static_cast<std::int32_t>(state.range(0)));
  calc.MaxCost = static_cast<float>(state.range(1));
  kvnet::TCostArray cost;
  kvnet::TWordArray facility;
  for (auto _ : state) {
    calc.IsoCostMulti(f.facilities, nullptr, cost, facility);
    benchmark::DoNotOptimize(cost.data());
  }
  state.counters["nodes"] = f.net->NodeCount();
}

void ServiceArea_peer(benchmark::State& state) {
  TAreasFixture& f = Fixture();
  const std::size_t n = boost::num_vertices(*f.superGraph);
  std::vector<float> distance(n);
  std::vector<TVertex> predecessor(n);
  const auto index = boost::get(boost::vertex_index, *f.superGraph);
  for (auto _ : state) {
    boost::dijkstra_shortest_paths(
        *f.superGraph, TVertex{0},
        boost::weight_map(boost::get(&TArc::weight, *f.superGraph))
            .distance_map(boost::make_iterator_property_map(distance.begin(), index))
            .predecessor_map(boost::make_iterator_property_map(predecessor.begin(), index)));
    benchmark::DoNotOptimize(distance.data());
  }
  state.counters["nodes"] = f.net->NodeCount();
}

}  // namespace

BENCHMARK(DriveArea_kvnet)->Name("DriveArea1km/kvnet")->Unit(benchmark::kMicrosecond);
BENCHMARK(DriveArea_peer)->Name("DriveArea1km/peer")->Unit(benchmark::kMicrosecond);
// No peer: the graph library has no layer to write. The time follows the parts written (about
// two records per reached link, each with its geometry), not the network.
BENCHMARK(DriveAreaLinks_kvnet)
    ->Name("DriveArea1km as link parts in the array layer")
    ->Unit(benchmark::kMicrosecond);
// No peer: the same ten 1 km areas with one and two threads.
BENCHMARK(ServiceArea_kvnet)
    ->Name("DriveArea1km of ten facilities, threads")
    ->Args({1, static_cast<std::int64_t>(kAreaKm)})
    ->Args({2, static_cast<std::int64_t>(kAreaKm)})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(ServiceArea_kvnet)
    ->Name("ServiceArea10_1thread/kvnet")
    ->Args({1, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(ServiceArea_peer)->Name("ServiceArea10_1thread/peer")->Unit(benchmark::kMillisecond);
BENCHMARK(ServiceArea_kvnet)
    ->Name("ServiceArea10_2threads/kvnet")
    ->Args({2, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(ServiceArea_peer)->Name("ServiceArea10_2threads/peer")->Unit(benchmark::kMillisecond);

KVNET_BENCHMARK_MAIN_WITH_RATIOS()
