// The tour solvers against exact answers: a Held-Karp programme for every mode, a brute force
// over orders and sides for the kerb-side solver, known optima (a circle, a grid, two TSPLIB
// instances), and the checks, the prepared matrix, ties, cancel and the order rules.
#include "optimize/kvnet_tsp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <numeric>
#include <random>
#include <set>
#include <sstream>

#include "foundation/kvnet_exceptions.h"
#include "support/kvnet_test_support.h"

namespace kvnet {
namespace {

constexpr TTSPmode kModes[] = {tspRoundTrip, tspStartEnd, tspOpenEnd, tspOpenStart, tspOpen};

// Whether the mode fixes the first or the last stop.
bool FixedStart(TTSPmode mode) {
  return mode == tspRoundTrip || mode == tspStartEnd || mode == tspOpenEnd;
}
bool FixedEnd(TTSPmode mode) {
  return mode == tspStartEnd || mode == tspOpenStart;
}

// Stops with random asymmetric costs; the open modes get the dummy row and column.
TMatrix RandomMatrix(std::mt19937& rng, std::int32_t stops, TTSPmode mode) {
  const std::int32_t rows = stops + (mode == tspRoundTrip ? 0 : 1);
  TMatrix m(static_cast<std::size_t>(rows), std::vector<float>(static_cast<std::size_t>(rows)));
  for (auto& row : m) {
    for (float& value : row)
      value = static_cast<float>(1 + rng() % 1000);
  }
  return m;
}

// The cheapest visiting order by Held-Karp over the first `stops` rows of m: a closed tour from
// stop 0 for the round trip, else an open path with the mode's fixed ends.
double HeldKarp(const TMatrix& m, std::int32_t stops, TTSPmode mode) {
  const std::uint32_t full = (1u << stops) - 1;
  constexpr double kNone = std::numeric_limits<double>::infinity();
  std::vector<double> dp(static_cast<std::size_t>(full + 1) * static_cast<std::size_t>(stops),
                         kNone);
  const auto at = [&](std::uint32_t mask, std::int32_t j) -> double& {
    return dp[mask * static_cast<std::size_t>(stops) + static_cast<std::size_t>(j)];
  };
  for (std::int32_t s = 0; s < stops; ++s) {
    if (FixedStart(mode) && s != 0) continue;
    if (FixedEnd(mode) && s == stops - 1 && stops > 1) continue;
    at(1u << s, s) = 0;
  }
  for (std::uint32_t mask = 1; mask <= full; ++mask) {
    for (std::int32_t j = 0; j < stops; ++j) {
      const double c = at(mask, j);
      if (c == kNone) continue;
      for (std::int32_t k = 0; k < stops; ++k) {
        if ((mask >> k) & 1u) continue;
        double& next = at(mask | (1u << k), k);
        next = std::min(next, c + m[static_cast<std::size_t>(j)][static_cast<std::size_t>(k)]);
      }
    }
  }
  double best = kNone;
  for (std::int32_t j = 0; j < stops; ++j) {
    if (FixedEnd(mode) && j != stops - 1) continue;
    const double back = mode == tspRoundTrip ? m[static_cast<std::size_t>(j)][0] : 0.0;
    best = std::min(best, at(full, j) + back);
  }
  return best;
}

// The cost of the order on the original matrix: closed for the round trip, open otherwise.
double OrderCost(const TMatrix& m, const std::vector<std::int32_t>& order, TTSPmode mode) {
  double sum = 0;
  for (std::size_t k = 0; k + 1 < order.size(); ++k)
    sum += m[static_cast<std::size_t>(order[k])][static_cast<std::size_t>(order[k + 1])];
  if (mode == tspRoundTrip)
    sum += m[static_cast<std::size_t>(order.back())][static_cast<std::size_t>(order[0])];
  return sum;
}

// SortedIndex holds every stop once, the fixed ends in place.
void ExpectOrder(const std::vector<std::int32_t>& order, std::int32_t stops, TTSPmode mode,
                 const std::string& where) {
  ASSERT_EQ(order.size(), static_cast<std::size_t>(stops)) << where;
  std::vector<std::int32_t> sorted = order;
  std::sort(sorted.begin(), sorted.end());
  std::vector<std::int32_t> all(static_cast<std::size_t>(stops));
  std::iota(all.begin(), all.end(), 0);
  EXPECT_EQ(sorted, all) << where;
  if (FixedStart(mode)) {
    EXPECT_EQ(order.front(), 0) << where;
  }
  if (FixedEnd(mode)) {
    EXPECT_EQ(order.back(), stops - 1) << where;
  }
}

std::string Where(TTSPmode mode, std::int32_t stops, std::int32_t trial) {
  return "mode " + std::to_string(mode) + ", " + std::to_string(stops) + " stops, trial " +
         std::to_string(trial);
}

TEST(Permutation, EnumeratesEveryOrderOnceIdentityFirst) {
  struct TCase {
    std::int32_t n;
    bool start, stop;
    std::int64_t total;
  };
  for (const TCase& c : {TCase{4, true, false, 6}, TCase{4, false, false, 24},
                         TCase{5, true, true, 6}, TCase{2, true, false, 1}}) {
    TPermutation p(c.n, c.start, c.stop, true);
    EXPECT_EQ(p.Total(), c.total);
    std::set<std::vector<std::int32_t>> seen;
    bool first = true;
    while (p.HasMore()) {
      p.Next();
      std::vector<std::int32_t> order(p.indices().begin(), p.indices().begin() + c.n);
      if (first) {
        std::vector<std::int32_t> identity(static_cast<std::size_t>(c.n));
        std::iota(identity.begin(), identity.end(), 0);
        EXPECT_EQ(order, identity);
        first = false;
      }
      EXPECT_EQ(p.indices()[static_cast<std::size_t>(c.n)], order[0]);  // the closing copy
      if (c.start) {
        EXPECT_EQ(order.front(), 0);
      }
      if (c.stop) {
        EXPECT_EQ(order.back(), c.n - 1);
      }
      seen.insert(order);
    }
    EXPECT_EQ(static_cast<std::int64_t>(seen.size()), c.total);
  }
  EXPECT_THROW(TPermutation(23, false, false, false), EInvalidParameter);
}

TEST(TSP, ExhaustiveEqualsHeldKarpInEveryMode) {
  std::mt19937 rng(2024);
  for (const TTSPmode mode : kModes) {
    // 12 stops of a round trip are 11! orders; the open modes enumerate one more position.
    for (std::int32_t stops = 3; stops <= (mode == tspRoundTrip ? 12 : 9); ++stops) {
      for (std::int32_t trial = 0; trial < (stops > 8 ? 1 : 3); ++trial) {
        TMatrix m = RandomMatrix(rng, stops, mode);
        const TMatrix original = m;
        TTSP tsp;
        tsp.SetMode(mode);
        tsp.SetTimelimit(0);  // every order, however slow the build
        tsp.ExecuteFull(m);
        const std::string where = Where(mode, stops, trial);
        const double want = HeldKarp(original, stops, mode);
        EXPECT_NEAR(tsp.Cost(), want, 1e-6 * want) << where;
        ExpectOrder(tsp.SortedIndex(), stops, mode, where);
        EXPECT_NEAR(OrderCost(original, tsp.SortedIndex(), mode), want, 1e-6 * want) << where;
      }
    }
  }
}

TEST(TSP, HeuristicComesWithinTwoPercentOfTheOptimumAndNeverBelow) {
  std::mt19937 rng(99);
  for (const TTSPmode mode : kModes) {
    double ratioSum = 0;
    std::int32_t runs = 0;
    for (std::int32_t stops = 4; stops <= 12; stops += 2) {
      for (std::int32_t trial = 0; trial < 2; ++trial) {
        TMatrix m = RandomMatrix(rng, stops, mode);
        const TMatrix original = m;
        TTSP tsp;
        tsp.SetMode(mode);
        tsp.SetMinCalcTime(50);
        tsp.SetTimelimit(60);
        tsp.Execute(m);
        const std::string where = Where(mode, stops, trial);
        const double want = HeldKarp(original, stops, mode);
        ExpectOrder(tsp.SortedIndex(), stops, mode, where);
        const double got = OrderCost(original, tsp.SortedIndex(), mode);
        EXPECT_NEAR(tsp.Cost(), got, 1e-6 * got) << where;
        EXPECT_GE(got, want * (1 - 1e-6)) << where;
        ratioSum += got / want;
        ++runs;
      }
    }
    EXPECT_LE(ratioSum / runs, 1.02) << "mode " << mode;
  }
}

// Points on a circle: the best tour follows the circle. A 6 x 6 grid (even): 36 unit steps.
TEST(TSP, FindsKnownOptimaOnACircleAndAGrid) {
  const auto euclidean = [](const std::vector<std::pair<double, double>>& points) {
    TMatrix m(points.size(), std::vector<float>(points.size()));
    for (std::size_t i = 0; i < points.size(); ++i) {
      for (std::size_t j = 0; j < points.size(); ++j) {
        m[i][j] = static_cast<float>(
            std::hypot(points[i].first - points[j].first, points[i].second - points[j].second));
      }
    }
    return m;
  };
  std::vector<std::pair<double, double>> circle;
  std::mt19937 rng(5);
  std::vector<std::int32_t> angles(40);
  std::iota(angles.begin(), angles.end(), 0);
  std::shuffle(angles.begin(), angles.end(), rng);  // stops not in circle order
  for (const std::int32_t k : angles) {
    const double a = 2 * M_PI * k / 40;
    circle.emplace_back(100 * std::cos(a), 100 * std::sin(a));
  }
  TMatrix m = euclidean(circle);
  TTSP tsp;
  tsp.SetMinCalcTime(200);
  tsp.SetTimelimit(1000);
  tsp.Execute(m);
  EXPECT_NEAR(tsp.Cost(), 40 * 2 * 100 * std::sin(M_PI / 40), 1e-3);
  // Hull order: consecutive stops are neighbours on the circle.
  const auto& order = tsp.SortedIndex();
  for (std::size_t k = 0; k < order.size(); ++k) {
    const std::int32_t a = angles[static_cast<std::size_t>(order[k])];
    const std::int32_t b = angles[static_cast<std::size_t>(order[(k + 1) % order.size()])];
    EXPECT_EQ(std::min((a - b + 40) % 40, (b - a + 40) % 40), 1);
  }

  std::vector<std::pair<double, double>> grid;
  for (int x = 0; x < 6; ++x) {
    for (int y = 0; y < 6; ++y)
      grid.emplace_back(x, y);
  }
  m = euclidean(grid);
  tsp.Execute(m);
  EXPECT_NEAR(tsp.Cost(), 36, 1e-4);
}

// TSPLIB's EUC_2D instances: distances rounded to the nearest integer.
TMatrix ReadTsplib(const std::string& file) {
  std::ifstream in(file);
  std::string line;
  std::vector<std::pair<double, double>> points;
  bool coordinates = false;
  while (std::getline(in, line)) {
    if (line.rfind("NODE_COORD_SECTION", 0) == 0) {
      coordinates = true;
    } else if (line.rfind("EOF", 0) == 0) {
      break;
    } else if (coordinates) {
      std::istringstream fields(line);
      int id = 0;
      double x = 0;
      double y = 0;
      if (fields >> id >> x >> y) points.emplace_back(x, y);
    }
  }
  TMatrix m(points.size(), std::vector<float>(points.size()));
  for (std::size_t i = 0; i < points.size(); ++i) {
    for (std::size_t j = 0; j < points.size(); ++j) {
      m[i][j] = static_cast<float>(std::nearbyint(
          std::hypot(points[i].first - points[j].first, points[i].second - points[j].second)));
    }
  }
  return m;
}

TEST(TSP, TsplibInstancesWithinThreePercentInTwoSeconds) {
  KVNET_REQUIRE_DATA_SET(data, "tsplib");
  for (const auto& [name, optimum] :
       {std::pair<std::string, double>{"berlin52", 7542}, {"eil51", 426}}) {
    TMatrix m = ReadTsplib(data + "/" + name + ".tsp");
    ASSERT_GE(m.size(), 51u) << name;
    TTSP tsp;
    tsp.SetMinCalcTime(2000);
    tsp.SetTimelimit(2000);
    tsp.Execute(m);
    EXPECT_GE(tsp.Cost(), optimum) << name;
    EXPECT_LE(tsp.Cost(), optimum * 1.03) << name;
  }
}

TEST(TSP, RefusesBadMatricesAndKeepsThePreviousResult) {
  TTSP tsp;
  TMatrix good = {{0, 1, 2}, {1, 0, 1}, {2, 1, 0}};
  tsp.ExecuteFull(good);
  const std::vector<std::int32_t> before = tsp.SortedIndex();
  const float cost = tsp.Cost();
  TMatrix unconnected(6, std::vector<float>(6, 1));
  unconnected[2][5] = 1e38f;
  unconnected[4][1] = 1e38f;
  unconnected[3][3] = 1e38f;  // the diagonal is not a connection
  TMatrix notSquare(4, std::vector<float>(4, 1));
  notSquare[0].resize(3);
  TMatrix ragged(3, std::vector<float>(3, 1));
  ragged[2].resize(2);
  TMatrix nan(3, std::vector<float>(3, 1));
  nan[1][2] = std::numeric_limits<float>::quiet_NaN();
  struct TCase {
    TMatrix m;
    std::string message;
  };
  for (TCase& c : std::vector<TCase>{{{}, "Matrix need to be defined"},
                                     {notSquare, "Matrix need to be square"},
                                     {ragged, "Matrix need to be square"},
                                     {{{0}}, "Matrix need at least two rows"},
                                     {unconnected, "Element 2 and 5 are not connected"},
                                     {nan, "Element 1 and 2 is not a number"}}) {
    for (const bool full : {false, true}) {
      try {
        full ? tsp.ExecuteFull(c.m) : tsp.Execute(c.m);
        ADD_FAILURE() << "accepted: " << c.message;
      } catch (const Exception& e) {
        EXPECT_EQ(std::string(e.what()), c.message);
      }
      EXPECT_EQ(tsp.SortedIndex(), before);
      EXPECT_EQ(tsp.Cost(), cost);
    }
  }
  // Orders that cannot be counted are left to the heuristic.
  TMatrix large(22, std::vector<float>(22, 1));
  tsp.SetMode(tspOpen);
  EXPECT_THROW(tsp.ExecuteFull(large), EInvalidParameter);
  EXPECT_EQ(large[0][0], 1);  // refused before the matrix was prepared
}

TEST(TSP, PreparesTheCallersMatrixForTheMode) {
  const std::int32_t rows = 5;  // four stops and the dummy
  const float cap = static_cast<float>(1e38 / (10.0 * (rows - 1)));
  struct TCase {
    TTSPmode mode;
    float dummyToFirst, dummyToOther, otherToDummy, lastToDummy;
  };
  for (const TCase& c : {TCase{tspStartEnd, 0, 1e36f, 1e36f, 0}, TCase{tspOpenEnd, 0, 1e36f, 0, 0},
                         TCase{tspOpenStart, 0, 0, 1e36f, 0}, TCase{tspOpen, 0, 0, 0, 0}}) {
    TMatrix m(rows, std::vector<float>(rows, 7));
    m[1][2] = 1e38f / 3;  // connected, but above the cap
    TTSP tsp;
    tsp.SetMode(c.mode);
    tsp.SetMinCalcTime(10);
    tsp.Execute(m);
    for (std::int32_t i = 0; i < rows; ++i)
      EXPECT_EQ(m[static_cast<std::size_t>(i)][static_cast<std::size_t>(i)], std::min(1e36f, cap));
    EXPECT_EQ(m[4][0], c.dummyToFirst) << c.mode;
    EXPECT_EQ(m[4][1], c.dummyToOther) << c.mode;
    EXPECT_EQ(m[1][4], c.otherToDummy) << c.mode;
    EXPECT_EQ(m[3][4], c.lastToDummy) << c.mode;
    EXPECT_EQ(m[1][2], cap) << c.mode;
    EXPECT_EQ(m[0][1], 7) << c.mode;
  }
}

TEST(TSP, EqualToursKeepTheFirstEnumeratedAndSmallCasesTheirShape) {
  TTSP tsp;
  TMatrix flat(5, std::vector<float>(5, 3));
  tsp.ExecuteFull(flat);
  EXPECT_EQ(tsp.SortedIndex(), (std::vector<std::int32_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(tsp.Cost(), 15);
  TMatrix three = {{0, 1, 9}, {9, 0, 1}, {1, 9, 0}};
  tsp.Execute(three);
  EXPECT_EQ(tsp.SortedIndex(), (std::vector<std::int32_t>{0, 1, 2}));
  EXPECT_EQ(tsp.Cost(), 3);
}

TEST(TSP, CancelEndsTheSearchSoonWithAValidTour) {
  std::mt19937 rng(3);
  TMatrix m = RandomMatrix(rng, 200, tspRoundTrip);
  TTSP tsp;
  tsp.SetMinCalcTime(60000);
  tsp.SetTimelimit(60000);
  // Reports come at every whole percent of the minute the search may take, or every two
  // seconds: a search that ran on after the cancel at the fourth report would report again
  // and again. It stops at the next check of the flag, which may report once more when a
  // percent has passed since, and closes with its final report.
  std::int32_t reports = 0;
  tsp.OnProgress = [&](TProgress&, int, float, bool& cancel) { cancel = ++reports > 3; };
  tsp.Execute(m);
  EXPECT_TRUE(tsp.Cancelled());
  EXPECT_LE(reports - 4, 2) << "reports after the cancel";
  ExpectOrder(tsp.SortedIndex(), 200, tspRoundTrip, "cancelled");
  EXPECT_NEAR(OrderCost(m, tsp.SortedIndex(), tspRoundTrip), tsp.Cost(), 1e-3 * tsp.Cost());
}

TEST(TSP, MatrixPreProcessScalesFiniteElementsBySquareRoot) {
  TMatrix m = {{0, 4, 1e38f}, {16, 0, 1}, {0, 1e38f, 0}};
  TTSP::MatrixPreProcess(m);
  EXPECT_EQ(m, (TMatrix{{0, 0.5f, 1e38f}, {1, 0, 0.25f}, {0, 1e38f, 0}}));
  TMatrix zeros = {{0, 0}, {0, 0}};
  TTSP::MatrixPreProcess(zeros);  // nothing to scale by
  EXPECT_EQ(zeros, (TMatrix{{0, 0}, {0, 0}}));
}

// ---- kerb side

struct TCurbCase {
  TCurbMatrix mat;
  TCostArray uturn;
  TApproachArray desired;
};

TCurbCase RandomCurb(std::mt19937& rng, std::int32_t stops, TTSPmode mode) {
  const std::int32_t rows = stops + (mode == tspRoundTrip ? 0 : 1);
  TCurbCase c;
  for (int k = 0; k < 4; ++k)
    c.mat.push_back(RandomMatrix(rng, stops, mode));
  for (std::int32_t s = 0; s < rows; ++s) {
    const std::uint32_t u = rng() % 4;
    c.uturn.push_back(u == 0 ? -1.0f : static_cast<float>(rng() % 300));
    c.desired.push_back(static_cast<TApproach>(rng() % 3));
  }
  return c;
}

// Brute force over orders (with the mode's ends) and sides of the stops, on the matrices as
// given, with the dummy stop (when there is one) free of cost and side.
double CurbBruteForce(const TCurbCase& c, std::int32_t stops, TTSPmode mode) {
  std::vector<std::int32_t> order(static_cast<std::size_t>(stops));
  std::iota(order.begin(), order.end(), 0);
  const auto stopCost = [&](std::int32_t s, int a, int b) -> double {
    // A forbidden turn also forbids passing on the wrong side.
    const double raw = c.uturn[static_cast<std::size_t>(s)];
    const double u = raw < 0 ? std::numeric_limits<double>::infinity() : raw;
    if (a != b) return u;
    const TApproach d = c.desired[static_cast<std::size_t>(s)];
    return d == apIgnore || d == a + 1 ? 0.0 : 2 * u;
  };
  double best = std::numeric_limits<double>::infinity();
  do {
    if (FixedStart(mode) && order.front() != 0) continue;
    if (FixedEnd(mode) && order.back() != stops - 1) continue;
    for (std::uint32_t sides = 0; sides < (1u << (2 * stops)); ++sides) {
      const auto in = [&](std::int32_t k) { return static_cast<int>((sides >> (2 * k)) & 1u); };
      const auto out = [&](std::int32_t k) {
        return static_cast<int>((sides >> (2 * k + 1)) & 1u);
      };
      double sum = 0;
      bool allowed = true;
      for (std::int32_t k = 0; k < stops && allowed; ++k) {
        const std::int32_t s = order[static_cast<std::size_t>(k)];
        allowed = in(k) == out(k) || c.uturn[static_cast<std::size_t>(s)] >= 0;
        sum += stopCost(s, in(k), out(k));
        const bool closing = k + 1 == stops;
        if (closing && mode != tspRoundTrip) continue;  // the dummy joins the ends for free
        const std::int32_t next = closing ? 0 : k + 1;
        sum += c.mat[static_cast<std::size_t>(2 * out(k) + in(next))][static_cast<std::size_t>(s)]
                    [static_cast<std::size_t>(order[static_cast<std::size_t>(next)])];
      }
      if (allowed) best = std::min(best, sum);
    }
  } while (std::next_permutation(order.begin(), order.end()));
  return best;
}

TEST(TSPCurb, ExhaustiveEqualsBruteForceAndHeuristicIsNeverBelow) {
  std::mt19937 rng(11);
  for (const TTSPmode mode : kModes) {
    // Six stops of a round trip: 5! orders with 4^6 side choices each; the open modes enumerate
    // one position more, so five stops there.
    for (std::int32_t stops = 2; stops <= (mode == tspRoundTrip ? 6 : 5); ++stops) {
      for (std::int32_t trial = 0; trial < (stops == 6 ? 1 : 3); ++trial) {
        const TCurbCase original = RandomCurb(rng, stops, mode);
        const double want = CurbBruteForce(original, stops, mode);
        const std::string where = Where(mode, stops, trial);
        TCurbCase c = original;
        TTSPCurb full;
        full.SetMode(mode);
        full.ExecuteCurbFull(c.mat, c.uturn, c.desired);
        EXPECT_NEAR(full.Cost(), want, 1e-5 * std::max(1.0, want)) << where;
        ExpectOrder(full.SortedIndex(), stops, mode, where);
        c = original;
        TTSPCurb heuristic;
        heuristic.SetMode(mode);
        heuristic.SetMinCalcTime(20);
        heuristic.SetTimelimit(30);
        heuristic.ExecuteCurb(c.mat, c.uturn, c.desired);
        EXPECT_GE(heuristic.Cost(), want * (1 - 1e-6)) << where;
        ExpectOrder(heuristic.SortedIndex(), stops, mode, where);
        for (std::size_t k = 0; k < heuristic.SortedIndex().size(); ++k) {
          const auto s = static_cast<std::size_t>(heuristic.SortedIndex()[k]);
          const auto position = static_cast<std::int32_t>(k);
          EXPECT_EQ(heuristic.SideIn(position), heuristic.SideInArray()[k]);
          EXPECT_EQ(heuristic.SideOut(position), heuristic.SideOutArray()[k]);
          // No turning round where it is forbidden.
          if (original.uturn[s] < 0) {
            EXPECT_EQ(heuristic.SideIn(position), heuristic.SideOut(position)) << where;
          }
        }
      }
    }
  }
}

TEST(TSPCurb, WrongSideCostsTwiceTheUTurnAndChecksComeInOrder) {
  // Two stops; every link costs 1; stop 1 wants to be passed forward.
  TCurbCase c;
  c.mat.assign(4, TMatrix{{0, 1}, {1, 0}});
  c.uturn = {5, 10};
  c.desired = {apIgnore, apForward};
  // Reaching stop 1 forward is dear, in reverse cheap: the reverse pass costs 2 x 10.
  c.mat[0][0][1] = 100;  // leaving 0 forward, arriving 1 forward
  c.mat[2][0][1] = 100;  // leaving 0 in reverse, arriving 1 forward
  TTSPCurb tsp;
  TCurbCase work = c;
  tsp.ExecuteCurbFull(work.mat, work.uturn, work.desired);
  // Reverse through stop 1 (1 + 20 + 1) beats forward (100 + 1 + ...), and turning round
  // there (1 + 10 + 1 arriving reverse, leaving forward) beats both.
  EXPECT_EQ(tsp.Cost(), 12);
  EXPECT_EQ(tsp.SideIn(1), apReverse);
  EXPECT_EQ(tsp.SideOut(1), apForward);

  struct TBad {
    TCurbCase c;
    std::string message;
  };
  TCurbCase three = c;
  three.mat.pop_back();
  TCurbCase ragged = c;
  ragged.mat[1][0].push_back(1);
  TCurbCase shortTurns = c;
  shortTurns.uturn.pop_back();
  TCurbCase shortSides = c;
  shortSides.desired.pop_back();
  TCurbCase cut = c;
  for (TMatrix& m : cut.mat)
    m[1][0] = 1e38f;
  for (TBad& bad : std::vector<TBad>{
           {three, "Invalid size of matrices array, 1st dimension must be 4"},
           {ragged, "Invalid size of matrices array, 2nd and 3rd dimension must be equal"},
           {shortTurns, "The size of UTurnCosts array does not correspond to Cost matrix size"},
           {shortSides, "The size of DesiredSide array does not correspond to Cost matrix size"},
           {cut, "Element 1 and 0 are not connected"}}) {
    try {
      tsp.ExecuteCurb(bad.c.mat, bad.c.uturn, bad.c.desired);
      ADD_FAILURE() << "accepted: " << bad.message;
    } catch (const Exception& e) {
      EXPECT_EQ(std::string(e.what()), bad.message);
    }
  }
}

}  // namespace
}  // namespace kvnet
