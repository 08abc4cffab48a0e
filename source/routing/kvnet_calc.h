// TCalc, the routing engine: shortest, fastest or cheapest trees and routes on an open network,
// with one-way rules, vehicle limits, skip lists, hierarchy levels, no-drive-through areas and
// time slots.
//
// A calculator searches in node mode or, created with aTurnmode, in turn mode. Node mode labels
// nodes. Turn mode labels directed links (a link travelled from-to or to-from), so that the cost
// of passing a node may depend on the link one arrives on and the one one leaves on: turn costs
// and prohibited sequences of up to six links from the network's turn-restriction sets, and
// U-turn rules. A calculator keeps the labels of its last search (cost and predecessor) and
// answers NodeCost, LinkCost and RouteFind from them. Labels, queues and target bits are allocated
// once per calculator and reused; a generation counter resets all labels in constant time, so a
// search never pays for the parts of the network it does not reach and allocates nothing once its
// queue has grown.
//
// Thread rules: a calculator is used by one thread at a time; several calculators, each on its
// own thread, may search one network at once. A search only reads the network, with one
// exception that is safe: a goal-directed route first brings the network's lower-bound factors
// up to date (TNetwork::UpdateAlphas, which takes the network's lock). Changing the network's
// arrays, attributes or limits while any search runs on it is not allowed.
//
// The criterion's arrays are looked up in the network at every search and evaluation, so a
// calculator stays safe when the network is closed and opened again with other arrays: a search
// whose arrays are gone raises the message of the setter that chose them.
//
// Costs are 32-bit floats accumulated in double precision; InfiniteCost (1e38f) marks a node the
// last search did not reach, and so does a cost sum too large for a float.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "foundation/kvnet_baselist.h"
#include "foundation/kvnet_bitarray.h"
#include "foundation/kvnet_gistypes.h"
#include "foundation/kvnet_largealloc.h"
#include "foundation/kvnet_progress.h"
#include "foundation/kvnet_types.h"
#include "gisout/kvnet_gisarray.h"
#include "gisout/kvnet_giswriter.h"
#include "routing/kvnet_pq.h"
#include "store/kvnet_coordunit.h"
#include "store/kvnet_locationlist.h"
#include "store/kvnet_polygeneration.h"

namespace kvnet {

class TNetwork;
class TTurnRestrictions;
namespace iso {
struct TMultiResult;
struct TLinkPart;
}  // namespace iso
namespace matrix {
struct TMatrixStops;
struct TMatrixTableOptions;
}  // namespace matrix

enum TRouteCriteria : std::uint8_t { rcDist = 0, rcTime = 1, rcCost = 2 };
enum TDistanceUnit : std::uint8_t { duKm = 0, duMiles = 1 };
enum TSearchMode : std::uint8_t { smAll = 0, smList, smListN, smNearest, smNearestOpen };

inline constexpr float InfiniteCost = 1e38f;
inline constexpr std::int32_t NotVisited = 2147483647;
inline constexpr std::int32_t kWeekMinutes = 7 * 24 * 60;

// One value per node (entry 0 unused), e.g. the weights of CenterNode.
using TCostArray = std::vector<float>;

// A link of the minimum spanning tree's candidate list with its ends and its from-to cost.
struct TMST {
  std::int32_t link = 0;
  std::int32_t node1 = 0;
  std::int32_t node2 = 0;
  float cost = 0;
};

class TMSTList : public TBaseListSort<TMST> {
 public:
  bool IsEqual(const TMST& a, const TMST& b) const override { return a.cost == b.cost; }
  bool IsLess(const TMST& a, const TMST& b) const override { return a.cost < b.cost; }
  bool IsGreater(const TMST& a, const TMST& b) const override { return a.cost > b.cost; }
};

class TCalc : public TProgressCancel {
 public:
  // aTurnmode: search over directed links (fixed for the calculator's life).
  TCalc(TNetwork& nw, bool aTurnmode = false);
  ~TCalc() override;
  TCalc(const TCalc&) = delete;
  TCalc& operator=(const TCalc&) = delete;

  TNetwork& Network() const { return FNW; }
  bool Turnmode() const { return FTurnMode; }

  // ---- criterion and arrays

  // The network cost array used in both directions; EOutOfRange when it does not exist.
  void SetCost(std::int32_t index);
  void SetCostFT(std::int32_t index);
  void SetCostTF(std::int32_t index);
  // The network time array used in every minute of the week, both directions.
  void SetTime(std::int32_t index);
  // One time array for a span of minutes of the week [from, to) in both directions.
  void SetTimePeriod(std::int32_t index, std::int32_t fromMinute, std::int32_t toMinute);
  // The turn-restriction set used in every minute of the week (turn mode with turn costs).
  void SetTurn(std::int32_t index);
  // One turn-restriction set for a span of minutes of the week [from, to).
  void SetTurnPeriod(std::int32_t index, std::int32_t fromMinute, std::int32_t toMinute);
  void SetShortest(bool turncosts);
  void SetFastest(bool turncosts);
  void SetCheapest(bool turncosts);
  TRouteCriteria RouteCriteria() const { return FRouteCriteria; }
  bool TurnCosts() const { return FTurnCosts; }

  // ---- search settings

  // LimitID 1..9 sets the vehicle's value for that limit layer; other ids are ignored.
  void SetLimit(std::int32_t limitID, std::uint8_t value);
  std::uint8_t Limit(std::int32_t limitID) const;
  // nullptr switches the skip list off; the list is referenced, not copied (size LinkCount + 1).
  void SetSkipLinkList(const TBitArray* list);
  const TBitArray* SkipLinkList() const { return FSkipLinkList; }
  // Accepted when x >= 0 (0 = no cap); else ignored.
  void SetMaxSpeed(float x);
  float MaxSpeed() const { return FMaxSpeed; }
  // Accepted when 0.01 <= x <= 1; else ignored.
  void SetRelativeSpeed(double x);
  double RelativeSpeed() const { return FRelativeSpeed; }
  void SetThreads(std::int32_t n);
  std::int32_t Threads() const { return FThreads; }
  // On only when the network has its spatial index loaded.
  void SetSmartInit(bool value);
  bool SmartInit() const { return FSmartInit; }
  // Minutes from the start of the week; wrapped into the week. Non-finite values raise.
  void SetStarttime(float value);
  float Starttime() const { return FStarttime; }

  float MaxCost = 0;  // bound of tree searches; 0 = none
  float MaxCostExt = 0;
  bool IgnoreOneway = false;
  bool NoDriveThrough = false;
  bool Hierarchy = false;
  std::int32_t Lmax = 5;
  bool SkipCulDeSacOptimization = false;
  TDistanceUnit DistanceUnit = duKm;
  std::int16_t DecimalsDist = -1;
  std::int16_t DecimalsTime = -1;
  bool TimeFormatAsString = false;
  bool IsopolyRandomnization = false;
  double MatrixBuffer = 0;
  // Turn mode: whether a search may leave a node on the link it arrived on (a dead-end link
  // always may; otherwise the link's U-turn bits decide).
  bool UTurnAllowed = false;

  // ---- distance and time matrices (kvnet_routecalc_matrix*.cpp)
  //
  // One tree per origin. A reached destination holds its cost, an unreached one InfiniteCost; the
  // diagonal of a one-list matrix is 0; extra adds a last row and column of zeros (a dummy stop).
  // symmetric grows one tree per origin over the later stops and mirrors the triangle; with
  // Threads >= 2 it is ignored and every origin gets its own tree. With Threads >= 2 the origins
  // are shared out among worker threads, each with a clone of this calculator; progress and
  // cancel stay on the caller's thread, and the results equal the single-thread ones.
  // MatrixBuffer > 0 limits the searches to the nodes within that many kilometres of the
  // rectangle around the stops.
  TMatrix Matrix(const TIntegerList& NL, bool extra, bool symmetric);
  TMatrix Matrix2(const TIntegerList& NL1, const TIntegerList& NL2);
  TMatrix MatrixDyn(const TLocationList& LL, bool extra, bool symmetric);
  TMatrix MatrixDyn2(const TLocationList& LL1, const TLocationList& LL2);
  // Tables: one record per origin and destination (not a stop with itself when both lists are
  // the same object; symmetric: the pairs i < j of one list) with the fields ID_from, ID_to,
  // Distance, Time, TimeAsText, Cost and DirectDist as switched on, and the route's polyline when
  // routeobject is set and the format holds polylines. SL1 and SL2 name the stops (nullptr: the
  // 0-based positions). MaxCost > 0 leaves out pairs beyond it or without route. The location
  // forms may move the items onto the nearest open link (nearestOpen); the point forms first
  // snap each item's point to the network and, with offroadspeed > 0 (km/h), add the way from
  // the point to the network. Records come in the single-thread order with any thread count.
  void MatrixOut(const std::string& filename, TGISFormat GF, const TIntegerList& NL1,
                 const TIntegerList& NL2, const std::vector<std::string>* SL1,
                 const std::vector<std::string>* SL2, bool dist, bool time, bool cost,
                 bool directdist, bool symmetric, bool routeobject);
  void MatrixDynOut(const std::string& filename, TGISFormat GF, TLocationList& LL1,
                    TLocationList& LL2, const std::vector<std::string>* SL1,
                    const std::vector<std::string>* SL2, bool dist, bool time, bool cost,
                    bool directdist, bool symmetric, bool routeobject, bool nearestOpen);
  void MatrixPOut(const std::string& filename, TGISFormat GF, TLocationList& LL1,
                  TLocationList& LL2, const std::vector<std::string>* SL1,
                  const std::vector<std::string>* SL2, bool dist, bool time, bool cost,
                  bool directdist, bool symmetric, bool routeobject, bool nearestOpen,
                  double offroadspeed, bool skiplinkbit);
  // Pen of the route polylines, and the results of array and GeoJSON output.
  TMIPen MIPen;
  TGISArray& GISarray() { return FGISarray; }
  const std::string& GeoJSON() const { return FGeoJSON; }

 protected:
  // The item loop of the operations with one tree per item (matrix origins, facilities):
  // work(calculator, worker, item) for every item, on this thread with one clone or on
  // Threads() workers with a clone each (threaded), the clones with the node filter; self: on
  // one thread without a filter this calculator runs the items itself. Progress per item and
  // cancel on the caller's thread; work returns false to stop the loop. False when cancelled or
  // stopped.
  bool RunOnClones(std::int32_t count, bool threaded, bool self, const TBitArray* filter,
                   const std::function<bool(TCalc&, std::int32_t, std::int32_t)>& work);
  TMatrix MatrixTrees(const matrix::TMatrixStops& from, const matrix::TMatrixStops& to,
                      bool sameList, bool extra, bool symmetric);
  void MatrixTreeTable(const std::string& filename, TGISFormat GF, const matrix::TMatrixStops& from,
                       const matrix::TMatrixStops& to, bool sameList, bool symmetric,
                       const matrix::TMatrixTableOptions& options);
  // The checks of the matrix tables of both families that follow the list checks, in order:
  // names, symmetric with two lists, time and cost arrays, the off-road speed (points), the
  // criterion's arrays. lists: "NL" or "LL", as the messages name them.
  void CheckMatrixTable(const char* lists, const matrix::TMatrixStops& from,
                        const matrix::TMatrixStops& to, bool sameList, bool symmetric,
                        bool timeWanted, bool cost, bool points, double offroadspeed) const;

 public:
  // ---- searches (node mode)

  // Full tree from node, bounded by MaxCost.
  void IsoCost(std::int32_t node);
  // Tree until every node of nl is settled.
  void IsoCostList(std::int32_t node, const TIntegerList& nl);
  // Tree until n nodes of nl are settled (bounded by MaxCost); il receives the positions in nl
  // of the reached entries, cheapest first, at most n.
  void IsoCostListN(std::int32_t node, const TIntegerList& nl, TIntegerList& il, std::int32_t n);
  // Position in nl of the first node settled (not the start itself), or -1.
  std::int32_t Nearest(std::int32_t node, const TIntegerList& nl);
  // The nearest place from which an open link leaves; zeros when there is none.
  void NearestOpen(std::int32_t node, std::int32_t& nearestNode, std::int32_t& nearestLink,
                   float& cost);

  // ---- searches from a position on a link
  //
  // The start link is charged for the part travelled: from the start position towards its
  // to-node (1 - percent) x its from-to cost, towards its from-node percent x its to-from cost.
  // Costs to target locations charge the part of the target link up to the position. Bounded
  // searches run on by ExtraCost (the largest link cost, or MaxCostExt when smaller) so that
  // links starting within the bound are complete.

  // Full search from loc, bounded by MaxCost.
  void IsoCostDyn(const TLocation& loc);
  // Search until every location of ll is reached (no bound).
  void IsoCostListDyn(const TLocation& loc, const TLocationList& ll);
  // Search until n locations of ll are reached, bounded by MaxCost; il receives the positions
  // in ll of the at most n cheapest reached locations, cheapest first.
  void IsoCostListNDyn(const TLocation& loc, const TLocationList& ll, TIntegerList& il,
                       std::int32_t n);
  // Position in ll of the cheapest location (first on ties), -1 when none is reachable. A
  // location on the start link counts.
  std::int32_t NearestDyn(const TLocation& loc, const TLocationList& ll);
  // The nearest place from which an open link leaves: cost 0 on the start link itself when it
  // is open; zeros when there is none.
  void NearestOpenDyn(const TLocation& loc, std::int32_t& nearestNode, std::int32_t& nearestLink,
                      float& cost);
  // Cost from the start of the last location search to loc, InfiniteCost when unreached.
  float LinkCostDyn(const TLocation& loc);
  // The same cost and the route (location form: links = nodes + 1, percent1 and percent2).
  float RouteFindDyn(const TLocation& loc, TRoute& route);
  // Turn mode only: the start may be left, and the target reached, only in the approach's
  // travel direction.
  void IsoCostDynApproach(const TLocation& loc, TApproach approach);
  void IsoCostListDynApproach(const TLocation& loc, const TLocationList& ll, TApproach approach);
  float LinkCostDynApproach(const TLocation& loc, TApproach approach);
  float RouteFindDynApproach(const TLocation& loc, TApproach approach, TRoute& route);

  // ---- results of the last search

  // Node mode: the node's label. Turn mode: 0 for the start node, else the cheapest arrival.
  float NodeCost(std::int32_t node) const;
  // Node mode: the larger end cost when both ends are reached, else the reached one. Turn mode:
  // the cost at the far end of the link travelled from-to (link > 0) or to-from (link < 0).
  float LinkCost(std::int32_t link) const;
  TRoute RouteFind(std::int32_t node) const;
  float RouteCost(const TRoute& route) const;
  float RouteTime(const TRoute& route) const;
  // The node the last search started from (0 after a location search or an answer without one).
  std::int32_t StartNode() const { return FStartNode; }

  void SelectClosedLinks(TBitArray& ba, bool includeoneway) const;
  // Travel time of a link in time array index with MaxSpeed and RelativeSpeed applied.
  float GetTime(std::int32_t index, std::int32_t link) const;

  // A new calculator on the same network with the same criterion and search settings.
  std::unique_ptr<TCalc> CloneCalc() const;

  // ---- network analyses (kvnet_calc_analysis.cpp)
  //
  // Per-link results have LinkCount + 1 entries (entry 0 is not a link). Settings that an
  // analysis changes for its duration come back however it ends.

  // True when the network is not in one piece (one-way codes and limits ignored).
  bool SubNetSimple();
  // The sub-network number of every link, the largest sub-network numbered 0 (zero-length links
  // keep 0); returns the highest number. One-way codes and limits are ignored.
  std::int32_t SubNet(TIntegerArray& ia);
  // The same under the vehicle limits; every link that fails them is a sub-network of its own.
  std::int32_t SubNetLimits(TIntegerArray& ia);
  // Node mode: the links that no shortest-path tree from the from-nodes of the remaining links
  // uses. Leaves MaxCost at 0.
  void UnusedLinks(TBitArray& ba);
  // Writes the union of the routes from node to every node of nl, one polyline per link.
  void Tree(const std::string& filename, TGISFormat GF, std::int32_t node, const TIntegerList& nl);
  // A heuristic Steiner tree joining the nodes (one-way codes ignored).
  void SteinerTree(const TIntegerList& nodes, TBitArray& links);
  // The node with the smallest weighted total cost from the nodes of positive weight (a node
  // some weighted node cannot reach is not eligible); 0 when there is none.
  std::int32_t CenterNode(const TCostArray& nodeweights);
  // The middle of the route between two mutually far nodes (double sweep).
  TLocation CenterLocation1();
  // A minimum spanning tree over the valid links, grown from the cheapest link.
  void MST(TBitArray& links);

  // ---- drive-time and service areas (kvnet_calc_iso*.cpp)
  //
  // Facilities are nodes (NL) or locations; Offset, when given, adds one cost per facility.
  // Every node takes the facility whose cost plus offset is lowest, the earlier facility in list
  // order on equal costs, with any number of threads. Settings changed for a call (MaxCost)
  // come back however it ends.

  // BestCost and BestFacility get NodeCount + 1 entries (InfiniteCost and kNoFacility for none);
  // each facility's tree is bounded by MaxCost.
  void IsoCostMulti(const TIntegerList& NL, const TCostArray* Offset, TCostArray& BestCost,
                    TWordArray& BestFacility);
  // The reached parts of the links cut into the cost bands of StepList, one record per piece
  // (Center, Link, Step, Cost1, Cost2). SL names the facilities (nullptr: their positions).
  void IsoLinkDriveTime(const std::string& filename, TGISFormat GF, const TIntegerList& NL,
                        const TCostArray* Offset, const TStepList* StepList,
                        const std::vector<std::string>* SL);
  // The same from one location whose costs start at OffSet.
  void IsoLinkDriveTimeDyn(const std::string& filename, TGISFormat GF, const TLocation& loc,
                           float OffSet, const TStepList* StepList);
  // Every reached link part with its cheapest facility (Center, Link), bounded by MaxCost
  // unless it is 0.
  void IsoLinkServiceArea(const std::string& filename, TGISFormat GF, const TIntegerList& NL,
                          const TCostArray* Offset);
  // Point clouds for the polygon builders: the candidate nodes and points along links of the
  // region (MBR all zero: the whole network) with their cheapest facility. IsopolySeed seeds the
  // random displacement of IsopolyRandomnization. The caller owns the result.
  std::unique_ptr<TPolyGeneration> IsoPoly(const TIntegerList* NL, const TLocationList* LL,
                                           const TCostArray* Offset, double addnodes,
                                           double addnodesEx, const TFloatRect& MBR,
                                           const TBitArray* includeLinks,
                                           const TBitArray* addnodesExLinks);
  // The region: squares around the start points as far as MaxCost reaches, plus buffer km.
  std::unique_ptr<TPolyGeneration> IsoPolyFast(const TIntegerList* NL, const TLocationList* LL,
                                               const TCostArray* Offset, double addnodes,
                                               double addnodesEx, double buffer,
                                               const TBitArray* includeLinks,
                                               const TBitArray* addnodesExLinks);
  // One polygon per band around a location (Sequence, Cost_start, Cost_end); with doughnut each
  // band has the previous band's ring as a hole. angle: outline tolerance, 0..45 degrees.
  void DriveTimeSimpleDyn(const std::string& filename, TGISFormat GF, const TLocation& loc,
                          const TStepList* Steps, double angle, bool doughnut, bool IncludeLinks);
  // Accepted when 1 <= passes <= 5, 3 <= rounded <= 6 and 0 <= deviation <= 15, or all three 0
  // (no smoothing); any other triple is ignored.
  void SetSmoothing(std::int32_t passes, std::int32_t rounded, std::int32_t deviation);
  std::int32_t SmoothingPasses() const { return Fpasses; }
  std::int32_t SmoothingRounded() const { return Frounded; }
  std::int32_t SmoothingDeviation() const { return Fdeviation; }
  std::int64_t IsopolySeed = 0;
  // The most points that the spacing of IsoPoly and IsoPolyFast may add along links; a spacing
  // that would add more, or a value below 1, raises EInvalidParameter before any search runs.
  std::int64_t IsopolyMaxPoints = 10'000'000;

 protected:
  // The nodes reached by the last search (any order), found from start nodes over reached
  // neighbours.
  void ReachedNodes(std::span<const std::int32_t> starts, std::vector<std::int32_t>& nodes) const;
  // The trees of count facilities (search(calculator, i) grows facility i's tree) merged with
  // the offsets.
  void MultiTrees(std::int32_t count, const TCostArray* Offset,
                  const std::function<void(TCalc&, std::int32_t)>& search,
                  iso::TMultiResult& result);
  // The result the multi-tree operations merge into, kept between calls so that a call resets
  // only the entries the last one reached (the work follows the area, not the network).
  iso::TMultiResult& KeptMultiResult();
  // Gives calc (a clone: on the same network, in the same mode) this calculator's criterion and
  // search settings.
  void CopySettingsTo(TCalc& calc) const;
  // The link-part layer of a merged result; steps nullptr for the service area. start: the
  // start location of a one-location area, whose link is drawn from it with startCost.
  void WriteLinkParts(const std::string& filename, TGISFormat GF, const iso::TMultiResult& result,
                      const TLocation* start, float startCost, const std::vector<float>* steps,
                      const std::vector<std::string>* SL);
  // Calls part(link, part, base, scale) for every reached part of every link within bound M,
  // in link order; a part runs over [base, base + scale] of its link (the start link of a
  // one-location result comes as two stretches that meet at the start position).
  void ForEachLinkPart(
      const iso::TMultiResult& result, const TLocation* start, float startCost, double M,
      bool serviceArea,
      const std::function<void(std::int32_t, const iso::TLinkPart&, double, double)>& part);
  // IsoPoly and IsoPolyFast: MBR nullptr for the region around the start points.
  std::unique_ptr<TPolyGeneration> PointCloud(const TIntegerList* NL, const TLocationList* LL,
                                              const TCostArray* Offset, double addnodes,
                                              double addnodesEx, const TFloatRect* MBR,
                                              double buffer, const TBitArray* includeLinks,
                                              const TBitArray* addnodesExLinks);
  mutable std::vector<std::uint32_t> FReachMark;
  mutable std::uint32_t FReachStamp = 0;
  std::unique_ptr<iso::TMultiResult> FMultiResult;
  std::int32_t Fpasses = 0;
  std::int32_t Frounded = 0;
  std::int32_t Fdeviation = 0;

 public:
 protected:
  // A label of the current search: its cost and its predecessor. Node mode: the link that
  // settled the node, signed by the direction of travel (0 for a start); the predecessor node is
  // that link's other end. Turn mode: the label position of the directed link travelled before
  // (kNoLabel for a link entered at the start). A label is set when its entry of FSettled holds
  // the search's generation (kept apart, so that the many "settled?" tests read a compact
  // array).
  struct TLabel {
    float cost;
    std::int32_t pred;
  };
  static constexpr std::int32_t kNoLabel = -1;

  // Queue items of the searches: the tree search orders by cost, the goal-directed search by
  // cost plus estimate. Both keep the heap rules of TPQ; the node an item comes from is the other
  // end of its signed link.
  struct TTreeItem {
    float sortvar;  // = cost
    std::int32_t node;
    std::int32_t link;
    float Cost() const { return sortvar; }
  };
  struct TEstimateItem {
    float sortvar;
    float cost;
    std::int32_t node;
    std::int32_t link;
    float Cost() const { return cost; }
  };
  using TTreeQueue = TPQbase<TTreeItem, TPQNoEmpty>;
  using TEstimateQueue = TPQbase<TEstimateItem, TPQNoEmpty>;

  // Turn-mode items: enter the directed link of adjacency position toSlot, coming from the
  // directed link of label position from (kNoLabel at the start), with the cost at its far end;
  // the tree search orders by cost, the goal-directed search by cost plus estimate. The slot's
  // record gives the link and the node reached, so the items stay small.
  struct TTurnTreeItem {
    float sortvar;  // = cost
    std::int32_t from;
    std::uint32_t toSlot;
    float Cost() const { return sortvar; }
  };
  struct TTurnItem {
    float sortvar;
    float cost;
    std::int32_t from;
    std::uint32_t toSlot;
    float Cost() const { return cost; }
  };
  using TTurnTreeQueue = TPQbase<TTurnTreeItem, TPQNoEmpty>;
  using TTurnQueue = TPQbase<TTurnItem, TPQNoEmpty>;

  // How ExpandNode treats dead-end links.
  enum TCulDeSacUse : std::uint8_t { cdsUnused = 0, cdsLeaveOrigin = 1, cdsAlways = 2 };

  // Checks, loop-link refusal, the criterion's arrays, label sizing and a new generation.
  void PrepareSearch(std::int32_t startNode);
  // Label sizing and a new generation only: afterwards no node is reached.
  void ResetLabels(std::int32_t startNode);
  // Whether the labels belong to a search on the network as it is open now (not to an earlier
  // opening, whose sizes and numbers may differ).
  bool LabelsCurrent() const;
  void CalcTree(std::int32_t s, TSearchMode mode, std::int32_t n, const TIntegerList* nl,
                float bound);
  // Relaxes every usable link at u into queue (TTreeQueue or TEstimateQueue; the estimate is
  // used with the latter).
  template <class TQueue>
  void ExpandNode(TQueue& queue, std::int32_t u, const TFloatPoint& target, bool ignoreRestrictions,
                  TCulDeSacUse culDeSac, int noDriveThrough);
  // Labels are indexed by search number in node mode and by adjacency position in turn mode:
  // the slot through which a directed link leaves its node (TurnSlot); two more positions after
  // the slots hold the start link of a location search travelled from-to and to-from from the
  // start position (StartLabel), apart from the labels of entering that link in full.
  bool Settled(std::int32_t node) const {
    return FSettled[static_cast<std::size_t>(node)] == FGeneration;
  }
  void Settle(std::int32_t node, float cost, std::int32_t link) {
    FLabels[static_cast<std::size_t>(node)] = {cost, link};
    FSettled[static_cast<std::size_t>(node)] = FGeneration;
  }
  // The label position of a link travelled from-to (link > 0) or to-from (link < 0); kNoSlot
  // for a non-valid link.
  std::uint32_t TurnSlot(std::int32_t link) const;
  bool LinkSettled(std::int32_t link) const;
  const TLabel& LinkLabel(std::int32_t link) const { return FLabels[TurnSlot(link)]; }
  // The label position of the start link of a location search travelled from-to (ft) or
  // to-from, from the start position.
  std::int32_t StartLabel(bool ft) const;
  // The directed link of a label position, and the node (a search number) it leads to.
  std::int32_t LabelLink(std::int32_t label, std::int32_t& head) const;
  // Predecessor of a settled node (0 for the start). Inside the searches nodes are search
  // numbers (TNetwork::SearchNode); labels, queue items and targets use them.
  std::int32_t Predecessor(std::int32_t u) const;
  TFloatPoint Point(std::int32_t u) const;
  // The straight-line estimate of the goal-directed searches: PrepareEstimate fixes the target,
  // TargetDistance gives a search node's distance to it exactly as
  // TNetwork::DistanceBetweenPoints does, from coordinates kept in search order with the cosine
  // of each latitude (one cache line per node instead of an index and two coordinate arrays).
  void PrepareEstimate(const TFloatPoint& target);
  double TargetDistance(std::int32_t u) const;
  // Takes the next item of an unsettled node from the queue; false when the queue runs dry.
  template <class TQueue, class TItem>
  bool NextUnsettled(TQueue& queue, TItem& item) const {
    while (!queue.Empty()) {
      item = queue.DeqNonEmpty();
      if (!Settled(item.node)) return true;
    }
    return false;
  }
  // il := the positions 0..count-1 whose cost is reached and within MaxCost, cheapest first
  // (the list quicksort's order on equal costs), at most n.
  void SelectNearestN(std::int32_t count, const std::function<float(std::int32_t)>& cost,
                      TIntegerList& il, std::int32_t n) const;

  // ---- searches from a position on a link
  void CalcTreeDyn(const TLocation& loc, TApproach approach, TSearchMode mode, std::int32_t n,
                   const TLocationList* ll, float bound);
  // Cost (and route, when route is given) to a location after the last location search.
  // Arrivals through an end node set in skipNodes are left out. The target may lie on the start
  // link with another approach only when sameLinkApproach is false (the route services).
  float CostToLocation(const TLocation& loc, TApproach approach, TRoute* route,
                       const TBitArray* skipNodes = nullptr, bool sameLinkApproach = true);
  // The largest cost of a link under the current criterion (over every array of its kind).
  float LargestLinkCost(std::int32_t link) const;
  // The bound extension of a search: over the whole network, or over the given links.
  float ExtraCost();
  float ExtraCost(float largest) const;
  // Subtracts a target link's locations from the count still to reach.
  void TouchTargetLink(std::int32_t link, std::int64_t& remaining);

  // ---- turn mode
  void CalcTreeTurn(std::int32_t s, TSearchMode mode, std::int32_t n, const TIntegerList* nl,
                    float bound);
  // Relaxes every usable link at u (a search number) after arriving on the directed link of
  // label position from (kNoLabel at the start) with cost x into queue (TTurnTreeQueue, or
  // TTurnQueue whose items are ordered by cost + Falpha x distance to target, except the item
  // entering noEstimateLink).
  template <class TQueue>
  void ExpandTurn(TQueue& queue, std::int32_t from, std::int32_t u, double x,
                  bool ignoreRestrictions, TCulDeSacUse culDeSac, int noDriveThrough,
                  const TFloatPoint& target, std::int32_t noEstimateLink);
  // The turn cost of entering link after the directed link arrival (of label position from),
  // from the set in force at cost x: 0 when no restriction applies, negative when any applicable
  // restriction prohibits the move, else the cost of the two-link restriction or, without one, of
  // the applicable longer sequence examined last.
  float TurnCostFor(std::int32_t from, std::int32_t arrival, std::int32_t link, double x);
  // Whether the links of a sequence before its last two are those driven, in order, before the
  // directed link of label position from (which travels the last but one).
  bool SequenceDriven(std::int32_t from, const TIntegerList& links) const;
  bool UTurnPermitted(std::int32_t arrival, bool atToNode) const;
  // The label position of the cheapest settled arrival at a node, or kNoLabel.
  std::int32_t BestArrival(std::int32_t node) const;
  TRoute RouteFindTurn(std::int32_t node) const;
  // Takes the next item of a directed link not yet settled; false when the queue runs dry.
  template <class TQueue, class TItem>
  bool NextUnsettledTurn(TQueue& queue, TItem& item) const {
    while (!queue.Empty()) {
      item = queue.DeqNonEmpty();
      if (!Settled(static_cast<std::int32_t>(item.toSlot))) return true;
    }
    return false;
  }

  bool LinkPassesLimits(std::int32_t link) const;
  bool LinkIsOpen(std::int32_t link, std::int32_t node) const;
  // Cost of traversing link from its from-node (ft) or to-node, starting at accumulated cost x.
  float EdgeCost(std::int32_t link, bool ft, double x) const;
  // The minute of the week (0..10079) at a time in minutes from the start of the week.
  static std::size_t WeekMinute(double minutes);
  // A cost sum as a float: InfiniteCost (or its negative) when it lies beyond.
  static float CostToSingle(double value);
  // GetTime without its checks.
  float ModifiedTime(std::int32_t index, std::int32_t link) const;
  // Weight arrays for the common static cases (set by PrepareSearch), or nullptr when every
  // cost goes through EdgeCost (time slots, speed modifiers).
  const float* FWeightFT = nullptr;
  const float* FWeightTF = nullptr;
  std::int32_t HierarchyLevel(const TFloatPoint& from, const TFloatPoint& target) const;
  // Rebuilds the exit bits for a search that starts in area startArea.
  void PrepareNoDriveThroughExits(std::int32_t startArea);
  // Rebuilds the no-through-traffic bits so that areas area1 and area2 may be entered.
  void PrepareNoDriveThroughAreas(std::int32_t area1, std::int32_t area2);
  // The area a node lies in when all its links lie in one area, else 0.
  std::int32_t NodeArea(std::int32_t node) const;
  // Recomputes the single slots and the largest index of each slot table (after a table
  // changed).
  void CheckSlots();
  // Whether every index the criterion may use names an array the network has now.
  bool RouteTimeOK() const;
  bool RouteCostOK() const;
  bool TurnsOK() const;
  // Raises the setter's message when an array that the criterion (with turn costs) reads is
  // missing; without arguments for the criterion in force.
  void CheckCriterionArrays(TRouteCriteria criteria, bool turncosts) const;
  void CheckCriterionArrays() const { CheckCriterionArrays(FRouteCriteria, FTurnCosts); }
  // Closes a layer the calculator wrote; in-memory GeoJSON text is kept in GeoJSON.
  void CloseLayer(TGISWriter& writer, TGISFormat GF);
  // The checks and the state change of SetShortest, SetFastest and SetCheapest.
  void SetCriterion(TRouteCriteria criteria, bool turncosts);
  // Raises EOutOfRange unless [fromMinute, toMinute) is a non-empty span of the week.
  static void CheckPeriod(std::int32_t fromMinute, std::int32_t toMinute);
  // The index of the array of a criterion kind, with its own message.
  void CheckArrayIndex(std::int32_t index, bool time) const;
  void SetIncludeNodes(const TBitArray* nodes) { fIncludeNodes = nodes; }

  TNetwork& FNW;
  bool FTurnMode;
  TRouteCriteria FRouteCriteria = rcDist;
  bool FTurnCosts = false;
  std::int32_t FCostFT = 0;
  std::int32_t FCostTF = 0;
  std::vector<std::int32_t> FTimeFT;
  std::vector<std::int32_t> FTimeTF;
  std::vector<std::int32_t> FTurn;
  std::int32_t FTimeSingleSlot = 0;
  std::int32_t FTurnSingleSlot = 0;
  std::int32_t FTimeMaxIndex = 0;  // largest entry of FTimeFT and FTimeTF
  std::int32_t FTurnMaxIndex = 0;  // largest entry of FTurn
  float FStarttime = 0;
  float FMaxSpeed = 0;
  double FRelativeSpeed = 1;
  float FMaxICost = 0;
  const TBitArray* FSkipLinkList = nullptr;
  std::array<std::uint8_t, 10> FLimits{};  // index 1..9
  bool Fanylimit = false;
  TBitArray FNoDriveThroughBits;
  TBitArray FExitLinkFTBits;
  TBitArray FExitLinkTFBits;
  const TBitArray* fIncludeNodes = nullptr;
  std::array<double, 4> FLevelLimit{InfiniteCost, InfiniteCost, InfiniteCost, InfiniteCost};
  float Falpha = 0;
  bool FSmartInit = false;
  std::int32_t FThreads = 1;
  // The calculators RunOnClones works on, kept between calls with their labels, so that a small
  // operation on several threads does not size a network's labels again on every call.
  std::vector<std::unique_ptr<TCalc>> FWorkers;

  struct TSearchPoint {
    TFloatPoint point;
    double cosY;  // LatitudeCosine of point.y
  };
  TLargeVector<TSearchPoint> FSearchPoints;  // by search number, built by PrepareEstimate
  std::uint64_t FSearchPointsSerial = 0;     // the network's OpenSerial they belong to
  TSearchPoint FEstimateTarget{};
  TCoordinateUnit FEstimateUnit{};
  double FEstimateDistFactor = 0;
  TLargeVector<TLabel> FLabels;          // node mode: by search number; turn mode: by TurnSlot
  TLargeVector<std::uint32_t> FSettled;  // generation of the search that set each label
  std::uint32_t FGeneration = 0;
  std::uint64_t FLabelsSerial = 0;  // the network's OpenSerial when the labels were reset
  std::int32_t FStartNode = 0;
  std::int32_t Flinkdyn = 0;
  double Fpercentdyn = 0;
  TApproach Fapproachdyn = apIgnore;
  bool FStartFT = false;                  // the last location search left its start link from-to
  bool FStartTF = false;                  // ... and to-from
  std::vector<std::uint16_t> FLinkOnOff;  // target locations per link
  TTreeQueue PQ1;
  TEstimateQueue PQ2;
  TTurnTreeQueue PQT;
  TTurnQueue PQT2;
  TIntegerList FListOfTurns;  // restriction positions of the link being entered
  // The turn set of a search whose turn table names one set for the whole week (else nullptr).
  const TTurnRestrictions* FTurnSet = nullptr;
  TBitArray FNodeOnOff;
  std::int32_t FNearLink = 0;
  std::int32_t FNearNode = 0;
  TGISArray FGISarray;
  std::string FGeoJSON;
};

}  // namespace kvnet
