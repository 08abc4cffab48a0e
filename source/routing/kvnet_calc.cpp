// TCalc: creation, criterion and slot tables, search settings, the cost model and the checks of a
// link against the vehicle, the skip list and the no-drive-through areas. The searches are in
// kvnet_calc_search.cpp.
#include "routing/kvnet_calc.h"

#include <algorithm>
#include <cmath>

#include "foundation/kvnet_exceptions.h"
#include "foundation/kvnet_format.h"
#include "routing/kvnet_calc_iso_parts.h"
#include "store/kvnet_arealist.h"
#include "store/kvnet_network.h"

namespace kvnet {

// The time and turn tables have one entry per minute of the week and all start at slot 0.
// CheckSlots then sets both single-slot fields to 0 and both max indexes to 0.
TCalc::TCalc(TNetwork& nw, bool aTurnmode)
    : FNW(nw),
      FTurnMode(aTurnmode),
      FTimeFT(kWeekMinutes, 0),
      FTimeTF(kWeekMinutes, 0),
      FTurn(kWeekMinutes, 0) {
  CheckSlots();
}

TCalc::~TCalc() = default;

// ---- criterion and arrays

void TCalc::CheckArrayIndex(std::int32_t index, bool time) const {
  // Time and cost indexes are checked against different counts of the network's arrays.
  const std::int32_t count = time ? FNW.TimeCount() : FNW.CostCount();
  if (index < 0 || index >= count) {
    throw EOutOfRange(Format(time
                                 ? "Index (%d) must be defined in Network object (CreateArrayTime)"
                                 : "Index (%d) must be defined in Network object (CreateArrayCost)",
                             index));
  }
}

// Every setter that changes which array or criterion supplies link costs also zeroes FMaxICost.
void TCalc::SetCost(std::int32_t index) {
  CheckArrayIndex(index, false);
  FCostFT = index;
  FCostTF = index;
  FMaxICost = 0;
}

void TCalc::SetCostFT(std::int32_t index) {
  CheckArrayIndex(index, false);
  FCostFT = index;
  FMaxICost = 0;
}

void TCalc::SetCostTF(std::int32_t index) {
  CheckArrayIndex(index, false);
  FCostTF = index;
  FMaxICost = 0;
}

void TCalc::SetTime(std::int32_t index) {
  SetTimePeriod(index, 0, kWeekMinutes);
}

void TCalc::SetTimePeriod(std::int32_t index, std::int32_t fromMinute, std::int32_t toMinute) {
  CheckArrayIndex(index, true);
  CheckPeriod(fromMinute, toMinute);
  // The range is half-open. For example, 0..60 assigns minutes 0 to 59, and minute 60 keeps its
  // previous slot. Both directions receive the same index.
  std::fill(FTimeFT.begin() + fromMinute, FTimeFT.begin() + toMinute, index);
  std::fill(FTimeTF.begin() + fromMinute, FTimeTF.begin() + toMinute, index);
  FMaxICost = 0;
  // Recomputing here keeps the max index and the single-slot summary in step with the table that
  // was just changed.
  CheckSlots();
}

void TCalc::SetTurn(std::int32_t index) {
  SetTurnPeriod(index, 0, kWeekMinutes);
}

void TCalc::SetTurnPeriod(std::int32_t index, std::int32_t fromMinute, std::int32_t toMinute) {
  // Turn sets are counted by TurnListCount, not by the time or cost array counts that
  // CheckArrayIndex uses.
  if (index < 0 || index >= FNW.TurnListCount()) {
    throw EOutOfRange(
        Format("Index (%d) must be defined in Network object (CreateArrayTurn)", index));
  }
  CheckPeriod(fromMinute, toMinute);
  std::fill(FTurn.begin() + fromMinute, FTurn.begin() + toMinute, index);
  FMaxICost = 0;
  CheckSlots();
}

void TCalc::CheckPeriod(std::int32_t fromMinute, std::int32_t toMinute) {
  // For example, 0..kWeekMinutes covers the whole week, while 60..60 is rejected as empty.
  if (fromMinute < 0 || toMinute > kWeekMinutes || fromMinute >= toMinute) {
    throw EOutOfRange(Format("A time period must lie within 0..%d minutes: %d..%d", kWeekMinutes,
                             fromMinute, toMinute));
  }
}

void TCalc::CheckSlots() {
  // If the from-to table is all 2 and the to-from table is all 2, FTimeSingleSlot is 2. If a
  // single minute in either table holds 3, it becomes -1 and FTimeMaxIndex becomes 3.
  const auto [minTime, maxTime] = std::minmax_element(FTimeFT.begin(), FTimeFT.end());
  const auto [minTimeTF, maxTimeTF] = std::minmax_element(FTimeTF.begin(), FTimeTF.end());
  FTimeMaxIndex = std::max(*maxTime, *maxTimeTF);
  FTimeSingleSlot =
      *minTime == *maxTime && *minTimeTF == *maxTimeTF && *minTime == *minTimeTF ? *minTime : -1;
  const auto [minTurn, maxTurn] = std::minmax_element(FTurn.begin(), FTurn.end());
  FTurnMaxIndex = *maxTurn;
  FTurnSingleSlot = *minTurn == *maxTurn ? *minTurn : -1;
}

// The setters accept only indexes >= 0, so the largest index decides.
bool TCalc::RouteTimeOK() const {
  return FTimeMaxIndex < FNW.TimeCount();
}

bool TCalc::RouteCostOK() const {
  return std::max(FCostFT, FCostTF) < FNW.CostCount();
}

bool TCalc::TurnsOK() const {
  return FTurnMaxIndex < FNW.TurnListCount();
}

void TCalc::CloseLayer(TGISWriter& writer, TGISFormat GF) {
  writer.Close();
  // The writer's GeoJSON text is kept only when that format was written.
  if (GF == gfGeoJSON) FGeoJSON = writer.GeoJSON;
}

void TCalc::CheckCriterionArrays(TRouteCriteria criteria, bool turncosts) const {
  // Checks run before any field changes, so a rejected call leaves the previous criterion in
  // place.
  if (criteria == rcTime && !RouteTimeOK()) {
    throw Exception("One or more timeslots points to a non-valid Time-Array");
  }
  if (criteria == rcCost && !RouteCostOK()) {
    throw Exception("Call SetCostFT and SetCostTF to define Cost-Array");
  }
  if (turncosts && !TurnsOK()) {
    throw Exception("One or more timeslots has not been defined through SetTurn(Period)");
  }
  // Turn sets by the minute need costs in minutes (also when the table changed since).
  if (turncosts && criteria != rcTime && FTurnSingleSlot == -1) {
    throw Exception("Only a single timeslot is allowed for turns");
  }
}

void TCalc::SetCriterion(TRouteCriteria criteria, bool turncosts) {
  CheckCriterionArrays(criteria, turncosts);
  FRouteCriteria = criteria;
  FTurnCosts = turncosts;
  FMaxICost = 0;
}

void TCalc::SetShortest(bool turncosts) {
  SetCriterion(rcDist, turncosts);
}

void TCalc::SetFastest(bool turncosts) {
  SetCriterion(rcTime, turncosts);
}

void TCalc::SetCheapest(bool turncosts) {
  SetCriterion(rcCost, turncosts);
}

// ---- search settings

void TCalc::SetLimit(std::int32_t limitID, std::uint8_t value) {
  // Ids outside 1..9 are silently ignored, and entry 0 is never used. Fanylimit records whether
  // any limit is non-zero, so limit checks can be skipped when none are set.
  if (limitID < 1 || limitID > 9) return;
  FLimits[static_cast<std::size_t>(limitID)] = value;
  Fanylimit =
      std::any_of(FLimits.begin() + 1, FLimits.end(), [](std::uint8_t v) { return v != 0; });
}

std::uint8_t TCalc::Limit(std::int32_t limitID) const {
  return limitID >= 1 && limitID <= 9 ? FLimits[static_cast<std::size_t>(limitID)] : 0;
}

void TCalc::SetSkipLinkList(const TBitArray* list) {
  // The size LinkCount + 1 lets a link id index a bit directly. A null pointer removes the list
  // without any check. Only the pointer is stored, so the bit array must outlive its use here.
  if (list != nullptr && list->Size() != static_cast<std::int64_t>(FNW.LinkCount()) + 1) {
    throw Exception("SkipLinkList has wrong size");
  }
  FSkipLinkList = list;
}

void TCalc::SetMaxSpeed(float x) {
  // Negative and non-finite values are ignored. A value of 0 turns the speed cap in ModifiedTime
  // off.
  if (x >= 0 && std::isfinite(x)) FMaxSpeed = x;
}

void TCalc::SetRelativeSpeed(double x) {
  // Values outside 0.01..1 leave the previous setting unchanged, so times can only be stretched,
  // by at most a factor of 100.
  if (x >= 0.01 && x <= 1) FRelativeSpeed = x;
}

void TCalc::SetThreads(std::int32_t n) {
  // A count outside 1..255 is ignored without an error.
  if (n < 1 || n > 255) return;
  FThreads = n;
  // Workers beyond the new count, and their labels, are given back.
  if (FWorkers.size() > static_cast<std::size_t>(n)) FWorkers.resize(static_cast<std::size_t>(n));
}

void TCalc::SetSmartInit(bool value) {
  // Labels are reset by generation, so smart initialisation needs no cell bookkeeping; the
  // setting is kept (and requires the spatial index) for callers that ask for it.
  FSmartInit = value && FNW.Quadtree() != nullptr;
}

void TCalc::SetStarttime(float value) {
  if (!std::isfinite(value))
    throw EInvalidParameter(Format("Starttime must be a number: %g", value));
  // For example, -10 becomes kWeekMinutes - 10. fmod keeps the sign of the value, hence the
  // correction that follows.
  double wrapped = std::fmod(static_cast<double>(value), kWeekMinutes);
  if (wrapped < 0) wrapped += kWeekMinutes;
  // Adding kWeekMinutes to a tiny negative remainder can round to exactly kWeekMinutes, which is
  // mapped to 0 so the start stays inside the week.
  FStarttime = static_cast<float>(wrapped >= kWeekMinutes ? 0 : wrapped);
}

// ---- cost model

float TCalc::GetTime(std::int32_t index, std::int32_t link) const {
  FNW.CheckOpen();
  CheckArrayIndex(index, true);
  if (link < 1 || link > FNW.LinkCount()) {
    throw EOutOfRange(Format("Link-ID must be between 1 and %d: %d", FNW.LinkCount(), link));
  }
  return ModifiedTime(index, link);
}

float TCalc::ModifiedTime(std::int32_t index, std::int32_t link) const {
  double t = FNW.TimeArray(index)[link];
  // The time is raised to at least the time at the capped speed, then divided by the relative
  // speed. For example, time 10, length 2 and FMaxSpeed 6 give max(10, 2 / 6 * 60) = 20, and a
  // relative speed of 0.5 makes that 40.
  if (FMaxSpeed != 0) t = std::max(t, static_cast<double>(FNW.LengthOf(link)) / FMaxSpeed * 60);
  if (FRelativeSpeed != 1) t /= FRelativeSpeed;
  return static_cast<float>(t);
}

std::size_t TCalc::WeekMinute(double minutes) {
  // fmod first: a cost far beyond the week must not be converted to an integer whole.
  double m = std::fmod(std::floor(minutes), kWeekMinutes);
  if (m < 0) m += kWeekMinutes;
  // The range test also catches NaN, because every comparison with NaN is false, so minute 0 is
  // returned in that case.
  return m >= 0 && m < kWeekMinutes ? static_cast<std::size_t>(m) : 0;
}

float TCalc::CostToSingle(double value) {
  // Values are clamped to plus or minus InfiniteCost before narrowing to float, so very large
  // doubles stay at the sentinel.
  if (value >= InfiniteCost) return InfiniteCost;
  if (value <= -InfiniteCost) return -InfiniteCost;
  return static_cast<float>(value);
}

float TCalc::EdgeCost(std::int32_t link, bool ft, double x) const {
  switch (FRouteCriteria) {
    case rcDist:
      return FNW.LengthOf(link);
    case rcTime: {
      // With a single time slot the minute is irrelevant. Otherwise the slot is picked for the
      // minute reached, start time plus x. For example, start 1430 with x 20 reads minute 1450 of
      // the chosen direction's table.
      if (FTimeSingleSlot != -1) return ModifiedTime(FTimeSingleSlot, link);
      const std::size_t m = WeekMinute(static_cast<double>(FStarttime) + x);
      return FNW.TimeArray(ft ? FTimeFT[m] : FTimeTF[m])[link];
    }
    default:
      return FNW.CostArray(ft ? FCostFT : FCostTF)[link];
  }
}

bool TCalc::LinkPassesLimits(std::int32_t link) const {
  const std::int32_t layers = FNW.LimitSlotsInUse();
  for (std::int32_t k = 1; k <= layers; ++k) {
    const std::uint8_t v = FLimits[static_cast<std::size_t>(k)];
    const std::uint8_t w = FNW.LimitArray(k)[link];
    // On bit-pattern layers a link fails if any bit is shared with the vehicle's value. On value
    // layers a link fails only if it has a limit and the vehicle's value exceeds it. For example,
    // w = 3 with v = 4 fails, and w = 0 never fails.
    if (FNW.LimitBitPatternOf(k) ? (v & w) != 0 : (w != 0 && v > w)) return false;
  }
  return true;
}

bool TCalc::LinkIsOpen(std::int32_t link, std::int32_t node) const {
  const auto slots = FNW.NodeSlots(node);
  // The link must appear in the node's slots with the same sign, or with the opposite sign when
  // IgnoreOneway is set. The limit and skip-list checks follow only after that.
  const bool listed = std::any_of(slots.begin(), slots.end(), [&](std::int32_t entry) {
    return entry == link || (IgnoreOneway && entry == -link);
  });
  return listed && (!Fanylimit || LinkPassesLimits(link)) &&
         (FSkipLinkList == nullptr || !FSkipLinkList->GetBit(link));
}

std::int32_t TCalc::HierarchyLevel(const TFloatPoint& from, const TFloatPoint& target) const {
  const double d = FNW.DistanceBetweenPoints(from, target);
  // Thresholds are tested from the largest down. For example, a distance above FLevelLimit[1] but
  // not above FLevelLimit[0] gives max(Lmax, 2). Anything within FLevelLimit[3] gets level 5.
  if (d > FLevelLimit[0]) return Lmax;
  if (d > FLevelLimit[1]) return std::max(Lmax, 2);
  if (d > FLevelLimit[2]) return std::max(Lmax, 3);
  if (d > FLevelLimit[3]) return std::max(Lmax, 4);
  return 5;
}

std::int32_t TCalc::NodeArea(std::int32_t node) const {
  std::int32_t area = 0;
  // The node's area is the area shared by all its links. It is 0 as soon as any link has area 0 or
  // two links differ, and also when the node has no links.
  for (const std::int32_t entry : FNW.NodeSlots(node)) {
    const std::int32_t a = FNW.AreaList().GetArea(std::abs(entry));
    if (a == 0 || (area != 0 && a != area)) return 0;
    area = a;
  }
  return area;
}

void TCalc::PrepareNoDriveThroughExits(std::int32_t startArea) {
  const std::int64_t size = static_cast<std::int64_t>(FNW.LinkCount()) + 1;
  // Both bit arrays are sized by link id, LinkCount + 1, before the area list fills them.
  FExitLinkFTBits.SetSize(size);
  FExitLinkTFBits.SetSize(size);
  FNW.AreaList().UpdateExitBits(FExitLinkFTBits, FExitLinkTFBits, startArea);
}

void TCalc::PrepareNoDriveThroughAreas(std::int32_t area1, std::int32_t area2) {
  FNoDriveThroughBits.SetSize(static_cast<std::int64_t>(FNW.LinkCount()) + 1);
  FNW.AreaList().Update(FNoDriveThroughBits, area1, area2);
}

void TCalc::SelectClosedLinks(TBitArray& ba, bool includeoneway) const {
  FNW.CheckOpen();
  ba.SetSize(static_cast<std::int64_t>(FNW.LinkCount()) + 1);
  for (std::int32_t link = 1; link <= FNW.LinkCount(); ++link) {
    // Zero-length links are never marked. The one-way test requires every bit of kAttrOneway to be
    // set.
    if (FNW.LengthOf(link) == 0) continue;
    const bool closed = includeoneway && (FNW.AttributeOf(link) & kAttrOneway) == kAttrOneway;
    // Bits are only ever set here, never cleared.
    if ((Fanylimit && !LinkPassesLimits(link)) || closed) ba.SetBit2(link, true);
  }
}

std::unique_ptr<TCalc> TCalc::CloneCalc() const {
  // The clone works on the same network object and copies the settings listed in CopySettingsTo.
  auto v = std::make_unique<TCalc>(FNW, FTurnMode);
  CopySettingsTo(*v);
  return v;
}

void TCalc::CopySettingsTo(TCalc& calc) const {
  TCalc* v = &calc;
  v->FRouteCriteria = FRouteCriteria;
  v->FMaxICost = FMaxICost;  // the largest link cost belongs to the criterion copied here
  v->FTurnCosts = FTurnCosts;
  v->FCostFT = FCostFT;
  v->FCostTF = FCostTF;
  v->FTimeFT = FTimeFT;
  v->FTimeTF = FTimeTF;
  v->FTurn = FTurn;
  v->FStarttime = FStarttime;
  // The summaries are recomputed from the copied tables instead of being copied. FThreads, the
  // workers and the no-drive-through bit arrays are not among the copied fields.
  v->CheckSlots();
  // The pointer is copied, so both calculators refer to the same skip bit array.
  v->FSkipLinkList = FSkipLinkList;
  v->fIncludeNodes = fIncludeNodes;
  v->IgnoreOneway = IgnoreOneway;
  v->MatrixBuffer = MatrixBuffer;
  v->MaxCost = MaxCost;
  v->MaxCostExt = MaxCostExt;
  v->FMaxSpeed = FMaxSpeed;
  v->FRelativeSpeed = FRelativeSpeed;
  v->NoDriveThrough = NoDriveThrough;
  v->FSmartInit = FSmartInit;
  v->UTurnAllowed = UTurnAllowed;
  v->FLimits = FLimits;
  v->Fanylimit = Fanylimit;
  v->Hierarchy = Hierarchy;
  v->Lmax = Lmax;
  v->FLevelLimit = FLevelLimit;
  v->SkipCulDeSacOptimization = SkipCulDeSacOptimization;
  v->DistanceUnit = DistanceUnit;
  v->DecimalsDist = DecimalsDist;
  v->DecimalsTime = DecimalsTime;
  v->TimeFormatAsString = TimeFormatAsString;
  v->IsopolyRandomnization = IsopolyRandomnization;
  v->MIPen = MIPen;
}

}  // namespace kvnet
