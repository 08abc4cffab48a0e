/*
 * Finds a short visiting order over a square cost matrix whose last row and column stand for a
 * dummy stop; the run mode decides which links of that stop cost 0 and which are forbidden.
 * Execute prepares the matrix in place, builds a tour by cheapest insertion from every start stop,
 * and then lets one TTSPCalculator remove random segments and reinsert their stops while that
 * lowers the cost, reporting to the TTSP under a lock. ExecuteFull instead tries every order that
 * TPermutation yields. Both share iVArray (the best tour), FCost and fMat, and end with
 * FinalOrder, which rotates the tour so the mode's fixed end falls into place.
 */
#include "optimize/kvnet_tsp.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "foundation/kvnet_exceptions.h"
#include "foundation/kvnet_format.h"
#include "optimize/kvnet_costmatrix.h"

namespace kvnet {

namespace {

// The cost the preparation gives to what may not be taken (the diagonal, the dummy stop's
// forbidden links); far above any real cost, far below InfiniteCost.
constexpr float kForbidden = InfiniteCost / 100;
// Moves of one worker call before it reports, and the move count after which a search that
// found nothing better than its construction gives up.
constexpr auto kWorkerSlice = std::chrono::milliseconds(250);
// Both counts act only while no report has improved on the construction: the first limits one
// worker slice, the second the moves summed over all reports.
constexpr std::int32_t kMovesWithoutLuck = 500;
constexpr std::int32_t kIterationsWithoutLuck = 1000;
// Orders of the exhaustive search between two progress reports.
constexpr std::int64_t kOrdersPerReport = 1024;

}  // namespace

// ---- TPermutation

TPermutation::TPermutation(std::int32_t aN, bool start, bool stop, bool extra)
    : N(aN),
      N1(aN - (start ? 1 : 0) - (stop ? 1 : 0)),
      FnumLeft(1),
      Ftotal(1),
      Base(start ? 1 : 0),
      Fextra(extra),
      Findices(static_cast<std::size_t>(aN + (extra ? 1 : 0)), 0) {
  // N1 counts the free positions; for example, N=5 with start and stop fixed gives N1=3 and
  // Total=3!=6.
  if (aN < 1 || N1 < 0) throw EInvalidParameter("A permutation needs at least one free position");
  if (N1 > MaxFreePositions) {
    throw EInvalidParameter(
        Format("Too many positions to enumerate: %d (at most %d)", N1, MaxFreePositions));
  }
  // The fixed ends are written once, because Next rewrites only positions Base to Base+N1-1.
  if (start) Findices[0] = 0;
  if (stop) Findices[static_cast<std::size_t>(aN - 1)] = aN - 1;
  // Digits are read at indexes 2..N1, so the array needs N1+1 entries; max keeps it valid when N1
  // is 0.
  FDigits.assign(static_cast<std::size_t>(std::max(N1, 1)) + 1, 0);
  for (std::int32_t i = 2; i <= N1; ++i)
    Ftotal *= i;
  // NumLeft equal to Total marks the first call, which keeps every digit at 0 and yields the
  // identity order.
  FnumLeft = Ftotal;
}

void TPermutation::Next() {
  // Order k = Total - NumLeft swaps position i-1 with the one d_i places before it, where d_i
  // = (k div (i-1)!) mod i is digit i of k in the factorial number system. The digits are
  // counted up with k instead of divided out of it.
  if (FnumLeft != Ftotal) {
    // Trace with N1=3: k=0 gives [0,1,2]; k=1 sets digit 2 to 1 and swaps positions 0 and 1,
    // giving [1,0,2]; k=2 wraps digit 2 to 0, sets digit 3 to 1 and swaps positions 1 and 2,
    // giving [0,2,1].
    for (std::int32_t i = 2; i <= N1; ++i) {
      std::int32_t& digit = FDigits[static_cast<std::size_t>(i)];
      if (++digit < i) break;
      digit = 0;
    }
  }
  // Each order is rebuilt from the identity, so it depends only on the digits and not on the order
  // before it.
  for (std::int32_t s = 0; s < N1; ++s)
    Findices[static_cast<std::size_t>(Base + s)] = Base + s;
  for (std::int32_t i = 2; i <= N1; ++i) {
    const std::int32_t d = FDigits[static_cast<std::size_t>(i)];
    std::swap(Findices[static_cast<std::size_t>(Base + i - 1 - d)],
              Findices[static_cast<std::size_t>(Base + i - 1)]);
  }
  // With extra, position N repeats the first index so the sequence closes the tour.
  if (Fextra) Findices[static_cast<std::size_t>(N)] = Findices[0];
  --FnumLeft;
}

// ---- TTSP: the run

TTSP::TTSP() {
  SetTimelimit(10000);
}

TTSP::~TTSP() = default;

void TTSP::PrepareMatrix(TMatrix& mat) const {
  // n indexes the dummy stop, the matrix's last row and column.
  const std::size_t n = mat.size() - 1;
  for (std::size_t i = 0; i <= n; ++i)
    mat[i][i] = kForbidden;
  // Only customer 0 can follow the dummy stop, so the tour starts at 0; the open-start modes
  // instead let any customer follow it for free.
  if (FMode == tspStartEnd || FMode == tspOpenEnd) {
    mat[n][0] = 0;
    for (std::size_t i = 1; i < n; ++i)
      mat[n][i] = kForbidden;
  }
  if (FMode == tspOpenStart || FMode == tspOpen) {
    for (std::size_t i = 0; i < n; ++i)
      mat[n][i] = 0;
  }
  // Only stop n-1 may enter the dummy stop, which fixes the last stop; the open-end modes let any
  // stop end the tour.
  if (FMode == tspStartEnd || FMode == tspOpenStart) {
    for (std::size_t i = 0; i + 1 < n; ++i)
      mat[i][n] = kForbidden;
    mat[n - 1][n] = 0;
  }
  if (FMode == tspOpenEnd || FMode == tspOpen) {
    for (std::size_t i = 0; i < n; ++i)
      mat[i][n] = 0;
  }
  // No tour over all rows can sum to InfiniteCost.
  const auto cap = static_cast<float>(static_cast<double>(InfiniteCost) / (10.0 * n));
  for (auto& row : mat) {
    for (float& value : row)
      value = std::min(value, cap);
  }
}

void TTSP::InitRun(TMatrix& mat) {
  fMat = &mat;
  const auto n = static_cast<std::int32_t>(mat.size()) - 1;
  // For n=50 this gives 2000, capped to 1000; for n=500 it gives 200 moves per inner loop.
  cInnerLoop = std::min(100000 / n, 1000);
  dim = n + 1;
  // The one slot beyond the tour is used by CheapestInsertion as the closing sentinel.
  iVArray.assign(static_cast<std::size_t>(dim) + 1, 0);
  fStopNow = false;
  FCost = InfiniteCost;
  fIterations = 0;
  found_improvement = false;
  ResetCancelled();
  SetTimelimit(Timelimit());  // the limit counts from here
}

void TTSP::RotateLeft(std::vector<std::int32_t>& v, std::int32_t count) {
  // The first element moves to position count-1 and the others shift left by one; entries from
  // count on are left untouched.
  std::rotate(v.begin(), v.begin() + 1, v.begin() + count);
}

void TTSP::FinalOrder() {
  // The open-start modes put the dummy stop last. Otherwise customer 0 goes first, and where a
  // dummy exists it precedes 0 in the cycle, so it lands last and count drops it.
  const bool dummyLast = FMode == tspOpenStart || FMode == tspOpen;
  for (std::int32_t turns = 0;; ++turns) {
    if (dummyLast ? iVArray[static_cast<std::size_t>(dim - 1)] == dim - 1 : iVArray[0] == 0) break;
    // After dim turns every rotation has been tried without the wanted stop reaching its place.
    if (turns == dim) throw Exception("Assertion failure in kvnet_tsp: the tour lost its end");
    RotateLeft(iVArray, dim);
  }
  const std::int32_t count = FMode == tspRoundTrip ? dim : dim - 1;
  FSortedIndex.assign(iVArray.begin(), iVArray.begin() + count);
}

void TTSP::EndRun() {
  iVArray.clear();
  iVArray.shrink_to_fit();
  fMat = nullptr;
  ProgressExecuteZero(FCost);
}

void TTSP::Execute(TMatrix& mat) {
  CheckSquareMatrix(&mat, 2, false);
  // The caller's matrix is changed in place and stays changed after the run.
  PrepareMatrix(mat);
  InitRun(mat);
  try {
    FCost = BuildTour();
    ImproveTour();
    FinalOrder();
  } catch (...) {
    iVArray.clear();
    fMat = nullptr;
    throw;
  }
  EndRun();
}

void TTSP::ExecuteFull(TMatrix& mat) {
  CheckSquareMatrix(&mat, 2, false);
  // Refused before anything changes when the orders cannot be counted.
  const TPermutation probe(static_cast<std::int32_t>(mat.size()),
                           FMode == tspRoundTrip || FMode == tspStartEnd || FMode == tspOpenEnd,
                           FMode == tspStartEnd || FMode == tspOpenStart, false);
  PrepareMatrix(mat);
  InitRun(mat);
  try {
    Enumerate();
    FinalOrder();
  } catch (...) {
    iVArray.clear();
    fMat = nullptr;
    throw;
  }
  EndRun();
}

void TTSP::MatrixPreProcess(TMatrix& mat) {
  // Finite elements become sqrt(value/largest); for example, with a largest value of 400, an
  // element of 100 becomes 0.5. Elements equal to InfiniteCost are kept.
  const std::size_t m = mat.empty() ? 0 : mat[0].size();
  if (mat.size() < m) throw EInvalidParameter("Matrix need to be square");
  float largest = 0;
  for (std::size_t i = 0; i < m; ++i) {
    if (mat[i].size() < m) throw EInvalidParameter("Matrix need to be square");
    for (std::size_t j = 0; j < m; ++j) {
      if (mat[i][j] != InfiniteCost) largest = std::max(largest, mat[i][j]);
    }
  }
  // Nothing to scale by: every finite element is 0 (or none is positive).
  if (!(largest > 0)) return;
  for (std::size_t i = 0; i < m; ++i) {
    for (std::size_t j = 0; j < m; ++j) {
      float& value = mat[i][j];
      if (value != InfiniteCost) value = static_cast<float>(std::sqrt(value / largest));
    }
  }
}

// ---- costs and insertion

float TTSP::TourCost(const std::vector<std::int32_t>& v) const {
  const TMatrix& m = *fMat;
  double sum = 0;
  // Sums dim links in double, the closing link from the last stop back to the first included.
  for (std::int32_t k = 0; k + 1 < dim; ++k)
    sum += m[static_cast<std::size_t>(v[static_cast<std::size_t>(k)])]
            [static_cast<std::size_t>(v[static_cast<std::size_t>(k + 1)])];
  sum += m[static_cast<std::size_t>(v[static_cast<std::size_t>(dim - 1)])]
          [static_cast<std::size_t>(v[0])];
  return static_cast<float>(sum);
}

void TTSP::CheapestInsertion(std::vector<std::int32_t>& v, std::int32_t t, std::int32_t a) const {
  const TMatrix& m = *fMat;
  // The sentinel at v[a] lets q=a test the link from the last placed stop back to the first.
  // v[0..a-1] must hold the partial tour.
  v[static_cast<std::size_t>(a)] = v[0];
  const TMatrix& toT = m;
  const std::vector<float>& fromT = m[static_cast<std::size_t>(t)];
  double best = InfiniteCost;
  std::int32_t pos = 1;
  for (std::int32_t q = 1; q <= a; ++q) {
    const auto prev = static_cast<std::size_t>(v[static_cast<std::size_t>(q - 1)]);
    const auto next = static_cast<std::size_t>(v[static_cast<std::size_t>(q)]);
    // The added cost is prev→t plus t→next minus prev→next; for example 3+4−5=2. The strict
    // comparison keeps the first of equal positions.
    const double delta =
        static_cast<double>(toT[prev][static_cast<std::size_t>(t)]) + fromT[next] - toT[prev][next];
    if (delta < best) {
      best = delta;
      pos = q;
    }
  }
  // Shifts v[pos..a-1] one place right over the sentinel to free v[pos].
  std::copy_backward(v.begin() + pos, v.begin() + a, v.begin() + a + 1);
  v[static_cast<std::size_t>(pos)] = t;
}

// ---- construction

float TTSP::BuildTour() {
  std::vector<std::int32_t>& v = iVArray;
  // The first candidate inserts stops 2..dim-1 in index order; then each start s is tried, with
  // the other stops inserted in ascending order.
  v[0] = 0;
  v[1] = 1;
  for (std::int32_t a = 2; a < dim; ++a)
    CheapestInsertion(v, a, a);
  float best = TourCost(v);
  std::vector<std::int32_t> tour(static_cast<std::size_t>(dim) + 1);
  std::vector<char> placed(static_cast<std::size_t>(dim));
  for (std::int32_t s = 0; s < dim; ++s) {
    std::fill(placed.begin(), placed.end(), 0);
    tour[0] = s;
    placed[static_cast<std::size_t>(s)] = 1;
    std::int32_t next = 0;
    for (std::int32_t count = 1; count < dim; ++count) {
      while (placed[static_cast<std::size_t>(next)] != 0)
        ++next;
      CheapestInsertion(tour, next, count);
      placed[static_cast<std::size_t>(next)] = 1;
    }
    const float cost = TourCost(tour);
    if (cost < best) {
      best = cost;
      // Only the dim tour entries are copied; v[dim] stays scratch.
      std::copy(tour.begin(), tour.begin() + dim, v.begin());
    }
    // Large sets take a while to build: a cancel ends the construction with what it has.
    ProgressExecute(0, best);
    if (Cancelled()) break;
  }
  return best;
}

// ---- improvement

double TTSP::Elapsed() const {
  return std::chrono::duration<double, std::milli>(TClock::now() - tmStart1).count();
}

void TTSP::InitTimes() {
  tmStart1 = TClock::now();
  // tmStart2 is the earliest end for the early-stop rules and tmStop2 the hard limit. tmStop1
  // equal to tmStop2 marks that no improvement has come yet.
  tmStart2 = tmStart1 + std::chrono::milliseconds(FMinCalcTime);
  // Timelimit 0 sets no limit.
  tmStop2 = Timelimit() == 0 ? tmStart1 + std::chrono::hours(24 * 365)
                             : tmStart1 + std::chrono::milliseconds(Timelimit());
  tmStop1 = tmStop2;
  found_improvement = false;
  SetProgressMaxValue(std::chrono::duration<double, std::milli>(tmStop2 - tmStart1).count());
}

bool TTSP::ImprovementDone() {
  const TClock::time_point now = TClock::now();
  ProgressExecute(Elapsed(), FCost);
  // The time limit ends the search even before MinCalcTime.
  if (now > tmStop2) return true;
  if (now > tmStart2) {
    if (tmStop1 == tmStop2) return true;  // nothing better than the construction
    if (now > std::min(tmStop1, tmStop2)) return true;
  }
  return Cancelled() || fStopNow;
}

void TTSP::ExtendStopTime() {
  const TClock::time_point now = TClock::now();
  const double factor = 1.0 + FPercentWithoutImproveStop / 100.0;
  // For example, with 50 percent and an improvement 2000 ms after the start, the search may stop
  // at 3000 ms.
  tmStop1 = tmStart1 + std::chrono::duration_cast<TClock::duration>((now - tmStart1) * factor);
  // The progress end is clamped between the minimum time and the hard limit.
  const TClock::time_point end = std::max(std::min(tmStop2, tmStop1), tmStart2);
  SetProgressMaxValue(std::chrono::duration<double, std::milli>(end - tmStart1).count());
  found_improvement = true;
}

void TTSP::ReportTour(const std::vector<std::int32_t>& tour, std::int32_t moves, float cost) {
  // The lock guards iVArray, FCost and the move count against concurrent reports.
  const std::lock_guard<std::mutex> guard(fCS);
  if (cost < FCost) {
    std::copy(tour.begin(), tour.begin() + dim + 1, iVArray.begin());
    FCost = cost;
    ExtendStopTime();
  }
  CountMoves(moves);
}

void TTSP::CountMoves(std::int32_t moves) {
  fIterations += moves;
  // fStopNow is read by ImprovementDone and Enumerate.
  if (!found_improvement && fIterations > kIterationsWithoutLuck) fStopNow = true;
}

bool TTSP::SliceDone(TClock::time_point start, std::int32_t moves) {
  // A slice ends after 250 ms, after 500 moves without luck, on a cancel, or past the hard limit.
  if (TClock::now() - start > kWorkerSlice) return true;
  if (!found_improvement && moves > kMovesWithoutLuck) return true;
  ProgressExecute(Elapsed(), FCost);
  return Cancelled() || TClock::now() > tmStop2;
}

void TTSP::ImproveTour() {
  InitTimes();
  // The worker runs on the calling thread; Start already runs and reports one slice.
  TTSPCalculator worker(*this, FRandSeed);
  worker.Start(FCost, iVArray);
  while (!ImprovementDone())
    worker.DoOneCalc();
}

// ---- exhaustive search

void TTSP::Enumerate() {
  TPermutation P(dim, FMode == tspRoundTrip || FMode == tspStartEnd || FMode == tspOpenEnd,
                 FMode == tspStartEnd || FMode == tspOpenStart, false);
  SetProgressMaxValue(static_cast<double>(P.Total()));
  std::int64_t sinceReport = 0;
  while (P.HasMore()) {
    P.Next();
    const float cost = TourCost(P.indices());
    // FCost starts at InfiniteCost from InitRun; the strict comparison keeps the first of equally
    // cheap orders.
    if (cost < FCost) {
      std::copy(P.indices().begin(), P.indices().end(), iVArray.begin());
      FCost = cost;
    }
    // Reports every kOrdersPerReport orders and once more at the last order.
    if (++sinceReport == kOrdersPerReport || !P.HasMore()) {
      sinceReport = 0;
      ProgressExecute(static_cast<double>(P.Total() - P.NumLeft()), FCost);
      if (Cancelled() || fStopNow || TimeHasPassed()) break;
    }
  }
}

// ---- TTSPCalculator

TTSPCalculator::TTSPCalculator(TTSP& aParent, std::int64_t Seed) : fParent(aParent) {
  fRand.SetSeed(Seed);
  // Each buffer has one extra slot for the insertion sentinel.
  const auto size = static_cast<std::size_t>(fParent.dim) + 1;
  U1.assign(size, 0);
  U2.assign(size, 0);
  Vec.assign(size, 0);
}

void TTSPCalculator::Start(float CurrentCost, const std::vector<std::int32_t>& aV) {
  std::copy(aV.begin(), aV.begin() + fParent.dim + 1, Vec.begin());
  fBestCost = CurrentCost;
  DoOneCalc();
}

void TTSPCalculator::DoOneCalc() {
  const auto t0 = TTSP::TClock::now();
  std::int32_t moves = 0;
  for (;;) {
    for (std::int32_t i = 0; i < fParent.cInnerLoop; ++i) {
      // Works on the copy U1 and keeps it only when it is strictly cheaper.
      U1 = Vec;
      fNewCost = RemoveAndReinsert();
      if (fNewCost < fBestCost) {
        Vec = U1;
        fBestCost = fNewCost;
      }
      // Rotation keeps the cost but changes which stops sit at each array position, so later
      // segments cover other stretches of the tour.
      TTSP::RotateLeft(Vec, fParent.dim);
      ++moves;
    }
    if (fParent.SliceDone(t0, moves)) break;
  }
  // Reports even when nothing improved, so the moves are still counted.
  fParent.ReportTour(Vec, moves, fBestCost);
}

float TTSPCalculator::RemoveAndReinsert() {
  const std::int32_t dim = fParent.dim;
  std::fill(U2.begin(), U2.begin() + dim, 0);
  std::int32_t a = fRand.NextInt(dim);
  std::int32_t b = fRand.NextInt(dim - 1);
  // The segment [a,b) of k stops is copied to U2, and the tail shifts left to close the gap,
  // leaving dim-k stops in U1. When a equals b, nothing moves.
  if (a > b) std::swap(a, b);
  const std::int32_t k = b - a;
  std::copy(U1.begin() + a, U1.begin() + b, U2.begin());
  std::copy(U1.begin() + b, U1.begin() + dim, U1.begin() + a);
  for (std::int32_t c = 0; c < k; ++c) {
    std::int32_t r = fRand.NextInt(k - c);
    std::int32_t p = 0;
    for (;; ++p) {
      // Entries set to -1 are already reinserted, so r counts only the stops still waiting.
      if (U2[static_cast<std::size_t>(p)] < 0) continue;
      if (r-- == 0) break;
    }
    // Inserts into the partial tour, which grows by one stop per pass.
    fParent.CheapestInsertion(U1, U2[static_cast<std::size_t>(p)], dim - k + c);
    U2[static_cast<std::size_t>(p)] = -1;
  }
  return fParent.TourCost(U1);
}

}  // namespace kvnet
