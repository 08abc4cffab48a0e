// Shared pieces of the matrix operations of TCalc and TRouteCalc (not a public header): the node
// filter around the stops, the number and time texts of the tables, moving and snapping stops,
// and TMatrixTable, which lays out a table of pairs and writes its records.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/kvnet_bitarray.h"
#include "foundation/kvnet_gistypes.h"
#include "foundation/kvnet_types.h"
#include "store/kvnet_locationlist.h"

namespace kvnet {

class TCalc;
class TGISWriter;
class TNetwork;

namespace matrix {

// The nodes inside the rectangle around points widened by buffer kilometres (borders included),
// or nullptr when buffer is not above 0. Geographic networks take the longitude margin at the
// latitude farthest from the equator (clamped near the poles).
std::unique_ptr<TBitArray> NodeFilter(const TNetwork& nw, double buffer,
                                      const std::vector<TFloatPoint>& points);

// Decimals d: d < 0 the general number format, 0 the value rounded, above 0 fixed with min(d, 10)
// decimals.
std::string FormatDecimals(double value, int decimals);
// Minutes as "1h 15m 30s", "5m 00s" or "15s".
std::string MinutesText(double minutes);
// A text value in double quotes, inner quotes doubled.
std::string Quoted(const std::string& text);

// Moves every item whose link is closed onto the nearest open link (percent 0 at its from-node,
// else 1), with smart initialisation on for the duration.
void MoveToNearestOpen(TCalc& calc, TLocationList& ll);
// Both lists (one when they are the same object).
void MoveToNearestOpen(TCalc& calc, TLocationList& ll1, TLocationList& ll2);
// Replaces each item's location by the nearest one to its point P (P is kept); distances (km)
// into offroad when it is given. skipLinks: leave out the links the network marks as skipped.
void SnapPoints(TNetwork& nw, TLocationList& ll, bool skipLinks, std::vector<double>* offroad);

// One side of a table: nodes or locations, optional names and off-road distances.
struct TMatrixStops {
  const TIntegerList* nl = nullptr;
  const TLocationList* ll = nullptr;
  const std::vector<std::string>* sl = nullptr;
  std::vector<double> offroad;  // point forms with an off-road speed: km from P to the network
  std::int32_t Count() const;
  // The stop on the network: a node's coordinate or the location's point.
  TFloatPoint NetworkPoint(const TNetwork& nw, std::int32_t i) const;
};

// The stops of a list of nodes or locations, without names.
inline TMatrixStops Stops(const TIntegerList& nl) {
  return {&nl, nullptr, nullptr, {}};
}
inline TMatrixStops Stops(const TLocationList& ll) {
  return {nullptr, &ll, nullptr, {}};
}
// TNetwork::CheckNodeList or CheckLocationList.
void CheckList(const TNetwork& nw, const TIntegerList& nl);
void CheckList(const TNetwork& nw, const TLocationList& ll);

// The in-memory matrices of both families: the list (or both lists) checked, then
// fill(from, to, sameList, extra, symmetric) computes the matrix.
using TMatrixFill =
    std::function<TMatrix(const TMatrixStops&, const TMatrixStops&, bool, bool, bool)>;
template <class TList>
TMatrix OneListMatrix(const TNetwork& nw, const TList& list, bool extra, bool symmetric,
                      const TMatrixFill& fill) {
  CheckList(nw, list);
  const TMatrixStops stops = Stops(list);
  return fill(stops, stops, true, extra, symmetric);
}
template <class TList>
TMatrix TwoListMatrix(const TNetwork& nw, const TList& list1, const TList& list2,
                      const TMatrixFill& fill) {
  CheckList(nw, list1);
  CheckList(nw, list2);
  return fill(Stops(list1), Stops(list2), false, false, false);
}

// The names of a list must be as many as its items (sl may be nullptr).
void CheckNames(const std::vector<std::string>* sl, std::int32_t count, const char* message);

// The network points of the stops of both sides, the origins first.
std::vector<TFloatPoint> StopPoints(const TNetwork& nw, const TMatrixStops& from,
                                    const TMatrixStops& to);
// A matrix of rows x columns zeros.
TMatrix SizedMatrix(std::int32_t rows, std::int32_t columns);

struct TMatrixTableOptions {
  bool dist = false;
  bool time = false;
  bool cost = false;
  bool directdist = false;
  bool routeobject = false;
  bool pairFamily = false;     // the time text goes into the Time field
  bool applyMaxCost = true;    // false: every pair is written
  bool unitSuffix = false;     // "DistanceKm" / "DistanceMi", "DirectDistKm" / ...
  bool rankField = false;      // field "N"
  bool reversedRoute = false;  // the route runs from the destination to the origin
  bool singleId = false;       // one field "ID" in place of ID_from and ID_to
  double offroadspeed = 0;     // point forms: km/h, 0 = off
  // The off-road legs also count between two equal points: the nearest and pair tables write
  // the value they ranked or routed; the matrices leave them out there, so that a point's own
  // cell stays 0.
  bool offroadAtSamePoint = false;
  bool mergeSections = false;  // OptimizePLinesSections
};

// The output switches every table call takes.
TMatrixTableOptions TableOutputs(bool dist, bool time, bool cost, bool directdist,
                                 bool routeobject);

// The point forms: snaps both lists (skipLinks: not onto the links the network marks as
// skipped), keeps the off-road distances in from and to when offroadspeed is not 0 (one array
// when the lists are the same object), then moves the items onto open links with nearestOpen.
void PreparePoints(TCalc& calc, TLocationList& ll1, TLocationList& ll2, TMatrixStops& from,
                   TMatrixStops& to, bool skipLinks, double offroadspeed, bool nearestOpen);

// One record ready for the writer.
struct TMatrixRecord {
  std::string attrib;
  std::vector<TFloatPointArrayEx> sections;  // empty: attribute-only record
};

class TMatrixTable {
 public:
  // geoJSON receives the text of GeoJSON output without a file.
  TMatrixTable(TCalc& calc, const TMatrixStops& from, const TMatrixStops& to,
               const TMatrixTableOptions& options, TGISFormat GF, std::string& geoJSON);
  ~TMatrixTable();
  TMatrixTable(const TMatrixTable&) = delete;
  TMatrixTable& operator=(const TMatrixTable&) = delete;

  // Route geometry is written / routes are traced.
  bool Geometry() const { return FGeometry; }
  bool Trace() const { return FTrace; }

  // Opens the writer and writes the header.
  void Open(const std::string& filename);
  // The record of pair (i, j): v is the search cost (InfiniteCost or below 0: no route), route
  // the traced route (needed when Trace()). False when the pair gives no record. c is the
  // calculator that found the route (its criterion arrays give time and cost).
  bool MakeRecord(const TCalc& c, std::int32_t i, std::int32_t j, float v, const TRoute* route,
                  std::int32_t rank, TMatrixRecord& record) const;
  void Write(TMatrixRecord& record);
  bool FileIsFull();
  // Closes the writer, keeps the GeoJSON text, releases the writer unless it is the array
  // writer; raises "Matrix is not complete" when the file was full.
  void Close();

 private:
  std::string IdValue(const TMatrixStops& stops, std::int32_t i, bool textField) const;

  TCalc& FCalc;
  const TMatrixStops& FFrom;
  const TMatrixStops& FTo;
  TMatrixTableOptions FOptions;
  TGISFormat FGF;
  std::string& FGeoJSON;
  bool FGeometry = false;
  bool FTrace = false;
  bool FIdFromText = false;
  bool FIdToText = false;
  bool FFull = false;
  std::unique_ptr<TGISWriter> FWriter;
};

}  // namespace matrix
}  // namespace kvnet
