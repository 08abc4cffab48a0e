// Travelling salesman: the cheapest order of a set of stops from a full cost matrix between them.
// TTSP works on costs only: a cheapest-insertion construction improved by random remove-and-
// reinsert moves against the clock (Execute), or every order for small sets (ExecuteFull). Open
// and fixed ends are modelled by a dummy stop in the matrix's last row and column, so every mode
// is solved as a closed tour over all rows. TTSPCurb orders stops on links and also chooses the
// side each stop is reached and left by, from four matrices (one per pair of sides).
//
// The caller's matrix is prepared in place (capped values, the dummy stop's costs) and keeps
// those values after the run.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/kvnet_progress.h"
#include "foundation/kvnet_random.h"
#include "foundation/kvnet_types.h"
#include "routing/kvnet_calc.h"
#include "store/kvnet_locationlist.h"

namespace kvnet {

enum TTSPmode : std::uint8_t {
  tspRoundTrip = 0,  // from stop 0 back to stop 0
  tspStartEnd = 1,   // from stop 0 to stop N-1
  tspOpenEnd = 2,    // from stop 0 to any stop
  tspOpenStart = 3,  // from any stop to stop N-1
  tspOpen = 4        // from any stop to any stop
};

// Every order of a range of positions, numbered k = 0 .. Total-1, the identity first. A fixed
// start keeps position 0 at 0, a fixed stop keeps the last position at aN-1; with extra one more
// entry repeats position 0 (the closing copy of a tour).
class TPermutation {
 public:
  TPermutation(std::int32_t aN, bool start, bool stop, bool extra);

  std::int32_t Count() const { return static_cast<std::int32_t>(Findices.size()); }
  bool HasMore() const { return FnumLeft != 0; }
  void Next();
  std::int64_t NumLeft() const { return FnumLeft; }
  std::int64_t Total() const { return Ftotal; }
  const std::vector<std::int32_t>& indices() const { return Findices; }

  // Free positions beyond this count overflow the 64-bit permutation count.
  static constexpr std::int32_t MaxFreePositions = 20;

 private:
  std::int32_t N;
  std::int32_t N1;
  std::int64_t FnumLeft;
  std::int64_t Ftotal;
  std::int32_t Base;
  bool Fextra;
  std::vector<std::int32_t> Findices;
  std::vector<std::int32_t> FDigits;  // order number in the factorial number system
};

class TTSP : public TProgressCostCancel {
 public:
  TTSP();
  ~TTSP() override;
  TTSP(const TTSP&) = delete;
  TTSP& operator=(const TTSP&) = delete;

  TTSPmode Mode() const { return FMode; }
  void SetMode(TTSPmode value) { FMode = value; }
  std::int64_t RandSeed() const { return FRandSeed; }
  void SetRandSeed(std::int64_t value) { FRandSeed = value; }
  // The search ends when the time since its start reaches (1 + this / 100) times the time at
  // which the latest improvement was found.
  std::uint32_t PercentWithoutImproveStop() const { return FPercentWithoutImproveStop; }
  void SetPercentWithoutImproveStop(std::uint32_t value) { FPercentWithoutImproveStop = value; }
  // Milliseconds the improvement runs at least (unless cancelled, stopped by its move rule or
  // past Timelimit).
  std::uint32_t MinCalcTime() const { return FMinCalcTime; }
  void SetMinCalcTime(std::uint32_t value) { FMinCalcTime = value; }

  // The cost of the closed tour over all rows; for the open modes the cost of the open path.
  float Cost() const { return FCost; }
  // Matrix indexes in visiting order, the dummy stop left out.
  const std::vector<std::int32_t>& SortedIndex() const { return FSortedIndex; }
  // Moves the improvement made in the last run.
  std::int32_t Iterations() const { return fIterations; }

  void Execute(TMatrix& mat);
  void ExecuteFull(TMatrix& mat);

  // The clock of the time rules: monotonic.
  using TClock = std::chrono::steady_clock;

  // Rescales every finite element to sqrt(element / largest finite element).
  static void MatrixPreProcess(TMatrix& mat);

 protected:
  void PrepareMatrix(TMatrix& mat) const;
  void InitRun(TMatrix& mat);
  // Rotates the tour arrays until the mode's fixed end is in place; the TSP's one array here.
  void FinalOrder();
  void EndRun();

  float TourCost(const std::vector<std::int32_t>& v) const;
  void CheapestInsertion(std::vector<std::int32_t>& v, std::int32_t t, std::int32_t a) const;

  // The clock of the improvement.
  void InitTimes();
  // True when the improvement is to stop (time rules, cancel, fStopNow); reports progress.
  bool ImprovementDone();
  void ExtendStopTime();
  // A worker's best tour and moves, under the lock of the reports.
  void ReportTour(const std::vector<std::int32_t>& tour, std::int32_t moves, float cost);
  // Under the lock: counts a worker's moves and asks the search to stop when many moves found
  // nothing better than the construction.
  void CountMoves(std::int32_t moves);
  // After a batch of a worker's moves: whether its slice ends (250 ms, the move rule, a cancel
  // or the time limit, seen after each batch); reports progress.
  bool SliceDone(TClock::time_point start, std::int32_t moves);

  // Above this a matrix element counts as unreachable.
  static constexpr float kUnreachable = InfiniteCost / 2;
  // Milliseconds since the improvement started.
  double Elapsed() const;

  // Rotates the first count entries of v left by one place.
  static void RotateLeft(std::vector<std::int32_t>& v, std::int32_t count);

  std::int32_t cInnerLoop = 0;
  TClock::time_point tmStart1;
  TClock::time_point tmStart2;
  TClock::time_point tmStop1;
  TClock::time_point tmStop2;
  bool fStopNow = false;
  std::int64_t FRandSeed = 1;
  std::uint32_t FPercentWithoutImproveStop = 100;
  TMatrix* fMat = nullptr;
  std::int32_t dim = 0;
  std::vector<std::int32_t> FSortedIndex;
  std::vector<std::int32_t> iVArray;
  TTSPmode FMode = tspRoundTrip;
  float FCost = 0;
  std::int32_t fIterations = 0;
  std::uint32_t FMinCalcTime = 2000;
  bool found_improvement = false;
  std::mutex fCS;  // guards what the workers report

 private:
  float BuildTour();
  void ImproveTour();
  void Enumerate();

  friend class TTSPCalculator;
};

// The improvement worker of TTSP: remove a random run of stops and reinsert them one by one at
// their cheapest places, keep the result when it is cheaper.
class TTSPCalculator {
 public:
  TTSPCalculator(TTSP& aParent, std::int64_t Seed);
  void Start(float CurrentCost, const std::vector<std::int32_t>& aV);
  void DoOneCalc();

 private:
  float RemoveAndReinsert();

  TTSP& fParent;
  float fBestCost = 0;
  TRandom fRand;
  float fNewCost = 0;
  std::vector<std::int32_t> U1;
  std::vector<std::int32_t> U2;
  std::vector<std::int32_t> Vec;
};

class TTSPCurb : public TTSP {
 public:
  TTSPCurb();

  // UTurnCosts: one per stop, negative forbids turning round there. DesiredSide: one per stop.
  // For the open modes both arrays have the dummy stop's entry, which is overwritten.
  void ExecuteCurb(TCurbMatrix& mat, TCostArray& UTurnCosts, TApproachArray& DesiredSide);
  // Every order and every assignment of sides: a handful of stops only.
  void ExecuteCurbFull(TCurbMatrix& mat, TCostArray& UTurnCosts, TApproachArray& DesiredSide);
  static void MatrixPreProcess(TCurbMatrix& mat);

  // The side (as an approach: side + 1) by which the stop at tour position index is reached
  // and left.
  TApproach SideIn(std::int32_t index) const;
  TApproach SideOut(std::int32_t index) const;
  const TApproachArray& SideInArray() const { return FSideInArray; }
  const TApproachArray& SideOutArray() const { return FSideOutArray; }

 private:
  friend class TTSPCurbCalculator;

  // A tour: stop, arriving side and leaving side per position; the entry after the last placed
  // one repeats the first.
  struct TCurbTour {
    std::vector<std::int32_t> stop;
    std::vector<std::int32_t> in;
    std::vector<std::int32_t> out;
    void Resize(std::int32_t n);
    void Close(std::int32_t count);  // refreshes the closing copy after count placed stops
    void Insert(std::int32_t position, std::int32_t count, std::int32_t s, std::int32_t a,
                std::int32_t b);
    void RotateLeft(std::int32_t count);
  };

  void Run(TCurbMatrix& mat, TCostArray& UTurnCosts, TApproachArray& DesiredSide, bool full);
  void CheckCurb(const TCurbMatrix& mat, const TCostArray& UTurnCosts,
                 const TApproachArray& DesiredSide) const;
  float StopCost(std::int32_t s, std::int32_t a, std::int32_t b) const;
  float StepCost(std::int32_t f, std::int32_t o, std::int32_t t, std::int32_t a,
                 std::int32_t b) const;
  float CurbTourCost(const TCurbTour& tour) const;
  // Inserts stop s at its cheapest edge and sides among the count placed stops.
  void CurbInsertion(TCurbTour& tour, std::int32_t count, std::int32_t s) const;
  void Construct();
  void EnumerateCurb();
  void ReportCurbTour(const TCurbTour& tour, std::int32_t moves, float cost);

  TCurbMatrix* fCurbMat = nullptr;
  TCostArray UTurnCosts2;
  const TApproachArray* fDesiredSide = nullptr;
  TRandom Rand;
  TCurbTour FBest;
  TApproachArray FSideInArray;
  TApproachArray FSideOutArray;
};

class TTSPCurbCalculator {
 public:
  TTSPCurbCalculator(TTSPCurb& aParent, std::int64_t Seed);
  void Start(float CurrentCost, const TTSPCurb::TCurbTour& tour);
  void DoOneCalc();

 private:
  float Move();

  TTSPCurb& fParent;
  float fBestCost = 0;
  TRandom fRand;
  TTSPCurb::TCurbTour V;
  TTSPCurb::TCurbTour U1;
};

}  // namespace kvnet
