// The shared pieces of the matrix operations: node filter, number and time texts, moving and
// snapping stops, and the table of pairs (layout, record values, writer handling).
#include <algorithm>
#include <cmath>
#include <numbers>

#include "foundation/kvnet_exceptions.h"
#include "foundation/kvnet_format.h"
#include "gisout/kvnet_giswriter.h"
#include "routes/kvnet_matrix_table.h"
#include "routing/kvnet_calc.h"
#include "spatial/kvnet_spatialsearch.h"
#include "store/kvnet_coordunit.h"
#include "store/kvnet_network.h"

namespace kvnet::matrix {

namespace {

// Dividing kilometres by this gives miles; MakeRecord converts distances just before writing them.
constexpr double kKmPerMile = 1.609344;
// Beyond this latitude (degrees) the longitude margin is taken as at this latitude.
constexpr double kPoleClamp = 89.0;

}  // namespace

// Returns a bit per node, set for nodes inside the stops' bounding box widened by buffer on every
// side. Returns null when buffer is not positive (NaN included) or there are no points.
std::unique_ptr<TBitArray> NodeFilter(const TNetwork& nw, double buffer,
                                      const std::vector<TFloatPoint>& points) {
  if (!(buffer > 0) || points.empty()) return nullptr;
  TFloatRect r = BoundingRect(points);
  double dx = 0;
  double dy = 0;
  const TCoordinateUnit unit = nw.CoordinateUnit();
  if (IsAngularUnit(unit)) {
    // For angular units the buffer is taken as a share of 40000 per full circle. Buffer 10 in
    // degrees gives d = 0.00025 and dy = 0.09 degrees.
    const double d = buffer / 40000.0;
    // Radians, degrees, and 400 for any other angular unit.
    const double fullCircle = unit == cuRad ? 2 * std::numbers::pi : unit == cuDeg ? 360.0 : 400.0;
    dy = d * fullCircle;
    // The latitude farthest from the equator, in degrees, clamped near the poles.
    const double toDegrees = 360.0 / fullCircle;
    // Uses the latitude of the widened box edge farthest from the equator, so the east-west margin
    // is wide enough for every part of the box.
    const double farthest = std::max(std::fabs(r.ymin - dy), std::fabs(r.ymax + dy)) * toDegrees;
    // Clamping at 89 degrees keeps the cosine away from 0 near the poles, where dx would grow
    // without bound.
    const double lat = std::min(farthest, kPoleClamp) * std::numbers::pi / 180.0;
    // A longitude step is shorter by cos(lat), so dx is stretched: dy = 0.09 degrees at 60 degrees
    // latitude gives dx = 0.18.
    dx = dy / std::cos(lat);
  } else {
    // Projected units use one margin for both axes: the buffer divided by the network's distance
    // factor.
    dx = dy = buffer / nw.DistFactor();
  }
  r.xmin -= dx;
  r.xmax += dx;
  r.ymin -= dy;
  r.ymax += dy;
  auto filter = std::make_unique<TBitArray>();
  // Nodes are numbered from 1, so the size is NodeCount + 1 and bit 0 is never set.
  filter->SetSize(static_cast<std::int64_t>(nw.NodeCount()) + 1);
  const double* x = nw.XArray();
  const double* y = nw.YArray();
  for (std::int32_t node = 1; node <= nw.NodeCount(); ++node) {
    const auto k = static_cast<std::size_t>(node);
    // Box edges are inclusive.
    if (x[k] >= r.xmin && x[k] <= r.xmax && y[k] >= r.ymin && y[k] <= r.ymax)
      filter->SetBit2(node, true);
  }
  return filter;
}

std::string FormatDecimals(double value, int decimals) {
  if (decimals < 0) return FormatGeneral(value);
  if (decimals == 0) return FormatGeneral(std::nearbyint(value));
  return FormatFixed(value, std::min(decimals, 10));
}

// Converts minutes to text with truncated seconds: 125.75 gives "2h 05m 45s", 7.25 gives "7m 15s",
// 0.5 gives "30s" and 1.999 gives "1m 59s".
std::string MinutesText(double minutes) {
  const double m = std::trunc(minutes);
  const auto whole = static_cast<std::int64_t>(m);
  const auto seconds = static_cast<std::int64_t>(std::trunc((minutes - m) * 60));
  const auto two = [](std::int64_t v) { return (v < 10 ? "0" : "") + std::to_string(v); };
  if (whole / 60 > 0)
    return std::to_string(whole / 60) + "h " + two(whole % 60) + "m " + two(seconds) + "s";
  // Reached only for times under an hour, so this case is whole == 0 and only seconds are shown.
  if (whole % 60 == 0) return std::to_string(seconds) + "s";
  return std::to_string(whole % 60) + "m " + two(seconds) + "s";
}

// Wraps text in double quotes and doubles each inner quote: a"b becomes "a""b".
std::string Quoted(const std::string& text) {
  std::string result = "\"";
  for (const char c : text) {
    if (c == '"') result += '"';
    result += c;
  }
  result += '"';
  return result;
}

// Each location that NearestOpenDyn places on another link is moved to that link's end at the
// returned node: percent 0 at the from-node, 1 otherwise. SmartInit is forced on for the searches
// and set back on any exit by the guard.
void MoveToNearestOpen(TCalc& calc, TLocationList& ll) {
  const TNetwork& nw = calc.Network();
  const bool smart = calc.SmartInit();
  struct TRestore {
    TCalc& calc;
    bool smart;
    ~TRestore() { calc.SetSmartInit(smart); }
  } restore{calc, smart};
  calc.SetSmartInit(true);
  for (std::int32_t i = 0; i < ll.Count(); ++i) {
    TLocationListItem item = ll[i];
    std::int32_t node = 0;
    std::int32_t link = 0;
    float cost = 0;
    calc.NearestOpenDyn(item.loc, node, link, cost);
    // When no link is found, or the location is already on the found link, it is kept as it is.
    if (link == 0 || link == item.loc.link) continue;
    item.loc.link = link;
    item.loc.percent = node == nw.Link2FromNode(link) ? 0.0 : 1.0;
    ll.SetItem(i, item);
  }
}

// When both arguments are the same list, it is moved once only.
void MoveToNearestOpen(TCalc& calc, TLocationList& ll1, TLocationList& ll2) {
  MoveToNearestOpen(calc, ll1);
  if (&ll2 != &ll1) MoveToNearestOpen(calc, ll2);
}

// Snaps each point of ll to a location on the network, optionally ignoring the network's skip
// links. With offroad it also records each point's distance to its location, index by index, and
// throws when a point has no link.
void SnapPoints(TNetwork& nw, TLocationList& ll, bool skipLinks, std::vector<double>* offroad) {
  TSpatialSearch search(nw);
  // Lives in this scope because the search keeps only a pointer to it.
  TBitArray skipped;
  if (skipLinks) {
    nw.SkipLinks2BitArray(skipped);
    search.SetSkipLinks(&skipped);
  }
  if (offroad == nullptr) {
    search.NearestLocationSimpleList(ll);
    return;
  }
  // Resized to one zeroed entry per point before filling.
  offroad->assign(static_cast<std::size_t>(ll.Count()), 0.0);
  for (std::int32_t i = 0; i < ll.Count(); ++i) {
    TLocationListItem item = ll[i];
    std::int32_t side = 0;
    double distance = 0;
    TFloatPoint onLink;
    search.NearestLocation(item.P, item.loc, side, distance, onLink);
    if (item.loc.link == 0) throw Exception("No link found for a point");
    (*offroad)[static_cast<std::size_t>(i)] = distance;
    ll.SetItem(i, item);
  }
}

// Snaps both lists, or only once when they are the same object, whose off-road distances are then
// copied into to. Moving to open links comes after, so off-road distances measure to the snapped
// location, not the moved one.
void PreparePoints(TCalc& calc, TLocationList& ll1, TLocationList& ll2, TMatrixStops& from,
                   TMatrixStops& to, bool skipLinks, double offroadspeed, bool nearestOpen) {
  TNetwork& nw = calc.Network();
  const bool same = &ll1 == &ll2;
  SnapPoints(nw, ll1, skipLinks, offroadspeed != 0 ? &from.offroad : nullptr);
  if (!same) SnapPoints(nw, ll2, skipLinks, offroadspeed != 0 ? &to.offroad : nullptr);
  if (same) to.offroad = from.offroad;
  if (nearestOpen) MoveToNearestOpen(calc, ll1, ll2);
}

void CheckList(const TNetwork& nw, const TIntegerList& nl) {
  nw.CheckNodeList(nl);
}

void CheckList(const TNetwork& nw, const TLocationList& ll) {
  nw.CheckLocationList(ll);
}

// A null names list is accepted; otherwise it needs exactly count names.
void CheckNames(const std::vector<std::string>* sl, std::int32_t count, const char* message) {
  if (sl != nullptr && static_cast<std::int32_t>(sl->size()) != count) throw Exception(message);
}

// Collects from's points, then to's; a list passed as both appears twice, which does not change
// the bounding box.
std::vector<TFloatPoint> StopPoints(const TNetwork& nw, const TMatrixStops& from,
                                    const TMatrixStops& to) {
  std::vector<TFloatPoint> points;
  for (const TMatrixStops* stops : {&from, &to}) {
    for (std::int32_t i = 0; i < stops->Count(); ++i)
      points.push_back(stops->NetworkPoint(nw, i));
  }
  return points;
}

// Returns rows vectors of columns zeros each.
TMatrix SizedMatrix(std::int32_t rows, std::int32_t columns) {
  return {static_cast<std::size_t>(rows),
          std::vector<float>(static_cast<std::size_t>(columns), 0.0f)};
}

TMatrixTableOptions TableOutputs(bool dist, bool time, bool cost, bool directdist,
                                 bool routeobject) {
  TMatrixTableOptions options;
  options.dist = dist;
  options.time = time;
  options.cost = cost;
  options.directdist = directdist;
  options.routeobject = routeobject;
  return options;
}

// A node list takes precedence; ll must be set when nl is null.
std::int32_t TMatrixStops::Count() const {
  return nl != nullptr ? nl->Count() : ll->Count();
}

TFloatPoint TMatrixStops::NetworkPoint(const TNetwork& nw, std::int32_t i) const {
  if (nl != nullptr) return nw.Node2Coordinate((*nl)[i]);
  return nw.Location2Coordinate((*ll)[i].loc, 0);
}

// ---- the table

TMatrixTable::TMatrixTable(TCalc& calc, const TMatrixStops& from, const TMatrixStops& to,
                           const TMatrixTableOptions& options, TGISFormat GF, std::string& geoJSON)
    : FCalc(calc), FFrom(from), FTo(to), FOptions(options), FGF(GF), FGeoJSON(geoJSON) {
  // Route geometry is written only when asked for and when the format is neither DBF nor CSV.
  FGeometry = options.routeobject && GF != gfDBF && GF != gfCSV;
  // Outside the pair family, TimeAsText also needs a route time, since its column is written
  // whenever TimeFormatAsString is set.
  const bool timeWanted = options.time || (!options.pairFamily && calc.TimeFormatAsString);
  // The search value v gives only the criterion's own quantity, so a route must be traced when any
  // other quantity is written. Under rcDist that means time or cost, under rcTime distance or
  // cost, and under rcCost distance or time.
  switch (calc.RouteCriteria()) {
    case rcDist:
      FTrace = timeWanted || options.cost;
      break;
    case rcTime:
      FTrace = options.dist || options.cost;
      break;
    case rcCost:
      FTrace = options.dist || timeWanted;
      break;
  }
  // Geometry always needs the route.
  FTrace = FTrace || FGeometry;
}

TMatrixTable::~TMatrixTable() = default;

void TMatrixTable::Open(const std::string& filename) {
  TNetwork& nw = FCalc.Network();
  // The writer gets the calculator's GIS array and pen before any field is added.
  FWriter = nw.GISoutputInit(filename, FGF);
  FWriter->GISarray = &FCalc.GISarray();
  FWriter->Pen = FCalc.MIPen;
  FWriter->SetOptimizePLinesSections(FOptions.mergeSections);
  struct TField {
    std::string name;
    TGISField type;
    std::int32_t width;
  };
  std::vector<TField> fields;
  // Without names the ID is an integer column. With names the writer picks type and width from
  // them, the width capped at 254 to fit the byte passed to AddField, and text records whether
  // values must be quoted.
  const auto idField = [&](const char* name, const TMatrixStops& stops, bool& text) {
    if (stops.sl == nullptr) {
      text = false;
      fields.push_back({name, gfInteger, 0});
      return;
    }
    std::int32_t width = 0;
    const TGISField type = FWriter->SL2GISField(*stops.sl, width);
    text = type != gfInteger;
    fields.push_back({name, type, std::min(width, 254)});
  };
  // The field order set here must match the order in which MakeRecord appends values: IDs, N,
  // distance, time, cost, direct distance.
  if (FOptions.singleId) {
    fields.push_back({"ID", gfInteger, 0});
  } else {
    idField("ID_from", FFrom, FIdFromText);
    idField("ID_to", FTo, FIdToText);
  }
  if (FOptions.rankField) fields.push_back({"N", gfSmallInt, 0});
  // Only with unitSuffix: "DistanceKm" or "DistanceMi", and likewise for DirectDist.
  const std::string suffix =
      FOptions.unitSuffix ? (FCalc.DistanceUnit == duMiles ? "Mi" : "Km") : "";
  if (FOptions.dist) fields.push_back({"Distance" + suffix, gfFloat, 0});
  // The pair family writes one Time column, as 12-character text when TimeFormatAsString is set.
  // The other tables write a numeric Time when asked and a TimeAsText column whenever
  // TimeFormatAsString is set.
  if (FOptions.pairFamily) {
    if (FOptions.time) {
      if (FCalc.TimeFormatAsString) {
        fields.push_back({"Time", gfChar, 12});
      } else {
        fields.push_back({"Time", gfFloat, 0});
      }
    }
  } else {
    if (FOptions.time) fields.push_back({"Time", gfFloat, 0});
    if (FCalc.TimeFormatAsString) fields.push_back({"TimeAsText", gfChar, 12});
  }
  if (FOptions.cost) fields.push_back({"Cost", gfFloat, 0});
  if (FOptions.directdist) fields.push_back({"DirectDist" + suffix, gfFloat, 0});
  // Objects are lines when geometry is written and have no object type otherwise.
  FWriter->StartHeader(static_cast<std::int32_t>(fields.size()), FGeometry ? otPline : otNone);
  for (const TField& f : fields)
    FWriter->AddField(f.name, f.type, static_cast<std::uint8_t>(f.width), 0);
}

std::string TMatrixTable::IdValue(const TMatrixStops& stops, std::int32_t i, bool textField) const {
  // Without names the index itself is written, starting at 0.
  if (stops.sl == nullptr) return std::to_string(i);
  const std::string& name = (*stops.sl)[static_cast<std::size_t>(i)];
  return textField ? Quoted(name) : name;
}

// Builds one record for pair (i, j) with search value v, returning false when the pair is dropped.
// The route is dereferenced whenever a reached pair needs a quantity other than the criterion's,
// so the caller must have traced it in those cases, as Trace() demands.
bool TMatrixTable::MakeRecord(const TCalc& c, std::int32_t i, std::int32_t j, float v,
                              const TRoute* route, std::int32_t rank, TMatrixRecord& record) const {
  const TNetwork& nw = FCalc.Network();
  const float maxCost = FOptions.applyMaxCost ? FCalc.MaxCost : 0;
  // -1 means no route, and values from 1e37 up also count as unreached.
  const bool reached = v >= 0 && v < 1e37f;
  // Under an applied max cost, unreached pairs and pairs above it are dropped. Without one,
  // unreached pairs are still written, with -1 values.
  if (maxCost != 0 && (!reached || v > maxCost)) return false;
  const TRouteCriteria crit = FCalc.RouteCriteria();
  const bool miles = FCalc.DistanceUnit == duMiles;
  const bool timeText = FCalc.TimeFormatAsString;
  double distance = -1;
  double time = -1;
  double cost = -1;
  const bool wantDist = FOptions.dist || crit == rcDist;
  const bool wantTime = FOptions.time || timeText || crit == rcTime;
  double d1 = 0;
  double d2 = 0;
  if (reached) {
    // The criterion's own quantity is v itself; the others come from the traced route.
    if (wantDist) distance = crit == rcDist ? v : nw.RouteLength(*route);
    if (wantTime) time = crit == rcTime ? v : c.RouteTime(*route);
    if (FOptions.cost) cost = crit == rcCost ? v : c.RouteCost(*route);
    // Off-road legs need the point lists, whose distances PreparePoints or the callers filled.
    if (FOptions.offroadspeed != 0 && !FFrom.offroad.empty()) {
      const TFloatPoint& p1 = (*FFrom.ll)[i].P;
      const TFloatPoint& p2 = (*FTo.ll)[j].P;
      // Two stops on the same point get no off-road legs unless offroadAtSamePoint is set.
      if (!(p1 == p2) || FOptions.offroadAtSamePoint) {
        d1 = FFrom.offroad[static_cast<std::size_t>(i)];
        d2 = FTo.offroad[static_cast<std::size_t>(j)];
        if (wantDist) distance += d1 + d2;
        // Off-road time is in minutes at offroadspeed: legs of 0.4 and 0.1 km at 30 give 1 minute.
        if (wantTime) time += (d1 + d2) / FOptions.offroadspeed * 60;
      }
      // Max cost is checked again with the legs included, for the distance and time criteria only.
      if (maxCost != 0 &&
          ((crit == rcDist && distance > maxCost) || (crit == rcTime && time > maxCost))) {
        return false;
      }
    }
    // Comes after the max cost checks, so those compare unconverted values; the -1 of an unreached
    // pair is never converted.
    if (miles) distance /= kKmPerMile;
  }
  // Values are joined with commas, in the same order as the fields Open declared.
  std::string& a = record.attrib;
  if (FOptions.singleId) {
    a = std::to_string(i);
  } else {
    a = IdValue(FFrom, i, FIdFromText) + "," + IdValue(FTo, j, FIdToText);
  }
  if (FOptions.rankField) a += "," + std::to_string(rank);
  const auto number = [](double value, int decimals) {
    // -1 is written as "-1" whatever the decimals.
    return value == -1 ? std::string("-1") : FormatDecimals(value, decimals);
  };
  // Unreached pairs show "-1" as their time text.
  const std::string text = reached ? MinutesText(time) : std::string("-1");
  if (FOptions.dist) a += "," + number(distance, FCalc.DecimalsDist);
  if (FOptions.pairFamily) {
    if (FOptions.time) a += "," + (timeText ? Quoted(text) : number(time, FCalc.DecimalsTime));
  } else {
    if (FOptions.time) a += "," + number(time, FCalc.DecimalsTime);
    if (timeText) a += "," + Quoted(text);
  }
  // Cost uses general formatting, not DecimalsDist or DecimalsTime.
  if (FOptions.cost) a += "," + (cost == -1 ? std::string("-1") : FormatGeneral(cost));
  if (FOptions.directdist) {
    // Straight distance between the two stops' network points, written for unreached pairs too.
    double direct = nw.DistanceBetweenPoints(FFrom.NetworkPoint(nw, i), FTo.NetworkPoint(nw, j));
    if (miles) direct /= kKmPerMile;
    a += "," + FormatDecimals(direct, FCalc.DecimalsDist);
  }
  record.sections.clear();
  // Geometry is written only for a reached pair with nonzero cost and a route of at least one
  // link.
  if (FGeometry && reached && v != 0 && route != nullptr && !route->links.empty()) {
    // Off-road legs from the start's point to the route and from the route to the end's point.
    TFloatPointArrayEx line = nw.GetGISSectionRoute(*route);
    // With reversedRoute the route runs from the to stop to the from stop, so the legs swap ends
    // and distances.
    const bool reversed = FOptions.reversedRoute;
    const double startOff = reversed ? d2 : d1;
    const double endOff = reversed ? d1 : d2;
    // A lead leg runs from the start point to the first route point only when the start's off-road
    // distance is positive, and the tail at the end likewise. d1 and d2 stay 0 when no off-road
    // legs were added.
    if (startOff > 0 && line.Count > 0) {
      TFloatPointArrayEx lead;
      lead.Pnt = {reversed ? (*FTo.ll)[j].P : (*FFrom.ll)[i].P, line.Pnt[0]};
      lead.Count = 2;
      record.sections.push_back(std::move(lead));
    }
    // Taken before line is moved into the record.
    const TFloatPoint last = line.Pnt[static_cast<std::size_t>(line.Count) - 1];
    record.sections.push_back(std::move(line));
    if (endOff > 0) {
      TFloatPointArrayEx tail;
      tail.Pnt = {last, reversed ? (*FFrom.ll)[i].P : (*FTo.ll)[j].P};
      tail.Count = 2;
      record.sections.push_back(std::move(tail));
    }
  }
  return true;
}

void TMatrixTable::Write(TMatrixRecord& record) {
  // Writes one object per record, with its sections added by index.
  FWriter->AddObject(static_cast<std::int32_t>(record.sections.size()), false, record.attrib);
  for (std::size_t k = 0; k < record.sections.size(); ++k)
    FWriter->AddSection(static_cast<std::int32_t>(k), record.sections[k]);
}

bool TMatrixTable::FileIsFull() {
  // Sticky: once the writer reports full, the table stays full, so Close still throws after the
  // loop has stopped.
  FFull = FFull || FWriter->FileIsFull();
  return FFull;
}

// Closes and releases the writer first and copies GeoJSON output to the caller's string, then
// throws when the file filled up.
void TMatrixTable::Close() {
  FWriter->Close();
  if (FGF == gfGeoJSON) FGeoJSON = FWriter->GeoJSON;
  FWriter.reset();
  if (FFull) throw Exception("Matrix is not complete (2 GB limit reached)");
}

}  // namespace kvnet::matrix

namespace kvnet {

// Checks in this order: name list lengths, symmetric only for one list object, time and cost
// arrays when those are wanted, a non-negative offroadspeed for point lists, then the criterion
// arrays. lists names the lists in messages, such as "LL1 and SL1 need to have same length".
void TCalc::CheckMatrixTable(const char* lists, const matrix::TMatrixStops& from,
                             const matrix::TMatrixStops& to, bool sameList, bool symmetric,
                             bool timeWanted, bool cost, bool points, double offroadspeed) const {
  const std::string l = lists;
  matrix::CheckNames(from.sl, from.Count(), (l + "1 and SL1 need to have same length").c_str());
  matrix::CheckNames(to.sl, to.Count(), (l + "2 and SL2 need to have same length").c_str());
  if (symmetric && !sameList) {
    throw Exception("Symmetric is not possible when " + l + "1 and " + l + "2 are different");
  }
  if (timeWanted && !RouteTimeOK()) throw Exception("Time arrays has not been setup");
  if (cost && !RouteCostOK()) throw Exception("Cost arrays has not been setup");
  if (points && offroadspeed < 0) throw Exception("Offroadspeed must be >= 0");
  CheckCriterionArrays();
}

}  // namespace kvnet
