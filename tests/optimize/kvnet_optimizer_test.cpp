// Clustering and districting: small worked cases, the checks and their order, invariants on
// seeded random instances, brute-force optima of tiny instances, and the exchange phase of the
// capacity clusters against recomputing both clusters' costs.
#include "optimize/kvnet_optimizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>

#include "foundation/kvnet_exceptions.h"

namespace kvnet {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

std::size_t At(std::int32_t i) {
  return static_cast<std::size_t>(i);
}

// Customers on a line at the given positions, cost = distance.
TMatrix LineMatrix(const std::vector<float>& x) {
  TMatrix m(x.size(), std::vector<float>(x.size()));
  for (std::size_t i = 0; i < x.size(); ++i) {
    for (std::size_t j = 0; j < x.size(); ++j)
      m[i][j] = std::fabs(x[i] - x[j]);
  }
  return m;
}

// Whole-number costs 0..999 (sums stay exact), a zero diagonal for square matrices.
TMatrix RandomMatrix(std::mt19937& rng, std::int32_t rows, std::int32_t columns) {
  TMatrix m(At(rows), std::vector<float>(At(columns)));
  for (std::int32_t i = 0; i < rows; ++i) {
    for (std::int32_t j = 0; j < columns; ++j)
      m[At(i)][At(j)] = rows == columns && i == j ? 0 : static_cast<float>(rng() % 1000);
  }
  return m;
}

// Demands in quarters from 0.25 to 3 (exact in single precision).
TCostArray RandomDemands(std::mt19937& rng, std::int32_t n) {
  TCostArray d(At(n));
  for (float& v : d)
    v = static_cast<float>(1 + rng() % 12) / 4;
  return d;
}

std::string Raised(const std::function<void()>& call) {
  try {
    call();
  } catch (const Exception& e) {
    return e.what();
  }
  return "(nothing raised)";
}

// The invariants every method keeps: Load is the members' demand (summed in customer order, as
// the optimizer sums it) and every assignment names a group or -1.
void ExpectLoadsMatch(const TOptimizer& opt, const TCostArray* demand, std::size_t groups) {
  std::vector<double> sum(groups, 0.0);
  for (std::size_t k = 0; k < opt.Assignment().size(); ++k) {
    const std::int32_t g = opt.Assignment()[k];
    ASSERT_GE(g, -1);
    ASSERT_LT(g, static_cast<std::int32_t>(groups));
    if (g >= 0) sum[At(g)] += demand == nullptr ? 1.0 : (*demand)[k];
  }
  ASSERT_EQ(opt.Load().size(), groups);
  for (std::size_t g = 0; g < groups; ++g)
    EXPECT_EQ(opt.Load()[g], static_cast<float>(sum[g])) << "group " << g;
}

// ---- worked cases and checks

TEST(Optimizer, Cluster1GrowsCapacityClustersFromTheMostRemoteCustomers) {
  const TMatrix m = LineMatrix({0, 1, 2, 10, 11, 12});
  TOptimizer opt;
  opt.SetMatrix(&m);
  // Customers 0 and 5 are equally remote: the first wins and takes its two nearest; customer 3
  // is then the most remote of the rest.
  EXPECT_EQ(opt.Cluster1(3), 2);
  EXPECT_EQ(opt.Assignment(), (TIntegerArray{0, 0, 0, 1, 1, 1}));
  EXPECT_EQ(opt.Load(), (TCostArray{3, 3}));
  EXPECT_EQ(opt.Center(), (TIntegerArray{1, 4}));
  // The first customer that does not fit ends a cluster, even when a later one would fit:
  // customer 3 is not tried after customer 2.
  const TMatrix four = LineMatrix({0, 1, 2, 3});
  const TCostArray demand4{1, 1, 2, 1};
  opt.SetMatrix(&four);
  opt.SetDemand(&demand4);
  EXPECT_EQ(opt.Cluster1(3), 2);
  EXPECT_EQ(opt.Assignment(), (TIntegerArray{0, 0, 1, 1}));
  EXPECT_EQ(opt.Load(), (TCostArray{2, 3}));
  const TCostArray demand{1, 2, 1, 1, 1, 1};
  opt.SetMatrix(&m);
  opt.SetDemand(&demand);
  // A demand equal to the capacity is accepted, one above it is not.
  EXPECT_EQ(opt.Cluster1(2), 4);
  const TIntegerArray before = opt.Assignment();
  EXPECT_EQ(Raised([&] { opt.Cluster1(1.5F); }), "Demands need to be < Capacity");
  EXPECT_EQ(opt.Assignment(), before);
}

TEST(Optimizer, CenterSearchesWithOneClusterAndTheirChecks) {
  const TMatrix m = LineMatrix({0, 1, 5, 6, 20});
  const TCostArray demand{1, 1, 1, 1, 10};
  TOptimizer opt;
  opt.SetMatrix(&m);
  opt.SetDemand(&demand);
  opt.Cluster2(1);
  EXPECT_EQ(opt.Assignment(), (TIntegerArray{0, 0, 0, 0, 0}));
  EXPECT_EQ(opt.Center(), (TIntegerArray{4}));  // the heavy customer pulls the median
  opt.Cluster3(1);
  EXPECT_EQ(opt.Center(), (TIntegerArray{3}));  // demands ignored: the smallest largest cost
  EXPECT_EQ(opt.Load(), (TCostArray{14}));
  // Three clusters on three groups of customers.
  const TMatrix groups = LineMatrix({0, 1, 2, 50, 51, 52, 100, 101, 102});
  opt.SetMatrix(&groups);
  opt.SetDemand(nullptr);
  opt.Cluster2(3);
  EXPECT_EQ(opt.Assignment(), (TIntegerArray{0, 0, 0, 1, 1, 1, 2, 2, 2}));
  EXPECT_EQ(opt.Center(), (TIntegerArray{1, 4, 7}));
  // Many clusters on few customers: the starting centres are distinct, so no cluster is empty.
  opt.Cluster2(9);
  std::vector<std::int32_t> sorted = opt.Center();
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<std::int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8}));

  EXPECT_EQ(Raised([&] { opt.Cluster2(0); }), "nCluster need to be >0");
  EXPECT_THROW(opt.Cluster3(10), EInvalidParameter);
  TMatrix nan = groups;
  nan[2][5] = kNaN;
  TMatrix minusInf = groups;
  minusInf[3][3] = -kInf;
  TMatrix cut = groups;
  cut[4][1] = 1e38F;
  TMatrix notSquare = groups;
  notSquare[1].pop_back();
  const TCostArray shortDemand(3, 1);
  const TCostArray negative{1, 1, 1, 1, -1, 1, 1, 1, 1};
  const TCostArray infinite{1, 1, kInf, 1, 1, 1, 1, 1, 1};
  struct TCase {
    const TMatrix* m;
    const TCostArray* demand;
    std::string message;
    bool invalidParameter;
  };
  const TMatrix empty;
  for (const TCase& c : {TCase{nullptr, nullptr, "Matrix need to be defined", false},
                         TCase{&empty, nullptr, "Matrix need to be defined", false},
                         TCase{&notSquare, nullptr, "Matrix need to be square", false},
                         TCase{&cut, nullptr, "Element 4 and 1 are not connected", false},
                         TCase{&nan, nullptr, "Element 2 and 5 is not a number", true},
                         TCase{&minusInf, nullptr, "Element 3 and 3 is not finite", true},
                         TCase{&groups, &shortDemand, "Matrix dimension is wrong", false},
                         TCase{&groups, &negative, "Demands need to be >= 0", false},
                         TCase{&groups, &infinite, "Demand of customer 2 is infinite", true}}) {
    opt.SetMatrix(c.m);
    opt.SetDemand(c.demand);
    for (const auto& call : std::vector<std::function<void()>>{
             [&] { opt.Cluster1(100); }, [&] { opt.Cluster2(2); }, [&] { opt.Cluster3(2); }}) {
      const TIntegerArray before = opt.Assignment();
      try {
        call();
        ADD_FAILURE() << "accepted: " << c.message;
      } catch (const EInvalidParameter& e) {
        EXPECT_TRUE(c.invalidParameter);
        EXPECT_EQ(std::string(e.what()), c.message);
      } catch (const Exception& e) {
        EXPECT_FALSE(c.invalidParameter) << c.message;
        EXPECT_EQ(std::string(e.what()), c.message);
      }
      EXPECT_EQ(opt.Assignment(), before);
    }
  }
}

TEST(Optimizer, DistrictChecksInTheirOrder) {
  const TMatrix m3x4(3, std::vector<float>(4, 1));
  const TCostArray caps4(4, 10);
  const TCostArray caps3(3, 10);
  const TCostArray demand3(3, 1);
  const TCostArray negative{1, -1, 1, 1};
  const TCostArray negativeCap{10, -1, 10};
  const TCostArray small{1, 1, 1};
  const TCostArray bigDemand{1, 1, 1, 10};
  const TCostArray infDemand{1, kInf, 1, 1};
  TMatrix ragged = m3x4;
  ragged[2].pop_back();
  TMatrix nan = m3x4;
  nan[1][3] = kNaN;
  struct TCase {
    const TMatrix* m;
    const TCostArray* cap;
    const TCostArray* demand;
    std::int32_t heuristic;
    std::string message;
  };
  const TCostArray none;
  for (const TCase& c :
       {TCase{&m3x4, &caps3, nullptr, 4, "Heuristic need to be 1, 2 or 3 (not 4)"},
        TCase{&m3x4, nullptr, nullptr, 1, "Capacity need to be defined"},
        TCase{&m3x4, &none, nullptr, 1, "Capacity need to be defined"},
        TCase{nullptr, &caps3, nullptr, 1, "Matrix need to be defined"},
        TCase{&m3x4, &caps4, nullptr, 1, "Matrix dimension is wrong"},
        TCase{&ragged, &caps3, nullptr, 1, "Matrix dimension is wrong"},
        TCase{&m3x4, &caps3, &demand3, 2, "Matrix dimension is wrong"},
        TCase{&m3x4, &negativeCap, &negative, 2, "Demands need to be >= 0"},
        TCase{&m3x4, &caps3, &infDemand, 2, "Total demand need to be less than total capacity"},
        TCase{&m3x4, &negativeCap, nullptr, 3, "Capacities need to be >= 0"},
        TCase{&m3x4, &small, nullptr, 1, "Total demand need to be less than total capacity"},
        TCase{&m3x4, &caps3, &bigDemand, 1,
              "Demand for customer 3 do not fit with any "
              "capacities"},
        TCase{&nan, &caps3, nullptr, 1, "Element 1 and 3 is not a finite number"}}) {
    TOptimizer opt;
    opt.SetMatrix(c.m);
    opt.SetCapacity(c.cap);
    opt.SetDemand(c.demand);
    EXPECT_EQ(Raised([&] { opt.District(c.heuristic); }), c.message);
    EXPECT_TRUE(opt.Assignment().empty());
  }
  // A demand must be strictly below some capacity.
  const TMatrix one{{1}, {2}};
  const TCostArray caps{5, 3};
  const TCostArray five{5};
  TOptimizer opt;
  opt.SetMatrix(&one);
  opt.SetCapacity(&caps);
  opt.SetDemand(&five);
  EXPECT_EQ(Raised([&] { opt.District(2); }),
            "Demand for customer 0 do not fit with any capacities");
}

TEST(Optimizer, DistrictHeuristicsOnSmallCases) {
  // Three customers all cheapest at centre 0, which has room for one; centre 1 has room for
  // one more.
  const TMatrix m{{1, 1, 1}, {5, 6, 7}};
  const TCostArray caps{1.5F, 1.5F};
  TOptimizer opt;
  opt.SetMatrix(&m);
  opt.SetCapacity(&caps);
  // Heuristic 1 moves the first customer away and keeps a centre over capacity when no centre
  // has room for the others.
  EXPECT_EQ(opt.District(1), 5 + 1 + 1);
  EXPECT_EQ(opt.Assignment(), (TIntegerArray{1, 0, 0}));
  EXPECT_EQ(opt.Load(), (TCostArray{2, 1}));
  EXPECT_EQ(opt.Unassigned(), 0);
  // Heuristic 2 leaves it unassigned and counts it.
  const float cost2 = opt.District(2);
  EXPECT_EQ(opt.Unassigned(), 1);
  EXPECT_EQ(std::count(opt.Assignment().begin(), opt.Assignment().end(), -1), 1);
  EXPECT_LE(opt.Load()[0], 1.5F);
  EXPECT_LE(opt.Load()[1], 1.5F);
  EXPECT_GE(cost2, 1 + 5);
  // Heuristic 3 with fractional capacities ends with a customer left out instead of looping: the
  // most expensive customer first (2 to centre 0), then customer 1 to centre 1.
  EXPECT_EQ(opt.District(3), 1 + 6);
  EXPECT_EQ(opt.Assignment(), (TIntegerArray{-1, 1, 0}));
  // Demands above 1: 3 customers of 2.5 on capacities of 3 and 6.
  const TCostArray caps36{3, 6};
  const TCostArray demand(3, 2.5F);
  opt.SetCapacity(&caps36);
  opt.SetDemand(&demand);
  opt.District(3);
  EXPECT_EQ(opt.Unassigned(), 0);
  EXPECT_EQ(opt.Load(), (TCostArray{2.5F, 5}));
  // Every cost 0: the regret 0/0 counts as 0 and every customer is placed.
  const TMatrix zero(2, std::vector<float>(3, 0));
  opt.SetMatrix(&zero);
  opt.SetDemand(nullptr);
  const TCostArray roomy{5, 5};
  opt.SetCapacity(&roomy);
  EXPECT_EQ(opt.District(2), 0);
  EXPECT_EQ(opt.Unassigned(), 0);
}

// ---- invariants on random instances

TEST(Optimizer, InvariantsOnRandomInstances) {
  std::mt19937 rng(20261214);
  for (int round = 0; round < 300; ++round) {
    const auto n = static_cast<std::int32_t>(1 + rng() % 40);
    const bool withDemand = (round % 3) != 0;
    const TMatrix square = RandomMatrix(rng, n, n);
    const TCostArray demand = RandomDemands(rng, n);
    const TCostArray* d = withDemand ? &demand : nullptr;
    TOptimizer opt;
    opt.SetMatrix(&square);
    opt.SetDemand(d);
    opt.SetSwap(round % 2 == 0);
    // Capacity clusters.
    const float sCapacity = 3 + static_cast<float>(rng() % 20) / 2;
    const std::int32_t clusters = opt.Cluster1(sCapacity);
    ASSERT_GE(clusters, 1);
    ExpectLoadsMatch(opt, d, At(clusters));
    for (const float load : opt.Load())
      EXPECT_LE(load, sCapacity);
    for (std::int32_t g = 0; g < clusters; ++g) {
      ASSERT_GE(opt.Center()[At(g)], 0);
      EXPECT_EQ(opt.Assignment()[At(opt.Center()[At(g)])], g);
    }
    // Centre searches: each centre is a member of its cluster and no other member of it would
    // serve the cluster more cheaply (a swap of the centre with a member does not improve).
    const auto p = static_cast<std::int32_t>(1 + rng() % static_cast<std::uint32_t>(n));
    for (const bool minimax : {false, true}) {
      minimax ? opt.Cluster3(p) : opt.Cluster2(p);
      ExpectLoadsMatch(opt, d, At(p));
      ASSERT_EQ(opt.Center().size(), At(p));
      for (std::int32_t g = 0; g < p; ++g) {
        const std::int32_t c = opt.Center()[At(g)];
        const auto score = [&](std::int32_t i) {
          double s = 0;
          for (std::int32_t j = 0; j < n; ++j) {
            if (opt.Assignment()[At(j)] != g) continue;
            const double cost = square[At(i)][At(j)];
            s = minimax ? std::max(s, cost) : s + cost * (d == nullptr ? 1.0 : (*d)[At(j)]);
          }
          return s;
        };
        for (std::int32_t i = 0; i < n; ++i) {
          if (opt.Assignment()[At(i)] == g) {
            EXPECT_LE(score(c), score(i)) << round;
          }
        }
      }
    }
    // Districting.
    const auto centers = static_cast<std::int32_t>(1 + rng() % 6);
    const TMatrix serve = RandomMatrix(rng, centers, n);
    double total = 0;
    for (std::int32_t k = 0; k < n; ++k)
      total += d == nullptr ? 1.0 : (*d)[At(k)];
    TCostArray caps(At(centers));
    for (float& c : caps)
      c = static_cast<float>(
              std::ceil(total * (1 + static_cast<double>(rng() % 100) / 100) / centers)) +
          3;
    opt.SetMatrix(&serve);
    opt.SetCapacity(&caps);
    for (const std::int32_t h : {1, 2, 3}) {
      const float cost = opt.District(h);
      ExpectLoadsMatch(opt, d, At(centers));
      const auto unassigned = std::count(opt.Assignment().begin(), opt.Assignment().end(), -1);
      EXPECT_EQ(opt.Unassigned(), unassigned);
      double sum = 0;
      for (std::int32_t k = 0; k < n; ++k) {
        const std::int32_t c = opt.Assignment()[At(k)];
        if (c >= 0) sum += serve[At(c)][At(k)];
      }
      EXPECT_EQ(cost, static_cast<float>(sum));
      if (h == 1) {
        EXPECT_EQ(unassigned, 0);
      } else {
        for (std::int32_t c = 0; c < centers; ++c)
          EXPECT_LE(opt.Load()[At(c)], caps[At(c)]) << "heuristic " << h;
      }
    }
  }
}

// ---- optima of tiny instances

// The cheapest complete assignment within the capacities, by trying every one; -1 when none.
double BestDistrict(const TMatrix& m, const TCostArray& caps, const TCostArray& demand) {
  const auto p = static_cast<std::int32_t>(m.size());
  const auto n = static_cast<std::int32_t>(demand.size());
  std::int64_t total = 1;
  for (std::int32_t k = 0; k < n; ++k)
    total *= p;
  double best = -1;
  for (std::int64_t code = 0; code < total; ++code) {
    std::vector<double> load(At(p), 0);
    double cost = 0;
    std::int64_t rest = code;
    for (std::int32_t k = 0; k < n; ++k) {
      const auto c = static_cast<std::int32_t>(rest % p);
      rest /= p;
      load[At(c)] += demand[At(k)];
      cost += m[At(c)][At(k)];
    }
    bool fits = true;
    for (std::int32_t c = 0; c < p; ++c)
      fits = fits && load[At(c)] <= caps[At(c)];
    if (fits && (best < 0 || cost < best)) best = cost;
  }
  return best;
}

TEST(Optimizer, HeuristicsNeverBeatTheOptimumOfTinyInstances) {
  std::mt19937 rng(7);
  int compared = 0;
  for (int round = 0; round < 200; ++round) {
    const auto n = static_cast<std::int32_t>(2 + rng() % 7);
    const auto p = static_cast<std::int32_t>(1 + rng() % 3);
    const TMatrix m = RandomMatrix(rng, p, n);
    const TCostArray demand = RandomDemands(rng, n);
    double total = 0;
    for (const float d : demand)
      total += d;
    TCostArray caps(At(p));
    for (float& c : caps)
      c = static_cast<float>(std::ceil(total / p)) + static_cast<float>(rng() % 4);
    const double best = BestDistrict(m, caps, demand);
    TOptimizer opt;
    opt.SetMatrix(&m);
    opt.SetCapacity(&caps);
    opt.SetDemand(&demand);
    for (const std::int32_t h : {1, 2, 3}) {
      float cost = 0;
      try {
        cost = opt.District(h);
      } catch (const Exception&) {
        continue;  // a demand that fits no capacity: nothing to compare
      }
      bool within = opt.Unassigned() == 0;
      for (std::int32_t c = 0; c < p; ++c)
        within = within && opt.Load()[At(c)] <= caps[At(c)];
      if (!within) continue;
      ASSERT_GE(best, 0) << "a complete assignment within the capacities exists";
      EXPECT_GE(cost, best) << "heuristic " << h << " round " << round;
      ++compared;
    }
    // The p-median over the customers of the square matrix: no set of centres with nearest
    // assignment costs less than the optimum over every set.
    const TMatrix square = RandomMatrix(rng, n, n);
    opt.SetMatrix(&square);
    const auto q =
        static_cast<std::int32_t>(1 + rng() % static_cast<std::uint32_t>(std::min(n, 3)));
    const auto objective = [&](const std::vector<std::int32_t>& centers) {
      double s = 0;
      for (std::int32_t j = 0; j < n; ++j) {
        double nearest = std::numeric_limits<double>::infinity();
        for (const std::int32_t c : centers)
          nearest = std::min(nearest, static_cast<double>(square[At(c)][At(j)]));
        s += nearest * demand[At(j)];
      }
      return s;
    };
    double optimum = std::numeric_limits<double>::infinity();
    for (std::int32_t mask = 0; mask < (1 << n); ++mask) {
      if (__builtin_popcount(static_cast<unsigned>(mask)) != q) continue;
      std::vector<std::int32_t> centers;
      for (std::int32_t i = 0; i < n; ++i) {
        if ((mask & (1 << i)) != 0) centers.push_back(i);
      }
      optimum = std::min(optimum, objective(centers));
    }
    opt.Cluster2(q);
    EXPECT_GE(objective(opt.Center()), optimum);
  }
  EXPECT_GT(compared, 200);
}

// ---- heuristic 2 against its rule taken literally

// Regret insertion as written: every round scores every unassigned customer in order (stopping at
// the first without candidates) and assigns the best one; then the three sweeps of the local
// search, every exchange scanning every partner.
TIntegerArray LiteralRegret(const TMatrix& m, const TCostArray& cap, const TCostArray& demand) {
  const auto p = static_cast<std::int32_t>(cap.size());
  const auto n = static_cast<std::int32_t>(demand.size());
  TIntegerArray a(At(n), -1);
  std::vector<double> load(At(p), 0.0);
  double maxDem = 0;
  for (const float d : demand)
    maxDem = std::max(maxDem, static_cast<double>(d));
  const float maxCap = *std::max_element(cap.begin(), cap.end());
  float maxCost = -std::numeric_limits<float>::infinity();
  for (const auto& row : m)
    maxCost = std::max(maxCost, *std::max_element(row.begin(), row.end()));
  TCenterCostList list;
  for (;;) {
    std::int32_t chosen = -1;
    std::int32_t chosenCenter = -1;
    double bestScore = -1e38;
    for (std::int32_t e = 0; e < n; ++e) {
      if (a[At(e)] >= 0) continue;
      const double d = demand[At(e)];
      list.Clear();
      for (std::int32_t c = 0; c < p; ++c) {
        if (load[At(c)] + d <= static_cast<double>(cap[At(c)]) - maxDem) {
          list.Add(TCenterCost{c, m[At(c)][At(e)]});
        }
      }
      if (list.IsEmpty()) break;
      list.Sort();
      double regret = 1;
      if (list.Count() >= 2) {
        regret = maxCost != 0 ? (static_cast<double>(list[1].cost) - list[0].cost) / maxCost : 0;
      }
      const double score = (maxCap > 0 ? d * 2 / maxCap : 0) + regret;
      if (score > bestScore) {
        bestScore = score;
        chosen = e;
        chosenCenter = list[0].Center;
      }
    }
    if (chosen < 0) break;
    a[At(chosen)] = chosenCenter;
    load[At(chosenCenter)] += demand[At(chosen)];
  }
  for (bool changed = true; changed;) {
    changed = false;
    for (std::int32_t e = 0; e < n; ++e) {
      for (std::int32_t g = 0; g < n && a[At(e)] >= 0; ++g) {
        const std::int32_t x = a[At(e)];
        const std::int32_t y = a[At(g)];
        if (y < 0 || y == x) continue;
        const double gainBefore = static_cast<double>(m[At(x)][At(e)]) + m[At(y)][At(g)];
        const double gainAfter = static_cast<double>(m[At(x)][At(g)]) + m[At(y)][At(e)];
        const double de = demand[At(e)];
        const double dg = demand[At(g)];
        if (!(gainAfter < gainBefore) || load[At(x)] - de + dg > cap[At(x)] ||
            load[At(y)] - dg + de > cap[At(y)]) {
          continue;
        }
        std::swap(a[At(e)], a[At(g)]);
        load[At(x)] += dg - de;
        load[At(y)] += de - dg;
        changed = true;
        break;
      }
    }
    for (std::int32_t f = 0; f < n; ++f) {
      const std::int32_t x = a[At(f)];
      for (std::int32_t c = 0; c < p && x >= 0; ++c) {
        if (c == x || load[At(c)] + demand[At(f)] > cap[At(c)]) continue;
        if (!(m[At(c)][At(f)] < m[At(x)][At(f)])) continue;
        a[At(f)] = c;
        load[At(x)] -= demand[At(f)];
        load[At(c)] += demand[At(f)];
        changed = true;
        break;
      }
    }
    for (std::int32_t e = 0; e < n; ++e) {
      for (std::int32_t c = 0; c < p && a[At(e)] < 0; ++c) {
        if (load[At(c)] + demand[At(e)] > cap[At(c)]) continue;
        a[At(e)] = c;
        load[At(c)] += demand[At(e)];
        changed = true;
      }
    }
  }
  return a;
}

// Many small instances: a move or an insertion that changes which exchanges pay off shows up in
// the next round of the local search.
TEST(Optimizer, RegretHeuristicDecidesAsItsLiteralRule) {
  std::mt19937 rng(99);
  int compared = 0;
  for (int round = 0; round < 2000; ++round) {
    const auto n = static_cast<std::int32_t>(2 + rng() % 60);
    const auto p = static_cast<std::int32_t>(1 + rng() % 7);
    TMatrix m = RandomMatrix(rng, p, n);
    // Few distinct costs in some rounds, so that the list sort's order among ties decides.
    if (round % 3 == 0) {
      for (auto& row : m) {
        for (float& v : row)
          v = std::floor(v / 250);
      }
    }
    TCostArray demand(At(n), 1);
    if (round % 2 == 1) demand = RandomDemands(rng, n);
    double total = 0;
    for (const float d : demand)
      total += d;
    // From half to twice a fair share.
    TCostArray cap(At(p));
    for (float& c : cap)
      c = static_cast<float>(std::ceil(total / p * (0.5 + static_cast<double>(rng() % 150) / 100)));
    TOptimizer opt;
    opt.SetMatrix(&m);
    opt.SetCapacity(&cap);
    opt.SetDemand(&demand);
    try {
      opt.District(2);
    } catch (const Exception&) {
      continue;  // more demand than capacity, or a demand no capacity exceeds
    }
    EXPECT_EQ(opt.Assignment(), LiteralRegret(m, cap, demand)) << "round " << round;
    ++compared;
  }
  EXPECT_GT(compared, 1000);
}

// ---- the capacity clusters against their rules taken literally

// Exact sums of whole-number costs, however large: the oracle of the rules below.
__extension__ using TWhole = __int128;

TWhole Whole(float cost) {
  return static_cast<TWhole>(cost);
}

// Growth as written: in every round the seed is the first unassigned customer with the largest
// sum to the unassigned customers, summed afresh; its cluster takes the others in the list sort's
// order of cost from it until the first that does not fit.
TIntegerArray LiteralGrowth(const TMatrix& m, const TCostArray& demand, float sCapacity) {
  const auto n = static_cast<std::int32_t>(m.size());
  TIntegerArray a(At(n), -1);
  std::int32_t left = n;
  for (std::int32_t r = 0; left > 0; ++r) {
    std::int32_t seed = -1;
    TWhole best = 0;
    for (std::int32_t i = 0; i < n; ++i) {
      if (a[At(i)] >= 0) continue;
      TWhole sum = 0;
      for (std::int32_t j = 0; j < n; ++j) {
        if (a[At(j)] < 0) sum += Whole(m[At(i)][At(j)]);
      }
      if (seed < 0 || sum > best) {
        seed = i;
        best = sum;
      }
    }
    a[At(seed)] = r;
    --left;
    double load = demand[At(seed)];
    TCustomerCostList list;
    for (std::int32_t i = 0; i < n; ++i) {
      if (a[At(i)] < 0) list.Add(TCustomerCost{i, m[At(seed)][At(i)]});
    }
    list.Sort();
    for (const TCustomerCost& item : list) {
      if (load + demand[At(item.Customer)] > sCapacity) break;
      load += demand[At(item.Customer)];
      a[At(item.Customer)] = r;
      --left;
    }
  }
  return a;
}

TWhole ClusterCost(const TMatrix& m, const TIntegerArray& a, std::int32_t g) {
  TWhole s = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != g) continue;
    for (std::size_t j = 0; j < a.size(); ++j) {
      if (a[j] == g) s += Whole(m[i][j]);
    }
  }
  return s;
}

// Passes over the pairs i < j of different clusters, each exchange judged by recomputing both
// clusters' costs, kept when it lowers them and keeps both within the capacity.
TIntegerArray PlainExchange(const TMatrix& m, TIntegerArray a, const TCostArray& demand,
                            float sCapacity) {
  const auto load = [&](std::int32_t g) {
    double s = 0;
    for (std::size_t k = 0; k < a.size(); ++k) {
      if (a[k] == g) s += demand[k];
    }
    return s;
  };
  bool changed = true;
  while (changed) {
    changed = false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      for (std::size_t j = i + 1; j < a.size(); ++j) {
        const std::int32_t ga = a[i];
        const std::int32_t gb = a[j];
        if (ga == gb) continue;
        if (load(ga) - demand[i] + demand[j] > sCapacity ||
            load(gb) - demand[j] + demand[i] > sCapacity) {
          continue;
        }
        const TWhole before = ClusterCost(m, a, ga) + ClusterCost(m, a, gb);
        std::swap(a[i], a[j]);
        if (ClusterCost(m, a, ga) + ClusterCost(m, a, gb) < before) {
          changed = true;
        } else {
          std::swap(a[i], a[j]);
        }
      }
    }
  }
  return a;
}

// Whole-number costs; some instances have a diagonal (which ClusterCost counts), and some a few
// costs far beyond what double sums keep exact next to the others (2^70), which the growth
// subtracts from its running sums and the exchange gains must see through.
TEST(Optimizer, CapacityClustersDecideAsTheirRulesTakenLiterally) {
  std::mt19937 rng(4242);
  int exchanged = 0;
  for (int round = 0; round < 200; ++round) {
    const auto n = static_cast<std::int32_t>(4 + rng() % 30);
    TMatrix m = RandomMatrix(rng, n, n);
    if (round % 4 == 0) {
      for (std::int32_t i = 0; i < n; ++i)
        m[At(i)][At(i)] = static_cast<float>(rng() % 50);
    }
    if (round % 4 == 1) {
      for (std::int32_t i = 0; i < n; ++i)
        m[At(i)][At(i)] = std::ldexp(1.0F, 62) * static_cast<float>(1 + rng() % 3);
    }
    if (round % 5 == 2) {
      for (int big = 0; big < 3; ++big)
        m[rng() % At(n)][rng() % At(n)] = std::ldexp(1.0F, 70) * static_cast<float>(1 + rng() % 3);
    }
    const TCostArray demand = RandomDemands(rng, n);
    const float sCapacity = 3 + static_cast<float>(rng() % 16) / 2;
    TOptimizer opt;
    opt.SetMatrix(&m);
    opt.SetDemand(&demand);
    const std::int32_t clusters = opt.Cluster1(sCapacity);
    const TIntegerArray grown = opt.Assignment();
    ASSERT_EQ(grown, LiteralGrowth(m, demand, sCapacity)) << "round " << round;
    const TIntegerArray plain = PlainExchange(m, grown, demand, sCapacity);
    opt.SetSwap(true);
    ASSERT_EQ(opt.Cluster1(sCapacity), clusters);
    EXPECT_EQ(opt.Assignment(), plain) << "round " << round;
    if (plain != grown) ++exchanged;
  }
  EXPECT_GT(exchanged, 50);  // the comparison covers exchanges, not only their absence
}

}  // namespace
}  // namespace kvnet
