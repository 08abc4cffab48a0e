// The travelling salesman on stops at the kerb: order and sides together.
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include "foundation/kvnet_exceptions.h"
#include "foundation/kvnet_format.h"
#include "optimize/kvnet_tsp.h"

namespace kvnet {

namespace {

// Number of random starting pairs Construct tries; each round builds a whole tour by insertion,
// and the cheapest round's tour is kept.
constexpr std::int32_t kConstructionRounds = 5;

// A sum of costs as a float that never overflows: InfiniteCost at most.
float Capped(double sum) {
  // Sums are taken in double so that adding capped costs cannot overflow a float; for example
  // InfiniteCost + 5 comes back as InfiniteCost.
  return sum >= InfiniteCost ? InfiniteCost : static_cast<float>(sum);
}

[[noreturn]] void AssertionFailure(const char* what) {
  throw Exception(std::string("Assertion failure in kvnet_tsp: ") + what);
}

}  // namespace

// ---- the tour arrays

void TTSPCurb::TCurbTour::Resize(std::int32_t n) {
  // Callers size the arrays dim + 1, so that the closing copy written by Close fits after the last
  // stop.
  stop.assign(static_cast<std::size_t>(n), 0);
  in.assign(static_cast<std::size_t>(n), 0);
  out.assign(static_cast<std::size_t>(n), 0);
}

// Copies position 0 into position count, so the step from count-1 to count returns to the start.
// The arrays need at least count + 1 entries.
void TTSPCurb::TCurbTour::Close(std::int32_t count) {
  const auto c = static_cast<std::size_t>(count);
  stop[c] = stop[0];
  in[c] = in[0];
  out[c] = out[0];
}

// Shifts the entries position .. count-1 one place right in all three arrays, writes the new stop
// and its sides, and rewrites the closing copy at count + 1, so the arrays need count + 2 entries.
// For example, stops [x,y,z,x] with count 3 and position 1 become [x,s,y,z,x].
void TTSPCurb::TCurbTour::Insert(std::int32_t position, std::int32_t count, std::int32_t s,
                                 std::int32_t a, std::int32_t b) {
  for (std::vector<std::int32_t>* v : {&stop, &in, &out}) {
    std::copy_backward(v->begin() + position, v->begin() + count, v->begin() + count + 1);
  }
  const auto p = static_cast<std::size_t>(position);
  stop[p] = s;
  in[p] = a;
  out[p] = b;
  Close(count + 1);
}

// The old closing copy at count is overwritten by Close, so after the rotation the tour is closed
// again from its new first stop.
void TTSPCurb::TCurbTour::RotateLeft(std::int32_t count) {
  for (std::vector<std::int32_t>* v : {&stop, &in, &out})
    std::rotate(v->begin(), v->begin() + 1, v->begin() + count);
  Close(count);
}

// ---- TTSPCurb

TTSPCurb::TTSPCurb() {
  // Run seeds Rand again from FRandSeed, so a seed set after construction still takes effect.
  Rand.SetSeed(FRandSeed);
}

// Only off-diagonal pairs must be reachable, and only in at least one of the four matrices; a NaN
// element throws Exception rather than EInvalidParameter.
void TTSPCurb::CheckCurb(const TCurbMatrix& mat, const TCostArray& UTurnCosts,
                         const TApproachArray& DesiredSide) const {
  if (mat.size() != 4) {
    throw EInvalidParameter("Invalid size of matrices array, 1st dimension must be 4");
  }
  const std::size_t rows = mat[0].size();
  const auto square = [rows](const TMatrix& m) {
    return m.size() == rows &&
           std::all_of(m.begin(), m.end(), [rows](const auto& row) { return row.size() == rows; });
  };
  if (rows == 0 || !std::all_of(mat.begin(), mat.end(), square)) {
    throw EInvalidParameter("Invalid size of matrices array, 2nd and 3rd dimension must be equal");
  }
  if (UTurnCosts.size() != rows) {
    throw EInvalidParameter("The size of UTurnCosts array does not correspond to Cost matrix size");
  }
  if (DesiredSide.size() != rows) {
    throw EInvalidParameter(
        "The size of DesiredSide array does not correspond to Cost matrix size");
  }
  if (rows < 2) throw EInvalidParameter("Matrix need at least two rows");
  for (std::size_t i = 0; i < rows; ++i) {
    if (std::isnan(UTurnCosts[i])) {
      throw EInvalidParameter(Format("UTurnCosts %d is not a number", static_cast<int>(i)));
    }
    if (DesiredSide[i] > apReverse) {
      throw EInvalidParameter(Format("DesiredSide %d is not a side", static_cast<int>(i)));
    }
    for (std::size_t j = 0; j < rows; ++j) {
      bool connected = false;
      for (const TMatrix& m : mat) {
        if (std::isnan(m[i][j])) {
          throw Exception(Format("Element %d and %d is not a number", static_cast<int>(i),
                                 static_cast<int>(j)));
        }
        connected = connected || m[i][j] <= kUnreachable;
      }
      if (i != j && !connected) {
        throw Exception(Format("Element %d and %d are not connected", static_cast<int>(i),
                               static_cast<int>(j)));
      }
    }
  }
}

// Cost of serving stop s when it is reached by side a and left by side b. A change of side costs
// the U-turn cost, which is InfiniteCost where turning is forbidden after Run's mapping. Keeping
// the side is free when the desired approach is apIgnore or equals a + 1. Otherwise the vehicle
// turns twice: with a U-turn cost of 3 the result is 6.
float TTSPCurb::StopCost(std::int32_t s, std::int32_t a, std::int32_t b) const {
  const float uturn = UTurnCosts2[static_cast<std::size_t>(s)];
  if (a != b) return uturn;
  const TApproach desired = (*fDesiredSide)[static_cast<std::size_t>(s)];
  if (desired == apIgnore || desired == a + 1) return 0;
  return Capped(2.0 * uturn);
}

// Matrix 2 * o + a holds the costs from leaving side o to arriving side a; for example o = 1 and a
// = 0 select matrix 2. The cost of serving t is added to the link cost.
float TTSPCurb::StepCost(std::int32_t f, std::int32_t o, std::int32_t t, std::int32_t a,
                         std::int32_t b) const {
  const TMatrix& m = (*fCurbMat)[static_cast<std::size_t>(2 * o + a)];
  return Capped(static_cast<double>(StopCost(t, a, b)) +
                m[static_cast<std::size_t>(f)][static_cast<std::size_t>(t)]);
}

// Sums dim steps, including the step into the closing copy at dim. That step is where the first
// stop's own cost is counted, so the tour must be closed at dim.
float TTSPCurb::CurbTourCost(const TCurbTour& tour) const {
  double sum = 0;
  for (std::int32_t i = 1; i <= dim; ++i) {
    const auto p = static_cast<std::size_t>(i - 1);
    const auto q = static_cast<std::size_t>(i);
    sum += StepCost(tour.stop[p], tour.out[p], tour.stop[q], tour.in[q], tour.out[q]);
  }
  return Capped(sum);
}

// Tries each edge (i-1, i) with each side pair, skipping a change of side where turning is
// forbidden, and keeps the lowest added cost. On a tie the earlier position and lower sides win.
// Position 0 is never displaced, and for count ≥ 2 the edge from the last placed stop back to the
// first is not offered. Because StepCost is capped, the first candidate always beats the infinite
// start value.
void TTSPCurb::CurbInsertion(TCurbTour& tour, std::int32_t count, std::int32_t s) const {
  // Between positions i-1 and i; a single placed stop offers its closing edge.
  const std::int32_t last = count == 1 ? 1 : count - 1;
  const bool mayTurn = UTurnCosts2[static_cast<std::size_t>(s)] < InfiniteCost;
  double best = std::numeric_limits<double>::infinity();
  std::int32_t position = 1;
  std::int32_t bestIn = 0;
  std::int32_t bestOut = 0;
  for (std::int32_t i = 1; i <= last; ++i) {
    const auto p = static_cast<std::size_t>(i - 1);
    const auto q = static_cast<std::size_t>(i);
    const double removed =
        StepCost(tour.stop[p], tour.out[p], tour.stop[q], tour.in[q], tour.out[q]);
    for (std::int32_t a = 0; a < 2; ++a) {
      for (std::int32_t b = 0; b < 2; ++b) {
        if (a != b && !mayTurn) continue;
        const double delta = static_cast<double>(StepCost(tour.stop[p], tour.out[p], s, a, b)) +
                             StepCost(s, b, tour.stop[q], tour.in[q], tour.out[q]) - removed;
        if (delta < best) {
          best = delta;
          position = i;
          bestIn = a;
          bestOut = b;
        }
      }
    }
  }
  tour.Insert(position, count, s, bestIn, bestOut);
}

// A tour is kept only when strictly cheaper, and only then is the stop time extended; the moves
// are counted either way.
void TTSPCurb::ReportCurbTour(const TCurbTour& tour, std::int32_t moves, float cost) {
  const std::lock_guard<std::mutex> guard(fCS);
  if (cost < FCost) {
    FBest = tour;
    FCost = cost;
    ExtendStopTime();
  }
  CountMoves(moves);
}

// Each round seeds the tour with two distinct random stops and random sides, then inserts all
// other stops in index order. The loop that draws d needs at least two stops, or it never ends.
void TTSPCurb::Construct() {
  TCurbTour tour;
  tour.Resize(dim + 1);
  // Draws random sides; a stop that may not turn leaves by the side it arrived on. Here s is only
  // read.
  const auto pick = [&](std::int32_t& s, std::int32_t& a, std::int32_t& b) {
    a = Rand.NextInt(2);
    b = UTurnCosts2[static_cast<std::size_t>(s)] < InfiniteCost ? Rand.NextInt(2) : a;
  };
  for (std::int32_t round = 0; round < kConstructionRounds; ++round) {
    std::int32_t b = Rand.NextInt(dim);
    std::int32_t bIn = 0;
    std::int32_t bOut = 0;
    pick(b, bIn, bOut);
    std::int32_t d = b;
    while (d == b)
      d = Rand.NextInt(dim);
    std::int32_t dIn = 0;
    std::int32_t dOut = 0;
    pick(d, dIn, dOut);
    tour.stop[0] = b;
    tour.in[0] = bIn;
    tour.out[0] = bOut;
    tour.stop[1] = d;
    tour.in[1] = dIn;
    tour.out[1] = dOut;
    tour.Close(2);
    std::int32_t count = 2;
    for (std::int32_t s = 0; s < dim; ++s) {
      if (s == b || s == d) continue;
      CurbInsertion(tour, count++, s);
    }
    tour.Close(dim);
    const float cost = CurbTourCost(tour);
    // The first round is kept whatever it costs: a random pair may pass a stop on the wrong
    // side where it may not turn, and the best tour must still be a tour.
    if (cost < FCost || round == 0) {
      FCost = cost;
      FBest = tour;
    }
    // Cancel is checked only after a round, so at least one round completes and FBest holds a full
    // tour.
    ProgressExecute(0, FCost);
    if (Cancelled()) break;
  }
}

void TTSPCurb::EnumerateCurb() {
  // Position 0 is fixed in the modes that start at stop 0 and the last position in the modes that
  // end at N-1. With extra set, the permutation carries the closing copy, so indices() fills all
  // dim + 1 entries.
  TPermutation P(dim, FMode == tspRoundTrip || FMode == tspStartEnd || FMode == tspOpenEnd,
                 FMode == tspStartEnd || FMode == tspOpenStart, true);
  SetProgressMaxValue(static_cast<double>(P.Total()));
  TCurbTour tour;
  tour.Resize(dim + 1);
  // Sides position by position; the closing entry repeats position 0.
  std::function<void(std::int32_t)> assign = [&](std::int32_t position) {
    if (position == dim) {
      tour.Close(dim);
      const float cost = CurbTourCost(tour);
      if (cost < FCost) {
        FCost = cost;
        FBest = tour;
      }
      return;
    }
    const auto p = static_cast<std::size_t>(position);
    const bool mayTurn = UTurnCosts2[static_cast<std::size_t>(tour.stop[p])] < InfiniteCost;
    for (std::int32_t a = 0; a < 2; ++a) {
      for (std::int32_t b = 0; b < 2; ++b) {
        if (a != b && !mayTurn) continue;
        tour.in[p] = a;
        tour.out[p] = b;
        assign(position + 1);
      }
    }
  };
  while (P.HasMore()) {
    P.Next();
    std::copy(P.indices().begin(), P.indices().end(), tour.stop.begin());
    assign(0);
    // Progress is the number of orders done. Cancel, fStopNow and the time limit are checked only
    // after every side assignment of an order has been tried.
    ProgressExecute(static_cast<double>(P.Total() - P.NumLeft()), FCost);
    if (Cancelled() || fStopNow || TimeHasPassed()) break;
  }
}

void TTSPCurb::Run(TCurbMatrix& mat, TCostArray& UTurnCosts, TApproachArray& DesiredSide,
                   bool full) {
  CheckCurb(mat, UTurnCosts, DesiredSide);
  // n is the last row: the dummy stop in every mode but the round trip.
  const std::size_t n = mat[0].size() - 1;
  if (full) {
    // Refused before anything changes when the orders cannot be counted.
    const TPermutation probe(static_cast<std::int32_t>(n + 1),
                             FMode == tspRoundTrip || FMode == tspStartEnd || FMode == tspOpenEnd,
                             FMode == tspStartEnd || FMode == tspOpenStart, true);
  }
  // In every mode but the round trip the last row gets apIgnore and a U-turn cost of 0, so any
  // sides there cost nothing. The caller's arrays keep these values.
  if (FMode != tspRoundTrip) {
    DesiredSide[n] = apIgnore;
    UTurnCosts[n] = 0;
  }
  for (TMatrix& m : mat)
    PrepareMatrix(m);
  InitRun(mat[0]);
  fCurbMat = &mat;
  fDesiredSide = &DesiredSide;
  UTurnCosts2.resize(UTurnCosts.size());
  for (std::size_t i = 0; i < UTurnCosts.size(); ++i)
    UTurnCosts2[i] = UTurnCosts[i] < 0 ? InfiniteCost : UTurnCosts[i];
  // Reseeding makes runs with the same seed repeat the construction's random choices.
  Rand.SetSeed(FRandSeed);
  FBest.Resize(dim + 1);
  try {
    if (full) {
      EnumerateCurb();
    } else {
      Construct();
      if (!Cancelled() && !TimeHasPassed()) {
        InitTimes();
        // A single worker runs on this thread; each DoOneCalc is one slice, repeated until
        // ImprovementDone.
        TTSPCurbCalculator worker(*this, FRandSeed);
        worker.Start(FCost, FBest);
        while (!ImprovementDone())
          worker.DoOneCalc();
      }
    }
    const bool dummyLast = FMode == tspOpenStart || FMode == tspOpen;
    // Each RotateLeft moves the tour one place, so a tour that contains the wanted stop reaches it
    // within dim - 1 turns. If it has not after dim turns, the stop is missing.
    for (std::int32_t turns = 0;; ++turns) {
      if (dummyLast ? FBest.stop[static_cast<std::size_t>(dim - 1)] == dim - 1
                    : FBest.stop[0] == 0) {
        break;
      }
      if (turns == dim) AssertionFailure("the tour lost its end");
      FBest.RotateLeft(dim);
    }
  } catch (...) {
    // The pointers into the caller's data are cleared before rethrowing, and EndRun is not called
    // on this path.
    iVArray.clear();
    fMat = nullptr;
    fCurbMat = nullptr;
    fDesiredSide = nullptr;
    throw;
  }
  // Every mode but the round trip reports dim - 1 positions, dropping the last one.
  const std::int32_t count = FMode == tspRoundTrip ? dim : dim - 1;
  FSortedIndex.assign(FBest.stop.begin(), FBest.stop.begin() + count);
  FSideInArray.resize(static_cast<std::size_t>(count));
  FSideOutArray.resize(static_cast<std::size_t>(count));
  for (std::size_t k = 0; k < static_cast<std::size_t>(count); ++k) {
    // Only sides 0 and 1 exist, and they become approaches 1 and 2.
    if (FBest.in[k] < 0 || FBest.in[k] > 1 || FBest.out[k] < 0 || FBest.out[k] > 1) {
      AssertionFailure("a side is neither 0 nor 1");
    }
    FSideInArray[k] = static_cast<TApproach>(FBest.in[k] + 1);
    FSideOutArray[k] = static_cast<TApproach>(FBest.out[k] + 1);
  }
  fCurbMat = nullptr;
  fDesiredSide = nullptr;
  EndRun();
}

void TTSPCurb::ExecuteCurb(TCurbMatrix& mat, TCostArray& UTurnCosts, TApproachArray& DesiredSide) {
  Run(mat, UTurnCosts, DesiredSide, false);
}

void TTSPCurb::ExecuteCurbFull(TCurbMatrix& mat, TCostArray& UTurnCosts,
                               TApproachArray& DesiredSide) {
  Run(mat, UTurnCosts, DesiredSide, true);
}

// One largest value is shared by all four matrices so that they stay comparable; for example, with
// a largest of 400, an element of 100 becomes sqrt(0.25) = 0.5. Elements equal to InfiniteCost are
// left alone. If the largest is not positive, as with empty or all-zero matrices, nothing changes.
// Rows beyond the first row's length are not checked.
void TTSPCurb::MatrixPreProcess(TCurbMatrix& mat) {
  float largest = 0;
  for (const TMatrix& m : mat) {
    const std::size_t size = m.empty() ? 0 : m[0].size();
    if (m.size() < size) throw EInvalidParameter("Matrix need to be square");
    for (std::size_t i = 0; i < size; ++i) {
      if (m[i].size() < size) throw EInvalidParameter("Matrix need to be square");
      for (std::size_t j = 0; j < size; ++j) {
        if (m[i][j] != InfiniteCost) largest = std::max(largest, m[i][j]);
      }
    }
  }
  if (!(largest > 0)) return;
  for (TMatrix& m : mat) {
    const std::size_t size = m.empty() ? 0 : m[0].size();
    for (std::size_t i = 0; i < size; ++i) {
      for (std::size_t j = 0; j < size; ++j) {
        float& value = m[i][j];
        if (value != InfiniteCost) value = static_cast<float>(std::sqrt(value / largest));
      }
    }
  }
}

TApproach TTSPCurb::SideIn(std::int32_t index) const {
  // Before any run the arrays are empty, so every index throws.
  if (index < 0 || static_cast<std::size_t>(index) >= FSideInArray.size()) {
    throw EInvalidParameter(Format("SideIn: no tour position %d", index));
  }
  return FSideInArray[static_cast<std::size_t>(index)];
}

TApproach TTSPCurb::SideOut(std::int32_t index) const {
  if (index < 0 || static_cast<std::size_t>(index) >= FSideOutArray.size()) {
    throw EInvalidParameter(Format("SideOut: no tour position %d", index));
  }
  return FSideOutArray[static_cast<std::size_t>(index)];
}

// ---- TTSPCurbCalculator

TTSPCurbCalculator::TTSPCurbCalculator(TTSPCurb& aParent, std::int64_t Seed) : fParent(aParent) {
  // The worker uses the same seed as the construction, each with its own generator.
  fRand.SetSeed(Seed);
}

void TTSPCurbCalculator::Start(float CurrentCost, const TTSPCurb::TCurbTour& tour) {
  V = tour;
  fBestCost = CurrentCost;
  // Start already runs one slice; Run's loop continues with further slices.
  DoOneCalc();
}

// a lies in 0 .. dim-2 and n in 1 .. dim-1-a, so one to dim-1 stops are removed and the last
// position is never removed; with dim 5 and a = 1, up to positions 1..3. The rest shift left and
// are closed at dim - n. The removed stops are reinserted in random order, each at its cheapest
// place with new sides.
float TTSPCurbCalculator::Move() {
  const std::int32_t dim = fParent.dim;
  const std::int32_t a = fRand.NextInt(dim - 1);
  const std::int32_t n = fRand.NextInt(dim - 1 - a) + 1;
  std::vector<std::int32_t> removed(U1.stop.begin() + a, U1.stop.begin() + a + n);
  for (std::vector<std::int32_t>* v : {&U1.stop, &U1.in, &U1.out})
    std::copy(v->begin() + a + n, v->begin() + dim, v->begin() + a);
  std::int32_t count = dim - n;
  U1.Close(count);
  for (std::int32_t c = 0; c < n; ++c) {
    const std::int32_t r = fRand.NextInt(n - c);
    const std::int32_t s = removed[static_cast<std::size_t>(r)];
    removed.erase(removed.begin() + r);
    fParent.CurbInsertion(U1, count++, s);
  }
  return fParent.CurbTourCost(U1);
}

void TTSPCurbCalculator::DoOneCalc() {
  // Runs batches of cInnerLoop moves, each on a copy of V, and keeps only strictly cheaper
  // results. V is rotated after every move, so each stop in turn can take the last position, which
  // Move never removes. SliceDone is checked after each batch, and the slice's best and move count
  // are reported at its end.
  const auto t0 = TTSP::TClock::now();
  std::int32_t moves = 0;
  for (;;) {
    for (std::int32_t i = 0; i < fParent.cInnerLoop; ++i) {
      U1 = V;
      const float cost = Move();
      if (cost < fBestCost) {
        V = U1;
        fBestCost = cost;
      }
      V.RotateLeft(fParent.dim);
      ++moves;
    }
    if (fParent.SliceDone(t0, moves)) break;
  }
  fParent.ReportCurbTour(V, moves, fBestCost);
}

}  // namespace kvnet
