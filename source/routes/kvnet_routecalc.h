// TRouteCalc: goal-directed searches between one origin and one destination, on top of the
// routing engine. A search stops as soon as the destination is settled, is steered by a
// straight-line estimate (Alpha x the network's lower-bound factor x distance to the target),
// keeps away from dead ends that cannot lie on the route, can keep far-away expansion to higher
// road classes (Hierarchy with SetHierarchyLevel) and can block nodes (SetSkipNodeList).
// Routes may also run between positions on links (RouteDyn), optionally with the side of the
// street required at either end (RouteDynApproach).
// In turn mode the search runs over directed links with the turn rules of the calculator.
// Results are costs under the current criterion, -1 when there is no route; RouteFind traces
// the route of the last call.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "routes/kvnet_altroute.h"
#include "routing/kvnet_calc.h"
#include "store/kvnet_trafficlist.h"

namespace kvnet {

class TRouteCalc : public TCalc {
 public:
  TRouteCalc(TNetwork& nw, bool aTurnmode = false);

  // Weight of the straight-line estimate (1 keeps routes optimal; larger values search less and
  // may miss the cheapest route).
  float Alpha() const { return FXAlpha; }
  void SetAlpha(float value);
  bool DuplicateLinks() const { return FDuplicateLinks; }
  void SetDuplicateLinks(bool value) { FDuplicateLinks = value; }

  // Distance thresholds (km) of the hierarchy levels; accepted only when h2 >= h3 >= h4 >= h5 > 0.
  void SetHierarchyLevel(double h2, double h3, double h4, double h5);
  // Nodes a route may not pass (size NodeCount + 1, referenced); nullptr removes the list.
  void SetSkipNodeList(const TBitArray* list);
  const TBitArray* SkipNodeList() const { return FSkipNodeList; }

  // Cost from node1 to node2 (0 when equal), -1 when unreachable or when either node is in the
  // skip node list.
  float Route(std::int32_t node1, std::int32_t node2);

  // Cost between two positions on links, -1 when there is no route. With DuplicateLinks the
  // one-way twin of either link is tried as well (the same position on it) and the cheapest
  // combination wins. The Ex forms also return the route (location form: links = nodes + 1,
  // percent1 and percent2), empty when there is none.
  float RouteDyn(const TLocation& loc1, const TLocation& loc2);
  float RouteDynEx(const TLocation& loc1, const TLocation& loc2, TRoute& aRoute);
  // The same with the travel direction required when leaving loc1 and when arriving at loc2;
  // twins are not tried.
  float RouteDynApproach(const TLocation& loc1, const TLocation& loc2, TApproach approach1,
                         TApproach approach2);
  float RouteDynApproachEx(const TLocation& loc1, const TLocation& loc2, TApproach approach1,
                           TApproach approach2, TRoute& aRoute);

  // ---- matrices for the kerb-side tour (kvnet_routecalc_curb.cpp)
  //
  // Four matrices between the locations, one per pair of sides (see TCurbMatrix), n + 1 rows
  // and columns with extra; diagonals 0, no route 1e38. The Route form asks RouteDynApproach for
  // every pair and side; the Isochrone form (turn mode only) grows one tree per location and side
  // left by, on Threads() workers when Threads() >= 2, and routes the pairs on one link.
  TCurbMatrix MatrixDynCurbRoute(const TLocationList& LL, bool extra);
  TCurbMatrix MatrixDynCurbIsochrone(const TLocationList& LL, bool extra);

  // ---- matrices by one route per pair, nearest facilities and route pairs
  // (kvnet_routecalc_matrix*.cpp, kvnet_routecalc_pairs.cpp)
  //
  // The R forms compute every cell with Route or RouteDyn (-1 when there is no route; a pair
  // without route under Hierarchy is tried again without it) on the caller's thread; their
  // tables match the tree family's, with the time text in the Time field.
  TMatrix RMatrix(const TIntegerList& NL, bool extra, bool symmetric);
  TMatrix RMatrix2(const TIntegerList& NL1, const TIntegerList& NL2);
  TMatrix RMatrixDyn(const TLocationList& LL, bool extra, bool symmetric);
  TMatrix RMatrixDyn2(const TLocationList& LL1, const TLocationList& LL2);
  void RMatrixOut(const std::string& filename, TGISFormat GF, const TIntegerList& NL1,
                  const TIntegerList& NL2, const std::vector<std::string>* SL1,
                  const std::vector<std::string>* SL2, bool dist, bool time, bool cost,
                  bool directdist, bool symmetric, bool routeobject);
  void RMatrixDynOut(const std::string& filename, TGISFormat GF, TLocationList& LL1,
                     TLocationList& LL2, const std::vector<std::string>* SL1,
                     const std::vector<std::string>* SL2, bool dist, bool time, bool cost,
                     bool directdist, bool symmetric, bool routeobject, bool nearestOpen);
  void RMatrixPOut(const std::string& filename, TGISFormat GF, TLocationList& LL1,
                   TLocationList& LL2, const std::vector<std::string>* SL1,
                   const std::vector<std::string>* SL2, bool dist, bool time, bool cost,
                   bool directdist, bool symmetric, bool routeobject, bool nearestOpen,
                   double offroadspeed, bool skiplinkbit);
  // For every LL1 item the N cheapest LL2 items (N = 0: all), ranked by the cost from the LL2
  // item to the LL1 item; equal costs keep the earlier LL2 item first. One record per rank.
  void NearestNDyn(const std::string& filename, TGISFormat GF, const TLocationList& LL1,
                   const TLocationList& LL2, std::int32_t N, const std::vector<std::string>* SL1,
                   const std::vector<std::string>* SL2, bool dist, bool time, bool cost,
                   bool directdist, bool routeobject);
  // The same for points, snapped first (the lists are changed); offroadspeed > 0 adds the way
  // from each point to the network.
  void NearestNP(const std::string& filename, TGISFormat GF, TLocationList& LL1, TLocationList& LL2,
                 std::int32_t N, const std::vector<std::string>* SL1,
                 const std::vector<std::string>* SL2, bool dist, bool time, bool cost,
                 bool directdist, bool routeobject, bool nearestopen, double offroadspeed);
  // The route of each pair LL1[i] -> LL2[i]; consecutive pairs with a shared start share one
  // tree when at least RoutePairsGroupSize (>= 1) of them start there.
  void RoutePairs(const std::string& filename, TGISFormat GF, const TLocationList& LL1,
                  const TLocationList& LL2, const std::vector<std::string>* SL1,
                  const std::vector<std::string>* SL2, bool dist, bool time, bool cost,
                  bool directdist, bool routeobject, bool nearestopen);
  void RoutePairsP(const std::string& filename, TGISFormat GF, const TLocationList& LL1,
                   const TLocationList& LL2, const std::vector<std::string>* SL1,
                   const std::vector<std::string>* SL2, bool dist, bool time, bool cost,
                   bool directdist, bool routeobject, bool nearestopen, double offroadspeed);
  std::int32_t RoutePairsGroupSize = 0;

 private:
  // The cost of pair (i, j) by one route search, -1 when there is none (under Hierarchy tried
  // again without it); route receives the route when given.
  float PairRoute(const matrix::TMatrixStops& from, const matrix::TMatrixStops& to, std::int32_t i,
                  std::int32_t j, TRoute* route);
  TMatrix PairMatrix(const matrix::TMatrixStops& from, const matrix::TMatrixStops& to,
                     bool sameList, bool extra, bool symmetric);
  void PairTable(const std::string& filename, TGISFormat GF, const matrix::TMatrixStops& from,
                 const matrix::TMatrixStops& to, bool sameList, bool symmetric,
                 const matrix::TMatrixTableOptions& options);
  void NearestTable(const std::string& filename, TGISFormat GF, TLocationList& LL1,
                    TLocationList& LL2, std::int32_t N, const std::vector<std::string>* SL1,
                    const std::vector<std::string>* SL2, bool dist, bool time, bool cost,
                    bool directdist, bool routeobject, bool nearestopen, double offroadspeed,
                    bool points);
  void PairsTable(const std::string& filename, TGISFormat GF, const TLocationList& LL1,
                  const TLocationList& LL2, const std::vector<std::string>* SL1,
                  const std::vector<std::string>* SL2, bool dist, bool time, bool cost,
                  bool directdist, bool routeobject, bool nearestopen, double offroadspeed,
                  bool points);

 public:
  // ---- analyses and services built on routes (kvnet_routecalc_analysis.cpp,
  // kvnet_routecalc_alt.cpp, kvnet_routecalc_traffic.cpp)

  // One-way links that cannot be left again (value 1); returns their count.
  std::int32_t SubNetEx(TIntegerArray& ia);
  // Two-way links whose closure leaves no way from one end back to the other (value 1); returns
  // their count. The network is not changed: the link is blocked inside the calculator.
  std::int32_t Bridges(TIntegerArray& ia);
  // Links that a vehicle on them cannot come back to in the same direction (value 1).
  std::int32_t CulDeSacCurb(TIntegerArray& ia);
  // Short stretches whose road name interrupts the road they lie on, along numOfRoutes random
  // routes drawn with seed, written with a suggested name.
  void RoadNameTest(const std::string& filename, TGISFormat GF, std::int32_t numOfRoutes,
                    std::int32_t roadFileID, std::uint32_t seed);
  // Alternatives from loc1 to loc2, best first, by penalising the links of accepted routes in
  // cost array tmpCostIndex (overwritten; the calculator must route on it with SetCheapest).
  void AltRouteDyn(const TLocation& loc1, const TLocation& loc2, std::int32_t timeIndex,
                   std::int32_t tmpCostIndex, std::int32_t numRoutes, double smallDeviationsFactor,
                   double factor, TAltRouteList& arl);
  // All-or-nothing assignment of the trips between nodes (TrafficAssignment) or positions on
  // links (TrafficAssignmentDyn), written as polylines with the volumes per direction. errors is
  // null when every routed trip found a route, else the 0-based positions of those that did not.
  void TrafficAssignment(const std::string& filename, TGISFormat GF, const TTrafficList& tl,
                         std::unique_ptr<TIntegerList>& errors);
  void TrafficAssignmentDyn(const std::string& filename, TGISFormat GF, const TTrafficList& tl,
                            std::unique_ptr<TIntegerList>& errors);

 private:
  // The estimate factor of the current criterion: Alpha x the network's lower-bound factor.
  float EstimateFactor();
  bool SkippedNode(std::int32_t node) const;
  // The goal-directed loops of Route over nodes and over directed links (search numbers).
  float RouteNode(std::int32_t start, std::int32_t goal, const TFloatPoint& target,
                  TCulDeSacUse culDeSac, int noDriveThrough);
  float RouteTurn(std::int32_t start, std::int32_t goal, const TFloatPoint& target,
                  TCulDeSacUse culDeSac, int noDriveThrough);
  // One goal-directed search between two positions; the cost or -1.
  float RouteLocations(const TLocation& loc1, const TLocation& loc2, TApproach approach1,
                       TApproach approach2, TRoute* route);
  // RouteDynEx with or without the route.
  float RouteDynTwins(const TLocation& loc1, const TLocation& loc2, TRoute* route);
  bool AllCulDeSac(std::int32_t node) const;
  // Travel time of an alternative: by time array timeIndex (>= 0), else the calculator's time
  // when the network has a time array, else 0.
  float AltRouteTime(const TRoute& route, std::int32_t timeIndex) const;

  float FXAlpha = 1.0f;
  const TBitArray* FSkipNodeList = nullptr;
  bool FDuplicateLinks = true;
};

}  // namespace kvnet
