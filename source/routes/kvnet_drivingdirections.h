// TDrivingDirections: a tour over stops (nodes, or positions on links) routed leg by leg with a
// TRouteCalc and written as a polyline table in one of five layouts: one record for the whole
// tour, one per leg (with or without separate off-road records), one per link, or turn-by-turn
// instructions (one record per stretch of road up to a manoeuvre, with road name, turn code and
// turn text, roundabout exits, via stops and points of interest).
//
// The object uses, and never owns, the calculator (whose criterion, cost and time arrays the
// caller has set), the writer, the turn texts, the via list and the point list. Every call checks
// all its arguments before it routes or writes anything, routes every leg (a leg without a route
// raises ENoRoute before anything is written), writes one complete table and closes the writer.
// A failure while writing drops the writer's files, so no half table is left that looks
// complete. The calculator's SmartInit and Hierarchy are restored on every exit.
//
// Distances are kilometres (miles with duMiles), times minutes, clock times days (0.5 = noon).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/kvnet_baselist.h"
#include "foundation/kvnet_types.h"
#include "routes/kvnet_turntexts.h"
#include "routing/kvnet_calc.h"
#include "store/kvnet_locationlist.h"

namespace kvnet {

class TGISWriter;
class TNetwork;
class TRouteCalc;

enum TConcatenationMode : std::uint8_t {
  cmVeryCompact = 0,
  cmCompact,
  cmCompactOffRoad,
  cmDrivingDirections,
  cmSeparate
};
enum TTimeStampFormat : std::uint8_t { tfSkip = 0, tf24hour, tf12hour, tfFloat, tfString };

// A stop's name and the minutes spent there.
struct TVia {
  std::string Name;
  float Time = 0;
};
using TViaArray = std::vector<TVia>;
using TApproachArray = std::vector<TApproach>;

// One leg: its route and the stop indexes where it starts and ends.
struct TRouteEx {
  TRoute route;
  std::int32_t index1 = 0;
  std::int32_t index2 = 0;
};
using TRouteExArray = std::vector<TRouteEx>;

class TDrivingDirections {
 public:
  explicit TDrivingDirections(TRouteCalc& calc);

  TNetwork& Network() const { return FNW; }

  // ---- tours (the writer receives the whole table and is closed; nullptr raises)

  void Route(TGISWriter* output, std::int32_t node1, std::int32_t node2);
  void RouteList(TGISWriter* output, const TIntegerList& NL);
  // OffRoadSpeed must be 0.
  void RouteDyn(TGISWriter* output, const TLocation& loc1, const TLocation& loc2);
  // Each item's point (P), when not (0, 0), is where the stop lies off the road.
  void RouteListDyn(TGISWriter* output, const TLocationList& LL);

  // Chooses the side of the street each stop of a tour over LL (in list order, RoundTrip
  // honoured) is arrived at and left on, with the same side in and out at a stop whose link is
  // two-way and not a dead end; fills SideInArray and SideOutArray and returns the summed cost,
  // or -1 when some stretch between fixed stops has no route at all (its sides stay apIgnore).
  float CalcSideInOutArray(const TLocationList& LL);

  // ---- settings

  TConcatenationMode ConcatenationMode() const { return FConcatenationMode; }
  void SetConcatenationMode(TConcatenationMode v) { FConcatenationMode = v; }
  TDistanceUnit DistanceUnit() const { return FDistanceUnit; }
  void SetDistanceUnit(TDistanceUnit v) { FDistanceUnit = v; }
  bool Dist() const { return FDist; }
  void SetDist(bool v) { FDist = v; }
  bool TotalDist() const { return FTotalDist; }
  void SetTotalDist(bool v) { FTotalDist = v; }
  bool Time() const { return FTime; }
  void SetTime(bool v) { FTime = v; }
  bool TotalTime() const { return FTotalTime; }
  void SetTotalTime(bool v) { FTotalTime = v; }
  bool Cost() const { return FCost; }
  void SetCost(bool v) { FCost = v; }
  bool TotalCost() const { return FTotalCost; }
  void SetTotalCost(bool v) { FTotalCost = v; }
  bool DirectDist() const { return FDirectDist; }
  void SetDirectDist(bool v) { FDirectDist = v; }
  bool TotalDirectDist() const { return FTotalDirectDist; }
  void SetTotalDirectDist(bool v) { FTotalDirectDist = v; }
  bool Speed() const { return FSpeed; }
  void SetSpeed(bool v) { FSpeed = v; }
  // Distance units per hour off the road; 0 = no off-road parts.
  float OffRoadSpeed() const { return FOffRoadSpeed; }
  void SetOffRoadSpeed(float v) { FOffRoadSpeed = v; }
  // Road-name file of the names (0 = none; required for cmDrivingDirections).
  std::int32_t RoadFileID() const { return FRoadFileID; }
  void SetRoadFileID(std::int32_t v) { FRoadFileID = v; }
  // Count every junction on a roundabout as an exit, entries included.
  bool RoundAboutCounting() const { return FRoundAboutCounting; }
  void SetRoundAboutCounting(bool v) { FRoundAboutCounting = v; }
  // The tour returns to its first stop.
  bool RoundTrip() const { return FRoundTrip; }
  void SetRoundTrip(bool v) { FRoundTrip = v; }
  // The visiting order of the stops (empty: list order).
  const TIntegerArray& SortedIndex() const { return FSortedIndex; }
  void SetSortedIndex(const TIntegerArray& v) { FSortedIndex = v; }
  // Degrees: a bend sharper than this on one road starts a new instruction; 0 = off.
  std::int32_t SharpTurn() const { return FSharpTurn; }
  void SetSharpTurn(std::int32_t v) { FSharpTurn = v; }
  TTurnTexts* TurnText() const { return FTurnText; }
  void SetTurnText(TTurnTexts* v) { FTurnText = v; }
  TPOIList* POI() const { return FPOI; }
  void SetPOI(TPOIList* v) { FPOI = v; }
  const TViaArray& ViaList() const { return FViaList; }
  void SetViaList(const TViaArray& v) { FViaList = v; }
  const TApproachArray& SideInArray() const { return FSideIn; }
  void SetSideInArray(const TApproachArray& v) { FSideIn = v; }
  const TApproachArray& SideOutArray() const { return FSideOut; }
  void SetSideOutArray(const TApproachArray& v) { FSideOut = v; }
  // Clock times in days; with Starttime 0 and Stoptime set the tour is timed to end at Stoptime.
  float Starttime() const { return FStarttime; }
  void SetStarttime(float v) { FStarttime = v; }
  float Stoptime() const { return FStoptime; }
  void SetStoptime(float v) { FStoptime = v; }
  // The start time the last call used (0 <= value < 1 when computed from Stoptime).
  double Starttime2() const { return FStarttime2; }
  TTimeStampFormat TimeStampFormat() const { return FTimeStampFormat; }
  void SetTimeStampFormat(TTimeStampFormat v) { FTimeStampFormat = v; }
  // Straight-line distance between consecutive stops of the last call.
  double CalcDirectDist() const { return fCalcDirectDist; }
  // The legs of the running call (empty between calls).
  const TRouteExArray& Routes() const { return FRoutes; }

  // ---- clock-time texts (exposed for their tests)

  // "1h 15m 30s", "5m 00s", "15s" for minutes x >= 0.
  static std::string MinutesText(double x);
  // The TimeStamp value of a clock time in days: "H:MM" or "H:MM AM/PM" in double quotes.
  static std::string ClockText(double days, bool twelveHour);

 private:
  friend class TDirectionsWriter;

  // Argument checks shared by both list calls; the switches of arrays the calculator lacks are
  // turned off.
  void CheckSettings(TGISWriter* output);
  // Routes every leg into FRoutes (nodes when ll is null).
  void RouteLegs(const TIntegerList* nl, const TLocationList* ll);
  // Routes the legs, then writes the table; restores the calculator and empties FRoutes.
  void Run(TGISWriter& output, const TIntegerList* nl, const TLocationList* ll);

  TRouteCalc& FRouteCalc;
  TNetwork& FNW;
  TDistanceUnit FDistanceUnit = duKm;
  TConcatenationMode FConcatenationMode = cmDrivingDirections;
  bool FDist = true;
  bool FTotalDist = true;
  bool FTime = true;
  bool FTotalTime = true;
  bool FCost = false;
  bool FTotalCost = false;
  bool FDirectDist = false;
  bool FTotalDirectDist = true;
  float FOffRoadSpeed = 0;
  double fCalcDirectDist = 0;
  TPOIList* FPOI = nullptr;
  std::int32_t FRoadFileID = 0;
  bool FRoundAboutCounting = false;
  bool FRoundTrip = true;
  TIntegerArray FSortedIndex;
  std::int32_t FSharpTurn = 0;
  TTurnTexts* FTurnText = nullptr;
  TApproachArray FSideIn;
  TApproachArray FSideOut;
  bool FSpeed = false;
  float FStarttime = 0;
  double FStarttime2 = 0;
  float FStoptime = 0;
  TTimeStampFormat FTimeStampFormat = tfSkip;
  TViaArray FViaList;
  TRouteExArray FRoutes;
  TLocationList FLL;
};

// The side choice of CalcSideInOutArray on given leg costs: legCost[j][a][b] is the cost of leg j
// (position j to j + 1) leaving with side a and arriving with side b (0 = apForward,
// 1 = apReverse; infinity = no route); fixed[p] for positions 0..legCost.size() says whether the
// stop at that position may arrive and leave on different sides (the first and last always may).
// Each stretch between fixed positions is solved by a forward pass over the chain of legs; among
// equal minima the first in the order that tries apForward before apReverse, the earliest
// position varying slowest, wins. sideIn[p] and sideOut[p] receive the sides by position
// (apIgnore where a stretch has no route); returns the summed cost, or -1 when a stretch has no
// route.
double ChooseSides(const std::vector<std::array<std::array<double, 2>, 2>>& legCost,
                   const std::vector<bool>& fixed, TApproachArray& sideIn, TApproachArray& sideOut);

}  // namespace kvnet
