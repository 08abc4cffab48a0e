// Tours over 100 and 1000 random points of a unit square with the solver's default clock rules
// (at least MinCalcTime 2 s, at most Timelimit 10 s). There is no peer in the same run: the
// counters give the run time, the tour length against the asymptotic estimate of an optimal
// tour through n uniform points (0.7124 x sqrt(n x area); short of the optimum for small n,
// whose boundary makes tours longer) and the construction's length, for the improvement.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

#include "optimize/kvnet_tsp.h"

namespace {

kvnet::TMatrix RandomPoints(std::int32_t n) {
  std::mt19937 rng(20261213);
  std::uniform_real_distribution<double> unit(0, 1);
  std::vector<std::pair<double, double>> p(static_cast<std::size_t>(n));
  for (auto& [x, y] : p) {
    x = unit(rng);
    y = unit(rng);
  }
  kvnet::TMatrix m(p.size(), std::vector<float>(p.size()));
  for (std::size_t i = 0; i < p.size(); ++i) {
    for (std::size_t j = 0; j < p.size(); ++j)
      m[i][j] = static_cast<float>(std::hypot(p[i].first - p[j].first, p[i].second - p[j].second));
  }
  return m;
}

void BM_TspExecute(benchmark::State& state) {
  const auto n = static_cast<std::int32_t>(state.range(0));
  const kvnet::TMatrix original = RandomPoints(n);
  float cost = 0;
  float construction = 0;
  std::int32_t moves = 0;
  for (auto _ : state) {
    kvnet::TMatrix m = original;
    kvnet::TTSP tsp;
    // The construction alone: no time for the improvement.
    tsp.SetMinCalcTime(0);
    tsp.SetTimelimit(1);
    state.PauseTiming();
    kvnet::TMatrix first = original;
    tsp.Execute(first);
    construction = tsp.Cost();
    state.ResumeTiming();
    kvnet::TTSP solver;
    solver.Execute(m);
    cost = solver.Cost();
    moves = solver.Iterations();
  }
  const double estimate = 0.7124 * std::sqrt(static_cast<double>(n));
  state.counters["tour_per_estimate"] = cost / estimate;
  state.counters["construction_per_tour"] = construction / cost;
  state.counters["moves"] = moves;
}
BENCHMARK(BM_TspExecute)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
