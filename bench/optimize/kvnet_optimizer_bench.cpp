// Clustering and districting on one thread, on random points of a unit square with straight-line
// costs (the shape of the demo's districting):
// - District with heuristic 2 on 10,000 customers and 50 centres (demand 1, capacities from 150 to
//   250, 2,000 more than the demand in total);
// - Cluster2 on 2,000 customers into 20 clusters;
// - Cluster1 on 2,000 customers with the exchange phase (Swap), and its peer: the same exchange
//   passes judged by recomputing both clusters' costs, from the same grown clusters, on 300
//   customers (the plain rule is too slow for more). The counter exchange_share is the part of
//   the Cluster1 time that the exchange phase takes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <random>

#include "optimize/kvnet_optimizer.h"

namespace {

using kvnet::TCostArray;
using kvnet::TMatrix;
using kvnet::TOptimizer;

std::vector<std::pair<double, double>> RandomPoints(std::mt19937& rng, std::size_t n) {
  std::uniform_real_distribution<double> unit(0, 1);
  std::vector<std::pair<double, double>> p(n);
  for (auto& [x, y] : p) {
    x = unit(rng);
    y = unit(rng);
  }
  return p;
}

TMatrix Distances(const std::vector<std::pair<double, double>>& from,
                  const std::vector<std::pair<double, double>>& to) {
  TMatrix m(from.size(), std::vector<float>(to.size()));
  for (std::size_t i = 0; i < from.size(); ++i) {
    for (std::size_t j = 0; j < to.size(); ++j) {
      m[i][j] = static_cast<float>(
          std::hypot(from[i].first - to[j].first, from[i].second - to[j].second));
    }
  }
  return m;
}

void BM_DistrictRegret(benchmark::State& state) {
  const auto customers = static_cast<std::size_t>(state.range(0));
  const auto centers = static_cast<std::size_t>(state.range(1));
  std::mt19937 rng(33);
  const auto c = RandomPoints(rng, centers);
  const TMatrix m = Distances(c, RandomPoints(rng, customers));
  TCostArray capacity(centers);
  std::uniform_real_distribution<double> spread(0.75, 1.25);
  for (float& cap : capacity)
    cap = std::round(static_cast<float>((customers + 2000.0) / centers * spread(rng)));
  TOptimizer opt;
  opt.SetMatrix(&m);
  opt.SetCapacity(&capacity);
  float cost = 0;
  for (auto _ : state)
    cost = opt.District(2);
  state.counters["cost"] = cost;
  state.counters["unassigned"] = opt.Unassigned();
}
BENCHMARK(BM_DistrictRegret)->Args({10000, 50})->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Cluster2(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  std::mt19937 rng(34);
  const auto p = RandomPoints(rng, n);
  const TMatrix m = Distances(p, p);
  TOptimizer opt;
  opt.SetMatrix(&m);
  for (auto _ : state)
    opt.Cluster2(static_cast<std::int32_t>(state.range(1)));
}
BENCHMARK(BM_Cluster2)->Args({2000, 20})->Unit(benchmark::kMillisecond)->Iterations(3);

// Passes over the pairs of customers in different clusters; an exchange is kept when recomputing
// both clusters' costs shows a gain (unit demands: capacities always hold).
void PlainExchange(const TMatrix& m, kvnet::TIntegerArray& a) {
  const auto cost = [&](std::int32_t g) {
    double s = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (a[i] != g) continue;
      for (std::size_t j = 0; j < a.size(); ++j) {
        if (a[j] == g) s += m[i][j];
      }
    }
    return s;
  };
  for (bool changed = true; changed;) {
    changed = false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      for (std::size_t j = i + 1; j < a.size(); ++j) {
        const std::int32_t ga = a[i];
        const std::int32_t gb = a[j];
        if (ga == gb) continue;
        const double before = cost(ga) + cost(gb);
        std::swap(a[i], a[j]);
        if (cost(ga) + cost(gb) < before) {
          changed = true;
        } else {
          std::swap(a[i], a[j]);
        }
      }
    }
  }
}

// Arg 1: 0 = the library's exchange phase, 1 = the plain rule (the peer).
void BM_Cluster1Exchange(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const bool plain = state.range(1) == 1;
  std::mt19937 rng(35);
  const auto p = RandomPoints(rng, n);
  const TMatrix m = Distances(p, p);
  TOptimizer opt;
  opt.SetMatrix(&m);
  const float capacity = static_cast<float>(n) / 10;
  double withoutSwap = 0;
  double total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    opt.SetSwap(false);
    auto start = std::chrono::steady_clock::now();
    opt.Cluster1(capacity);
    withoutSwap += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    kvnet::TIntegerArray grown = opt.Assignment();
    state.ResumeTiming();
    start = std::chrono::steady_clock::now();
    if (plain) {
      PlainExchange(m, grown);
      benchmark::DoNotOptimize(grown.data());
    } else {
      opt.SetSwap(true);
      opt.Cluster1(capacity);
    }
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  if (!plain) state.counters["exchange_share"] = (total - withoutSwap) / total;
}
BENCHMARK(BM_Cluster1Exchange)
    ->Args({300, 0})
    ->Args({300, 1})
    ->Args({2000, 0})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
