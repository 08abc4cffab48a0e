#include "optimize/kvnet_optimizer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "foundation/kvnet_exceptions.h"
#include "foundation/kvnet_format.h"
#include "optimize/kvnet_costmatrix.h"

namespace kvnet {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
// The unit roundoff of double: the relative error of one rounded operation.
constexpr double kRoundoff = std::numeric_limits<double>::epsilon() / 2;

std::size_t At(std::int32_t index) {
  return static_cast<std::size_t>(index);
}

// True when a + b < c + d for four costs. Each side is rounded once and rounding keeps order, so
// the answer can be false for a true inequality within one rounding, never true for a false one:
// an exchange or move chosen by it lowers the exact total cost.
bool CheaperPair(float a, float b, float c, float d) {
  return static_cast<double>(a) + static_cast<double>(b) <
         static_cast<double>(c) + static_cast<double>(d);
}

// The exact sum of single-precision values. Every float is an integer multiple of 2^-149 below
// 2^128, so the sum is a fixed-point integer, held in 32-bit digits with room for carries; it
// decides the cases that the rounded sums of the fast rules leave open.
class TExactSum {
 public:
  void Add(float value, std::int64_t sign = 1) {
    if (value == 0) return;
    int exponent = 0;
    const double fraction = std::frexp(static_cast<double>(value), &exponent);
    // value = mantissa x 2^(position - 149), |mantissa| < 2^24
    auto mantissa = static_cast<std::int64_t>(std::ldexp(fraction, 24));
    int position = exponent - 24 + 149;
    if (position < 0) {  // below the smallest normal float: the mantissa has trailing zeros
      mantissa /= std::int64_t{1} << -position;
      position = 0;
    }
    const std::int64_t shifted = mantissa * (std::int64_t{1} << (position % 32));
    const auto digit = At(position / 32);
    // Both parts keep the sign of the value; digits need not lie in 0 .. 2^32 - 1 until Sign.
    FDigit[digit] += sign * (shifted % (std::int64_t{1} << 32));
    FDigit[digit + 1] += sign * (shifted / (std::int64_t{1} << 32));
  }
  void Add(const TExactSum& other, std::int64_t sign) {
    for (std::size_t d = 0; d < FDigit.size(); ++d)
      FDigit[d] += sign * other.FDigit[d];
  }
  // -1, 0 or 1.
  int Sign() const {
    std::array<std::int64_t, kDigits> digit = FDigit;
    for (std::size_t d = 0; d + 1 < digit.size(); ++d) {
      const std::int64_t carry = digit[d] >> 32;  // floor division: digit[d] ends in 0 .. 2^32-1
      digit[d] -= carry * (std::int64_t{1} << 32);
      digit[d + 1] += carry;
    }
    if (digit.back() != 0) return digit.back() < 0 ? -1 : 1;
    for (std::size_t d = digit.size() - 1; d-- > 0;) {
      if (digit[d] != 0) return 1;
    }
    return 0;
  }

 private:
  // 2^-149 .. 2^128 needs 277 bits, carries of up to 2^31 values 31 more.
  static constexpr std::size_t kDigits = 11;
  std::array<std::int64_t, kDigits> FDigit{};
};

// The members of every group, in customer order, built from an assignment.
class TMembers {
 public:
  void Build(const TIntegerArray& assignment, std::int32_t groups) {
    FStart.assign(At(groups) + 1, 0);
    for (const std::int32_t g : assignment) {
      if (g >= 0) ++FStart[At(g) + 1];
    }
    for (std::int32_t g = 0; g < groups; ++g)
      FStart[At(g) + 1] += FStart[At(g)];
    FItems.resize(At(FStart[At(groups)]));
    FFill.assign(FStart.begin(), FStart.end() - 1);
    for (std::size_t k = 0; k < assignment.size(); ++k) {
      const std::int32_t g = assignment[k];
      if (g >= 0) FItems[At(FFill[At(g)]++)] = static_cast<std::int32_t>(k);
    }
  }
  const std::int32_t* begin(std::int32_t g) const { return FItems.data() + FStart[At(g)]; }
  const std::int32_t* end(std::int32_t g) const { return FItems.data() + FStart[At(g) + 1]; }

 private:
  std::vector<std::int32_t> FStart;
  std::vector<std::int32_t> FItems;
  std::vector<std::int32_t> FFill;
};

// The best of a set of scored items: the highest score, the lowest index among equal scores.
class TBestScore {
 public:
  explicit TBestScore(std::int32_t n) : FScore(At(n), -kInfinity) {
    while (FSize < At(n))
      FSize *= 2;
    FTree.assign(2 * FSize, -1);
  }
  void Set(std::int32_t item, double score) {
    FScore[At(item)] = score;
    Update(item, item);
  }
  void Remove(std::int32_t item) { Update(item, -1); }
  // The best item below end; -1 when there is none.
  std::int32_t Best(std::int32_t end) const {
    std::int32_t best = -1;
    std::size_t l = FSize;
    std::size_t r = FSize + At(end);
    while (l < r) {
      if ((l & 1U) != 0) best = Better(best, FTree[l++]);
      if ((r & 1U) != 0) best = Better(best, FTree[--r]);
      l >>= 1U;
      r >>= 1U;
    }
    return best;
  }

 private:
  std::int32_t Better(std::int32_t a, std::int32_t b) const {
    if (a < 0) return b;
    if (b < 0) return a;
    const double sa = FScore[At(a)];
    const double sb = FScore[At(b)];
    return sa > sb || (sa == sb && a < b) ? a : b;
  }
  void Update(std::int32_t item, std::int32_t value) {
    std::size_t k = FSize + At(item);
    FTree[k] = value;
    for (k >>= 1U; k >= 1; k >>= 1U)
      FTree[k] = Better(FTree[2 * k], FTree[2 * k + 1]);
  }

  std::size_t FSize = 1;
  std::vector<double> FScore;
  std::vector<std::int32_t> FTree;  // the best item of each subtree, -1 for none
};

}  // namespace

bool TSolutions::Contains(const TIntegerList& centers) const {
  for (const TIntegerList& known : *this) {
    if (known.EqualLists(centers)) return true;
  }
  return false;
}

// ---- checks and shared steps

void TOptimizer::CheckDemands(std::size_t n, bool finite) const {
  if (FDemand == nullptr) return;
  if (FDemand->size() != n) throw Exception("Matrix dimension is wrong");
  for (const float d : *FDemand) {
    if (!(d >= 0)) throw Exception("Demands need to be >= 0");
  }
  for (std::size_t k = 0; k < n && finite; ++k) {
    if (std::isinf((*FDemand)[k])) {
      throw EInvalidParameter(Format("Demand of customer %d is infinite", static_cast<int>(k)));
    }
  }
}

std::int32_t TOptimizer::CheckClustering() const {
  CheckSquareMatrix(FMatrix, 1, true);
  CheckDemands(FMatrix->size(), true);
  if (FMatrix->size() > static_cast<std::size_t>(INT32_MAX)) {
    throw EInvalidParameter("Matrix has more than 2^31 - 1 rows");
  }
  return static_cast<std::int32_t>(FMatrix->size());
}

void TOptimizer::SumLoads(std::int32_t groups) {
  std::vector<double> sum(At(groups), 0.0);
  for (std::size_t k = 0; k < FAssignment.size(); ++k) {
    const std::int32_t g = FAssignment[k];
    if (g >= 0) sum[At(g)] += DemandOf(static_cast<std::int32_t>(k));
  }
  FLoad.resize(At(groups));
  for (std::size_t g = 0; g < sum.size(); ++g)
    FLoad[g] = static_cast<float>(sum[g]);
}

// ---- Cluster1

std::int32_t TOptimizer::Cluster1(float sCapacity) {
  const std::int32_t n = CheckClustering();
  if (std::isnan(sCapacity)) throw EInvalidParameter("Capacity is not a number");
  for (std::int32_t k = 0; k < n; ++k) {
    if (DemandOf(k) > sCapacity) throw Exception("Demands need to be < Capacity");
  }
  const TMatrix& m = *FMatrix;
  FAssignment.assign(At(n), -1);
  FUnassigned = 0;
  // remote[i]: the summed cost from i to the customers still unassigned (i included while it is),
  // kept by subtraction; its rounding error stays below slack[i]. Seeds whose sums lie within
  // those errors of each other are compared by their exact sums.
  std::vector<double> remote(At(n), 0.0);
  std::vector<double> slack(At(n), 0.0);
  for (std::int32_t i = 0; i < n; ++i) {
    double sum = 0;
    double size = 0;
    for (const float c : m[At(i)]) {
      sum += c;
      size += std::fabs(c);
    }
    remote[At(i)] = sum;
    slack[At(i)] = (3.0 * n + 4) * kRoundoff * size * 1.01;
  }
  std::int32_t left = n;
  const auto assign = [&](std::int32_t customer, std::int32_t cluster) {
    FAssignment[At(customer)] = cluster;
    --left;
    for (std::int32_t i = 0; i < n; ++i) {
      if (FAssignment[At(i)] < 0) remote[At(i)] -= m[At(i)][At(customer)];
    }
  };
  const auto exactRemote = [&](std::int32_t i) {
    TExactSum sum;
    for (std::int32_t j = 0; j < n; ++j) {
      if (FAssignment[At(j)] < 0) sum.Add(m[At(i)][At(j)]);
    }
    return sum;
  };
  TCustomerCostList list;
  list.SetCapacity(n);
  std::int32_t r = -1;
  while (left > 0) {
    ++r;
    std::int32_t seed = -1;
    for (std::int32_t i = 0; i < n; ++i) {
      if (FAssignment[At(i)] < 0 && (seed < 0 || remote[At(i)] > remote[At(seed)])) seed = i;
    }
    bool close = false;
    for (std::int32_t i = 0; i < n && !close; ++i) {
      close = i != seed && FAssignment[At(i)] < 0 &&
              remote[At(i)] + slack[At(i)] >= remote[At(seed)] - slack[At(seed)];
    }
    if (close) {
      // The first customer with the largest exact sum.
      std::int32_t best = -1;
      TExactSum bestSum;
      for (std::int32_t i = 0; i < n; ++i) {
        if (FAssignment[At(i)] >= 0 ||
            remote[At(i)] + slack[At(i)] < remote[At(seed)] - slack[At(seed)]) {
          continue;
        }
        TExactSum sum = exactRemote(i);
        TExactSum difference = sum;
        difference.Add(bestSum, -1);
        if (best < 0 || difference.Sign() > 0) {
          best = i;
          bestSum = sum;
        }
      }
      seed = best;
    }
    assign(seed, r);
    double load = DemandOf(seed);
    list.Reset();
    for (std::int32_t i = 0; i < n; ++i) {
      if (FAssignment[At(i)] < 0) list.Add(TCustomerCost{i, m[At(seed)][At(i)]});
    }
    list.Sort();
    for (const TCustomerCost& item : list) {
      const double d = DemandOf(item.Customer);
      if (load + d > sCapacity) break;
      assign(item.Customer, r);
      load += d;
    }
  }
  const std::int32_t clusters = r + 1;
  if (FSwap) ExchangeClusters(sCapacity, clusters);
  SumLoads(clusters);
  MedianCenters(clusters);
  return clusters;
}

// Passes over every pair i < j of customers in different clusters A and B; the two change
// clusters when that lowers ClusterCost(A) + ClusterCost(B) (the cost over all ordered pairs of
// members) and keeps both loads within sCapacity. The change of the two costs comes from
// link[x][k] = sum over the members q != x of k of [x][q] + [q][x]:
//   delta = link[j][A] - link[i][A] + link[i][B] - link[j][B] - 2([i][j] + [j][i])
// (the diagonal cancels), O(1) per pair instead of O(|A|^2 + |B|^2), with an O(n) update of link
// after an exchange. Each link value carries a bound of its rounding error; when delta lies within
// the bound of zero, the exact sign of delta, summed over the members of A and B, decides. So the
// decisions are those of comparing the exact cluster costs, and every exchange lowers the exact
// total cost, which ends the passes.
void TOptimizer::ExchangeClusters(float sCapacity, std::int32_t clusters) {
  const TMatrix& m = *FMatrix;
  const auto n = static_cast<std::int32_t>(m.size());
  const auto k = At(clusters);
  // link[x][g] and the bound of its rounding error side by side: the pair test reads both.
  struct TLink {
    double value = 0;
    double error = 0;
  };
  std::vector<TLink> link(At(n) * k);
  std::vector<double> load(k, 0.0);
  for (std::int32_t i = 0; i < n; ++i)
    load[At(FAssignment[At(i)])] += DemandOf(i);
  // [x][q] + [q][x], 0 for q = x.
  const auto pairCost = [&](std::int32_t x, std::int32_t q) {
    return x == q ? 0.0 : static_cast<double>(m[At(x)][At(q)]) + m[At(q)][At(x)];
  };
  const auto refresh = [&] {
    std::fill(link.begin(), link.end(), TLink{});
    for (std::int32_t x = 0; x < n; ++x) {
      TLink* row = link.data() + At(x) * k;
      for (std::int32_t q = 0; q < n; ++q) {
        TLink& l = row[At(FAssignment[At(q)])];
        const double term = pairCost(x, q);
        l.value += term;
        l.error += kRoundoff * (std::fabs(term) + std::fabs(l.value));
      }
    }
  };
  // The exact sign of delta for the exchange of i (in a) and j (in b).
  const auto exactDelta = [&](std::int32_t i, std::int32_t j, std::int32_t a, std::int32_t b) {
    TExactSum sum;
    for (std::int32_t q = 0; q < n; ++q) {
      const std::int32_t g = FAssignment[At(q)];
      const std::int32_t to = g == a ? j : i;  // the customer that joins q's cluster
      const std::int32_t from = g == a ? i : j;
      if ((g != a && g != b) || q == from) continue;
      sum.Add(m[At(to)][At(q)]);
      sum.Add(m[At(q)][At(to)]);
      sum.Add(m[At(from)][At(q)], -1);
      sum.Add(m[At(q)][At(from)], -1);
    }
    return sum.Sign();
  };
  bool changed = true;
  while (changed) {
    changed = false;
    refresh();
    std::int32_t updates = 0;
    for (std::int32_t i = 0; i < n; ++i) {
      for (std::int32_t j = i + 1; j < n; ++j) {
        const std::int32_t a = FAssignment[At(i)];
        const std::int32_t b = FAssignment[At(j)];
        if (a == b) continue;
        const double di = DemandOf(i);
        const double dj = DemandOf(j);
        if (load[At(a)] - di + dj > sCapacity || load[At(b)] - dj + di > sCapacity) continue;
        const TLink& ia = link[At(i) * k + At(a)];
        const TLink& ib = link[At(i) * k + At(b)];
        const TLink& ja = link[At(j) * k + At(a)];
        const TLink& jb = link[At(j) * k + At(b)];
        const double pair = 2 * pairCost(i, j);
        const double delta = ja.value - ia.value + ib.value - jb.value - pair;
        // The link values' own errors and the eight roundings of this line.
        const double tolerance =
            1.01 * (ja.error + ia.error + ib.error + jb.error +
                    8 * kRoundoff *
                        (std::fabs(ja.value) + std::fabs(ia.value) + std::fabs(ib.value) +
                         std::fabs(jb.value) + std::fabs(pair)));
        if (delta > tolerance) continue;
        if (delta >= -tolerance && exactDelta(i, j, a, b) >= 0) continue;
        FAssignment[At(i)] = b;
        FAssignment[At(j)] = a;
        load[At(a)] += dj - di;
        load[At(b)] += di - dj;
        for (std::int32_t x = 0; x < n; ++x) {
          TLink& xa = link[At(x) * k + At(a)];
          TLink& xb = link[At(x) * k + At(b)];
          const double toI = pairCost(x, i);
          const double toJ = pairCost(x, j);
          const double shift = toJ - toI;
          xa.value += shift;
          xb.value -= shift;
          const double step = std::fabs(toI) + std::fabs(toJ) + std::fabs(shift);
          xa.error += kRoundoff * (step + std::fabs(xa.value));
          xb.error += kRoundoff * (step + std::fabs(xb.value));
        }
        changed = true;
        if (++updates > n) {
          refresh();
          updates = 0;
        }
      }
    }
  }
}

// Center[g] := the member with the smallest summed cost to the members of g, the first on ties.
void TOptimizer::MedianCenters(std::int32_t clusters) {
  const TMatrix& m = *FMatrix;
  TMembers members;
  members.Build(FAssignment, clusters);
  FCenter.assign(At(clusters), -1);
  for (std::int32_t g = 0; g < clusters; ++g) {
    double best = kInfinity;
    for (const std::int32_t* j = members.begin(g); j != members.end(g); ++j) {
      double sum = 0;
      for (const std::int32_t* q = members.begin(g); q != members.end(g); ++q)
        sum += m[At(*j)][At(*q)];
      if (sum < best || FCenter[At(g)] < 0) {
        best = sum;
        FCenter[At(g)] = *j;
      }
    }
  }
}

// ---- Cluster2 and Cluster3

void TOptimizer::Cluster2(std::int32_t nCluster) {
  CenterSearch(nCluster, false);
}

void TOptimizer::Cluster3(std::int32_t nCluster) {
  CenterSearch(nCluster, true);
}

void TOptimizer::CenterSearch(std::int32_t nCluster, bool minimax) {
  const std::int32_t n = CheckClustering();
  if (nCluster < 1) throw Exception("nCluster need to be >0");
  if (nCluster > n) {
    throw EInvalidParameter(
        Format("nCluster need to be at most the number of customers (%d > %d)", nCluster, n));
  }
  const TMatrix& m = *FMatrix;
  FCenter.assign(At(nCluster), 0);
  FAssignment.assign(At(n), 0);
  FUnassigned = 0;
  // Spread over the customers; a position that repeats an earlier centre (many clusters on few
  // customers) moves on to the next customer that is no centre yet, so that no cluster starts
  // empty behind a twin.
  std::vector<bool> isCenter(At(n), false);
  const std::int32_t step = n / (nCluster + 1);
  for (std::int32_t i = 0; i < nCluster; ++i) {
    auto c = static_cast<std::int32_t>(std::nearbyint((i + 0.5) * step));
    while (isCenter[At(c)])
      c = (c + 1) % n;
    isCenter[At(c)] = true;
    FCenter[At(i)] = c;
  }
  TIntegerList current;
  current.SetCapacity(nCluster);
  const auto remember = [&] {
    current.Reset();
    for (const std::int32_t c : FCenter)
      current.Add(c);
  };
  TSolutions solutions;
  remember();
  solutions.Add(current);
  TMembers members;
  for (;;) {
    if (nCluster > 1) {
      for (std::int32_t i = 0; i < n; ++i) {
        std::int32_t best = 0;
        for (std::int32_t j = 1; j < nCluster; ++j) {
          if (m[At(FCenter[At(j)])][At(i)] < m[At(FCenter[At(best)])][At(i)]) best = j;
        }
        FAssignment[At(i)] = best;
      }
    }
    members.Build(FAssignment, nCluster);
    bool changed = false;
    for (std::int32_t g = 0; g < nCluster; ++g) {
      double best = kInfinity;
      std::int32_t center = -1;
      for (const std::int32_t* i = members.begin(g); i != members.end(g); ++i) {
        const std::vector<float>& row = m[At(*i)];
        double score = minimax ? -kInfinity : 0;
        for (const std::int32_t* j = members.begin(g); j != members.end(g); ++j) {
          if (minimax) {
            score = std::max(score, static_cast<double>(row[At(*j)]));
          } else {
            score += static_cast<double>(row[At(*j)]) * DemandOf(*j);
          }
        }
        if (score < best || center < 0) {
          best = score;
          center = *i;
        }
      }
      if (center >= 0 && center != FCenter[At(g)]) {
        FCenter[At(g)] = center;
        changed = true;
      }
    }
    if (!changed || nCluster == 1) break;
    remember();
    if (solutions.Contains(current)) break;
    solutions.Add(current);
  }
  SumLoads(nCluster);
}

// ---- District

float TOptimizer::District(std::int32_t heuristic) {
  if (heuristic < 1 || heuristic > 3) {
    throw EInvalidParameter(Format("Heuristic need to be 1, 2 or 3 (not %d)", heuristic));
  }
  if (FCapacity == nullptr || FCapacity->empty()) throw Exception("Capacity need to be defined");
  if (FMatrix == nullptr || FMatrix->empty()) throw Exception("Matrix need to be defined");
  const TMatrix& mat = *FMatrix;
  const TCostArray& cap = *FCapacity;
  if (mat.size() != cap.size()) throw Exception("Matrix dimension is wrong");
  const std::size_t m = mat[0].size();
  for (const auto& row : mat) {
    if (row.size() != m) throw Exception("Matrix dimension is wrong");
  }
  if (m > static_cast<std::size_t>(INT32_MAX)) {
    throw EInvalidParameter("Matrix has more than 2^31 - 1 columns");
  }
  // An infinite demand fails the total or the fit below.
  CheckDemands(m, false);
  for (const float c : cap) {
    if (!(c >= 0)) throw Exception("Capacities need to be >= 0");
  }
  double totalDemand = 0;
  for (std::size_t k = 0; k < m; ++k)
    totalDemand += DemandOf(static_cast<std::int32_t>(k));
  double totalCapacity = 0;
  float maxCap = 0;
  for (const float c : cap) {
    totalCapacity += c;
    maxCap = std::max(maxCap, c);
  }
  if (totalDemand > totalCapacity) {
    throw Exception("Total demand need to be less than total capacity");
  }
  for (std::size_t k = 0; k < m; ++k) {
    if (!(DemandOf(static_cast<std::int32_t>(k)) < maxCap)) {
      throw Exception(
          Format("Demand for customer %d do not fit with any capacities", static_cast<int>(k)));
    }
  }
  for (std::size_t c = 0; c < mat.size(); ++c) {
    for (std::size_t k = 0; k < m; ++k) {
      if (!std::isfinite(mat[c][k])) {
        throw EInvalidParameter(Format("Element %d and %d is not a finite number",
                                       static_cast<int>(c), static_cast<int>(k)));
      }
    }
  }
  const auto centers = static_cast<std::int32_t>(cap.size());
  FLoad.assign(cap.size(), 0);
  FAssignment.assign(m, -1);
  FCenter.clear();
  switch (heuristic) {
    case 1:
      DistrictCheapest();
      break;
    case 2:
      DistrictRegret();
      break;
    default:
      DistrictUnits();
      break;
  }
  SumLoads(centers);
  FUnassigned = 0;
  double total = 0;
  for (std::size_t k = 0; k < m; ++k) {
    const std::int32_t c = FAssignment[k];
    if (c < 0) {
      ++FUnassigned;
    } else {
      total += mat[At(c)][k];
    }
  }
  return static_cast<float>(total);
}

// Every customer to its cheapest centre; customers of centres over capacity move, in customer
// order, to the centre with room that costs least extra; then the best exchange of a customer
// off its first choice with a customer of another centre, while one gains.
void TOptimizer::DistrictCheapest() {
  const TMatrix& mat = *FMatrix;
  const TCostArray& cap = *FCapacity;
  const auto p = static_cast<std::int32_t>(cap.size());
  const auto n = static_cast<std::int32_t>(FAssignment.size());
  std::vector<double> load(At(p), 0.0);
  std::vector<std::int32_t> first(At(n), 0);
  for (std::int32_t k = 0; k < n; ++k) {
    std::int32_t best = 0;
    for (std::int32_t c = 1; c < p; ++c) {
      if (mat[At(c)][At(k)] < mat[At(best)][At(k)]) best = c;
    }
    first[At(k)] = best;
    FAssignment[At(k)] = best;
    load[At(best)] += DemandOf(k);
  }
  bool over = false;
  for (std::int32_t c = 0; c < p; ++c)
    over = over || load[At(c)] > cap[At(c)];
  if (!over) return;
  for (std::int32_t k = 0; k < n; ++k) {
    const std::int32_t c = FAssignment[At(k)];
    if (!(cap[At(c)] < load[At(c)])) continue;
    const double d = DemandOf(k);
    std::int32_t target = -1;
    double bestDiff = kInfinity;
    for (std::int32_t l = 0; l < p; ++l) {
      if (l == c || !(cap[At(l)] >= load[At(l)] + d)) continue;
      const double diff = static_cast<double>(mat[At(l)][At(k)]) - mat[At(c)][At(k)];
      if (target < 0 || diff < bestDiff) {
        target = l;
        bestDiff = diff;
      }
    }
    if (target < 0) continue;
    FAssignment[At(k)] = target;
    load[At(c)] -= d;
    load[At(target)] += d;
  }
  for (;;) {
    std::int32_t bestL = -1;
    std::int32_t bestM = -1;
    double bestGain = -kInfinity;
    for (std::int32_t l = 0; l < n; ++l) {
      const std::int32_t a = FAssignment[At(l)];
      if (a == first[At(l)]) continue;
      const double dl = DemandOf(l);
      for (std::int32_t q = 0; q < n; ++q) {
        const std::int32_t b = FAssignment[At(q)];
        if (b == a) continue;
        const double dq = DemandOf(q);
        if (!(cap[At(a)] >= load[At(a)] + dq - dl) || !(cap[At(b)] >= load[At(b)] + dl - dq)) {
          continue;
        }
        const double before = static_cast<double>(mat[At(a)][At(l)]) + mat[At(b)][At(q)];
        const double after = static_cast<double>(mat[At(a)][At(q)]) + mat[At(b)][At(l)];
        const double gain = before - after;
        if (gain > bestGain) {
          bestGain = gain;
          bestL = l;
          bestM = q;
        }
      }
    }
    // gain > 0 exactly when the rounded before exceeds the rounded after (see CheaperPair).
    if (bestL < 0 || !(bestGain > 0)) return;
    const std::int32_t a = FAssignment[At(bestL)];
    const std::int32_t b = FAssignment[At(bestM)];
    FAssignment[At(bestL)] = b;
    FAssignment[At(bestM)] = a;
    const double shift = DemandOf(bestM) - DemandOf(bestL);
    load[At(a)] += shift;
    load[At(b)] -= shift;
  }
}

// Regret insertion: in each round the customer with the highest score (its demand against the
// largest capacity plus the normalised gap between its two cheapest candidate centres) goes to
// its cheapest candidate, a candidate keeping room for the largest demand. Scores are kept per
// customer and recomputed only when a centre leaves a customer's candidates (loads only grow),
// so a round costs a lookup in a tree of scores instead of a scan of every customer's centres.
// Then exchanges, moves and insertions while any of them changes something.
void TOptimizer::DistrictRegret() {
  const TMatrix& mat = *FMatrix;
  const TCostArray& cap = *FCapacity;
  const auto p = static_cast<std::int32_t>(cap.size());
  const auto n = static_cast<std::int32_t>(FAssignment.size());
  std::vector<double> load(At(p), 0.0);
  double maxDem = 0;
  for (std::int32_t k = 0; k < n; ++k)
    maxDem = std::max(maxDem, DemandOf(k));
  float maxCap = 0;
  for (const float c : cap)
    maxCap = std::max(maxCap, c);
  float maxCost = -std::numeric_limits<float>::infinity();
  for (const auto& row : mat) {
    for (const float c : row)
      maxCost = std::max(maxCost, c);
  }
  // A centre is a candidate for e while load + d_e <= reserve.
  std::vector<double> reserve(At(p));
  for (std::int32_t c = 0; c < p; ++c)
    reserve[At(c)] = static_cast<double>(cap[At(c)]) - maxDem;
  const auto candidate = [&](std::int32_t c, double l, double d) {
    return l + d <= reserve[At(c)];
  };

  TCenterCostList list;
  list.SetCapacity(p);
  std::vector<std::int32_t> cheapest(At(n), -1);
  TBestScore scores(n);
  // Scores customer e; false when it has no candidate.
  const auto evaluate = [&](std::int32_t e) {
    const double d = DemandOf(e);
    list.Reset();
    for (std::int32_t c = 0; c < p; ++c) {
      if (candidate(c, load[At(c)], d)) list.Add(TCenterCost{c, mat[At(c)][At(e)]});
    }
    if (list.IsEmpty()) {
      scores.Remove(e);
      return false;
    }
    list.Sort();
    double regret = 1;
    if (list.Count() >= 2) {
      const double gap = static_cast<double>(list[1].cost) - list[0].cost;
      regret = maxCost != 0 ? gap / maxCost : 0;
    }
    cheapest[At(e)] = list[0].Center;
    scores.Set(e, (maxCap > 0 ? d * 2 / maxCap : 0) + regret);
    return true;
  };
  // A round scans the unassigned customers in order and stops at the first without candidates;
  // candidates only shrink, so that customer stays the end of every later round.
  std::int32_t end = n;
  for (std::int32_t e = 0; e < n; ++e) {
    if (!evaluate(e)) {
      end = e;
      break;
    }
  }
  // The customers by demand: those that lose a centre when its load grows form a range of it.
  std::vector<std::int32_t> byDemand(At(n));
  for (std::int32_t k = 0; k < n; ++k)
    byDemand[At(k)] = k;
  std::stable_sort(byDemand.begin(), byDemand.end(),
                   [&](std::int32_t a, std::int32_t b) { return DemandOf(a) < DemandOf(b); });
  for (;;) {
    const std::int32_t e = scores.Best(end);
    if (e < 0) break;
    const std::int32_t c = cheapest[At(e)];
    const double before = load[At(c)];
    load[At(c)] += DemandOf(e);
    FAssignment[At(e)] = c;
    scores.Remove(e);
    const double after = load[At(c)];
    const auto fitsBefore =
        std::partition_point(byDemand.begin(), byDemand.end(),
                             [&](std::int32_t k) { return candidate(c, before, DemandOf(k)); });
    const auto fitsAfter = std::partition_point(byDemand.begin(), fitsBefore, [&](std::int32_t k) {
      return candidate(c, after, DemandOf(k));
    });
    for (auto it = fitsAfter; it != fitsBefore; ++it) {
      const std::int32_t k = *it;
      if (k >= end || FAssignment[At(k)] >= 0) continue;
      if (!evaluate(k)) end = k;
    }
  }

  // Local search. A customer g of centre b can gain in an exchange with customer e of centre a
  // only when [a][g] - [b][g] < [a][e] - [b][e]; lowest[a][b], the least [a][g] - [b][g] over
  // the customers of b, rules out whole centres, so that a sweep in which little changes costs
  // about n x p instead of n x n. A centre's entries are recomputed when its customers have
  // changed. The slack covers the rounding of the differences: the filter never rules out an
  // exchange that the rule itself would take.
  double maxAbs = 0;
  for (const auto& row : mat) {
    for (const float c : row)
      maxAbs = std::max(maxAbs, std::fabs(static_cast<double>(c)));
  }
  const double slack = 16 * kRoundoff * maxAbs;
  std::vector<double> lowest(At(p) * At(p));
  std::vector<char> stale(At(p), 1);
  const auto refresh = [&](std::int32_t b) {
    for (std::int32_t a = 0; a < p; ++a)
      lowest[At(a) * At(p) + At(b)] = kInfinity;
    for (std::int32_t g = 0; g < n; ++g) {
      if (FAssignment[At(g)] != b) continue;
      const double own = mat[At(b)][At(g)];
      for (std::int32_t a = 0; a < p; ++a) {
        double& low = lowest[At(a) * At(p) + At(b)];
        low = std::min(low, mat[At(a)][At(g)] - own);
      }
    }
    stale[At(b)] = 0;
  };
  std::vector<float> column(At(p));
  bool changed = true;
  while (changed) {
    changed = false;
    for (std::int32_t e = 0; e < n; ++e) {
      const std::int32_t a = FAssignment[At(e)];
      if (a < 0) continue;
      const double de = DemandOf(e);
      const float own = mat[At(a)][At(e)];
      // column[b] = [b][e] for the centres that may hold a partner, +infinity for the others
      // (which fails every comparison below).
      bool any = false;
      for (std::int32_t b = 0; b < p; ++b) {
        column[At(b)] = std::numeric_limits<float>::infinity();
        if (b == a) continue;
        if (stale[At(b)] != 0) refresh(b);
        const double gap = static_cast<double>(own) - mat[At(b)][At(e)];
        if (lowest[At(a) * At(p) + At(b)] < gap + slack) {
          column[At(b)] = mat[At(b)][At(e)];
          any = true;
        }
      }
      if (!any) continue;
      const std::vector<float>& row = mat[At(a)];
      for (std::int32_t g = 0; g < n; ++g) {
        const std::int32_t b = FAssignment[At(g)];
        if (b < 0 || b == a) continue;
        if (!CheaperPair(row[At(g)], column[At(b)], own, mat[At(b)][At(g)])) continue;
        const double dg = DemandOf(g);
        if (load[At(a)] - de + dg > cap[At(a)] || load[At(b)] - dg + de > cap[At(b)]) continue;
        FAssignment[At(e)] = b;
        FAssignment[At(g)] = a;
        load[At(a)] += dg - de;
        load[At(b)] += de - dg;
        stale[At(a)] = 1;
        stale[At(b)] = 1;
        changed = true;
        break;
      }
    }
    for (std::int32_t f = 0; f < n; ++f) {
      const std::int32_t a = FAssignment[At(f)];
      if (a < 0) continue;
      const double d = DemandOf(f);
      for (std::int32_t c = 0; c < p; ++c) {
        if (c == a || load[At(c)] + d > cap[At(c)]) continue;
        if (!(mat[At(c)][At(f)] < mat[At(a)][At(f)])) continue;
        FAssignment[At(f)] = c;
        load[At(a)] -= d;
        load[At(c)] += d;
        stale[At(a)] = 1;
        stale[At(c)] = 1;
        changed = true;
        break;
      }
    }
    for (std::int32_t e = 0; e < n; ++e) {
      if (FAssignment[At(e)] >= 0) continue;
      const double d = DemandOf(e);
      for (std::int32_t c = 0; c < p; ++c) {
        if (load[At(c)] + d > cap[At(c)]) continue;
        FAssignment[At(e)] = c;
        load[At(c)] += d;
        stale[At(c)] = 1;
        changed = true;
        break;
      }
    }
  }
}

// The customer that the centres with room for it serve at the highest summed cost goes first, to
// its cheapest centre with room; a round ends when a centre loses room for a waiting customer.
// A centre has room for a customer while its load plus the customer's demand stays within its
// capacity (with demands of 1 and whole capacities: while the load is below the capacity).
// Customers for whom no centre has room stay unassigned. Then passes of exchanges between
// customers of different centres: one pass, or with Swap until a pass exchanges nothing.
void TOptimizer::DistrictUnits() {
  const TMatrix& mat = *FMatrix;
  const TCostArray& cap = *FCapacity;
  const auto p = static_cast<std::int32_t>(cap.size());
  const auto n = static_cast<std::int32_t>(FAssignment.size());
  std::vector<double> load(At(p), 0.0);
  const auto room = [&](std::int32_t c, double l, double d) { return l + d <= cap[At(c)]; };
  TCustomerCostList list;
  list.SetCapacity(n);
  for (;;) {
    list.Reset();
    for (std::int32_t r = 0; r < n; ++r) {
      if (FAssignment[At(r)] >= 0) continue;
      const double d = DemandOf(r);
      double key = 0;
      bool any = false;
      for (std::int32_t c = 0; c < p; ++c) {
        if (!room(c, load[At(c)], d)) continue;
        key += mat[At(c)][At(r)];
        any = true;
      }
      if (any) list.Add(TCustomerCost{r, static_cast<float>(key)});
    }
    if (list.IsEmpty()) break;
    list.Sort();
    for (std::int32_t idx = list.Count() - 1; idx >= 0; --idx) {
      const std::int32_t r = list[idx].Customer;
      const double d = DemandOf(r);
      std::int32_t best = -1;
      for (std::int32_t c = 0; c < p; ++c) {
        if (room(c, load[At(c)], d) && (best < 0 || mat[At(c)][At(r)] < mat[At(best)][At(r)])) {
          best = c;
        }
      }
      // Rooms change only at the end of a round, so every listed customer still has one.
      if (best < 0) break;
      const double before = load[At(best)];
      load[At(best)] += d;
      FAssignment[At(r)] = best;
      bool lost = false;
      for (std::int32_t k = 0; k < n && !lost; ++k) {
        if (FAssignment[At(k)] >= 0) continue;
        const double dk = DemandOf(k);
        lost = room(best, before, dk) && !room(best, load[At(best)], dk);
      }
      if (lost) break;
    }
  }
  bool exchanged = false;
  for (bool firstPass = true; firstPass || (FSwap && exchanged); firstPass = false) {
    exchanged = false;
    for (std::int32_t j = 0; j < n; ++j) {
      for (std::int32_t i = j + 1; i < n; ++i) {
        const std::int32_t a = FAssignment[At(j)];
        const std::int32_t b = FAssignment[At(i)];
        if (a < 0 || b < 0 || a == b) continue;
        if (!CheaperPair(mat[At(a)][At(i)], mat[At(b)][At(j)], mat[At(a)][At(j)],
                         mat[At(b)][At(i)])) {
          continue;
        }
        const double dj = DemandOf(j);
        const double di = DemandOf(i);
        if (!room(a, load[At(a)] - dj, di) || !room(b, load[At(b)] - di, dj)) continue;
        FAssignment[At(j)] = b;
        FAssignment[At(i)] = a;
        load[At(a)] += di - dj;
        load[At(b)] += dj - di;
        exchanged = true;
      }
    }
  }
}

}  // namespace kvnet
