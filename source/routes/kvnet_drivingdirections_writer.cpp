// The table of the driving directions: fields, the five layouts and the instruction records.
#include "routes/kvnet_drivingdirections_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "foundation/kvnet_codepage.h"
#include "foundation/kvnet_exceptions.h"
#include "foundation/kvnet_format.h"
#include "gisout/kvnet_giswriter.h"
#include "gisout/kvnet_giswritershp.h"
#include "routes/kvnet_drivingdirections.h"
#include "routes/kvnet_routecalc.h"
#include "routes/kvnet_turntexts.h"
#include "store/kvnet_network.h"
#include "store/kvnet_network_checks.h"
#include "store/kvnet_network_export.h"

namespace kvnet {

namespace {

// Kilometres per statute mile, as in the tour code.
constexpr double kKmPerMile = 1.609344;

// (0, 0) counts as no off-road point.
bool HasPoint(const TFloatPoint& p) {
  return p.x != 0 || p.y != 0;
}

// Character field widths are kept in 1..254: 0 becomes 1, 300 becomes 254.
std::uint8_t FieldWidth(std::int64_t width) {
  return static_cast<std::uint8_t>(std::clamp<std::int64_t>(width, 1, 254));
}

// A value with the engine's decimals: < 0 the general format, 0 rounded, else fixed.
std::string WithDecimals(double value, std::int32_t decimals) {
  // Decimals above 10 are capped at 10; 0 rounds to a whole number, so 12.7 gives 13.
  if (decimals < 0) return FormatGeneral(value);
  if (decimals == 0) return FormatGeneral(std::nearbyint(value));
  return FormatFixed(value, std::min(decimals, 10));
}

// The numbers of one record, in kilometres and minutes.
struct TRecordValues {
  // Distances in km and times in minutes until Record converts distances for duMiles; turn -1
  // marks via and point-of-interest records.
  double dist = 0;
  double time = 0;
  double cost = 0;
  double direct = 0;
  std::int32_t turn = 0;
  std::string name;
  std::int32_t via = 0;
  std::int32_t linkID = 0;
};

}  // namespace

// One table: the fields, then the records of the layout (a friend of TDrivingDirections).
class TDirectionsWriter {
 public:
  TDirectionsWriter(TDrivingDirections& dd, TGISWriter* output, const TLocationList* ll)
      : D(dd), NW(dd.FNW), C(dd.FRouteCalc), Out(output), LL(ll), Legs(dd.FRoutes) {
    // Derived once per table: DirectDist is never written per link (cmSeparate), road names only
    // in the two layouts that name roads, the any* switches decide whether values are computed at
    // all, and off-road parts exist only for location tours with a positive speed.
    const TConcatenationMode mode = D.FConcatenationMode;
    fDirectDist = D.FDirectDist && mode != cmSeparate;
    fNames = D.FRoadFileID != 0 && (mode == cmDrivingDirections || mode == cmSeparate);
    anyTime = D.FTime || D.FTotalTime || D.FSpeed || D.FTimeStampFormat != tfSkip;
    anyDist = D.FDist || D.FTotalDist || D.FSpeed;
    anyCost = D.FCost || D.FTotalCost;
    offRoad = LL != nullptr && D.FOffRoadSpeed > 0;
  }

  void WriteHeader();
  void WriteBody();

 private:
  // ---- links and records
  double Part(const TRouteEx& leg, std::size_t k, double& from, double& to) const;
  std::int32_t TravelSign(const TRouteEx& leg, std::size_t k) const;
  void LinkSection(const TRouteEx& leg, std::size_t k, double from, double to,
                   TFloatPointArrayEx& section) const;
  double LinkCost(std::int32_t signedLink) const;
  double LinkTime(std::int32_t signedLink) const;
  void Record(TRecordValues v, std::vector<TFloatPointArrayEx>& sections);
  void AttributeRecord(TRecordValues v) {
    std::vector<TFloatPointArrayEx> none;
    Record(std::move(v), none);
  }
  // The via record of the stop at a tour position (1-based number).
  void Via(std::int32_t number, std::int32_t stop);
  // The stop's point and the point of the network where the leg leaves or reaches it.
  bool OffRoadLine(std::int32_t stop, const TFloatPoint& onNetwork, TFloatPointArrayEx& line,
                   double& km) const;
  void OffRoadRecord(std::int32_t stop, const TFloatPoint& onNetwork, bool fromStop);
  double OffRoadTime(double km) const;
  // The leg's polyline, or the point of the stop's location when it is empty.
  TFloatPoint LegStart(const TRouteEx& leg, const TFloatPointArrayEx& line) const;
  TFloatPoint LegEnd(const TRouteEx& leg, const TFloatPointArrayEx& line) const;

  // ---- layouts
  void VeryCompact();
  void Compact(bool offRoadRecords);
  void Separate();
  void Instructions();
  void WritePending();
  void PointsOfInterest(const TRouteEx& leg, std::size_t k);
  bool PointsOnTravelledPart(const TRouteEx& leg, std::size_t k);

  TDrivingDirections& D;
  TNetwork& NW;
  TRouteCalc& C;
  TGISWriter* Out;  // null: only check the turn codes
  const TLocationList* LL;
  const TRouteExArray& Legs;
  bool fDirectDist = false;
  bool fNames = false;
  bool anyTime = false;
  bool anyDist = false;
  bool anyCost = false;
  bool offRoad = false;
  // Running totals for the Total fields; sumTime is also the clock for TimeStamp.
  double sumDist = 0;
  double sumTime = 0;
  double sumCost = 0;
  double sumDirect = 0;
  // The pending instruction.
  std::vector<std::pair<std::size_t, std::size_t>> pending;  // (leg, link position)
  // Road-name id the pending record will carry.
  std::int32_t pendingName = 0;
  // Turn code written with the pending record when it is flushed.
  std::int32_t pendingTurn = 0;
  // Exits of the roundabout passed since entering it.
  std::int32_t exitCounter = 0;
  // Whether the last queued link lies on a roundabout.
  bool roundabout = false;
  std::int32_t lastLink = 0;
  // Reused buffer of WritePending; its Count, not Pnt.size(), gives the points in use.
  TFloatPointArrayEx polyline;
  // Scratch geometry of one link for WritePending.
  TFloatPointArrayEx section;
};

// Fields are added in exactly the order Record emits values; a field added here needs its value at
// the same place there.
void TDirectionsWriter::WriteHeader() {
  struct TField {
    const char* name;
    TGISField type;
    std::int64_t width;
  };
  std::vector<TField> fields;
  const bool via = !D.FViaList.empty();
  const TConcatenationMode mode = D.FConcatenationMode;
  // Text widths in the writer's own encoding, counted as RoadNameFieldWidth counts the names.
  const std::uint16_t cp = ResolveCodePage(Out->Codepage());
  const auto unitBytes = static_cast<std::int64_t>(ColumnBytesPerUnit(cp));
  const auto length = [cp, unitBytes](const std::string& s) {
    return static_cast<std::int64_t>(TextWidth(s, cp)) * unitBytes;
  };
  if (via) fields.push_back({"ID", gfInteger, 0});
  if (mode == cmSeparate) fields.push_back({"LinkID", gfInteger, 0});
  // One Name column serves road names, via names and, in the instruction layout, point-of-interest
  // names, so its width is the largest of them and at least 1.
  if (fNames || via) {
    std::int64_t width = 1;
    if (fNames) width = std::max<std::int64_t>(width, RoadNameFieldWidth(NW, D.FRoadFileID, *Out));
    for (const TVia& v : D.FViaList)
      width = std::max(width, length(v.Name));
    if (mode == cmDrivingDirections && D.FPOI != nullptr) {
      for (std::int32_t i = 0; i < D.FPOI->Count(); ++i)
        width = std::max(width, length((*D.FPOI)[i].Name));
    }
    fields.push_back({"Name", gfChar, width});
  }
  if (D.FDist) fields.push_back({"Dist", gfFloat, 0});
  if (D.FTotalDist) fields.push_back({"TotalDist", gfFloat, 0});
  if (D.FTime) fields.push_back({"Time", gfFloat, 0});
  if (D.FTotalTime) fields.push_back({"TotalTime", gfFloat, 0});
  // Example: "23:59" needs 5 characters, "12:59 PM" needs 8.
  switch (D.FTimeStampFormat) {
    case tf24hour:
      fields.push_back({"TimeStamp", gfChar, 5});
      break;
    case tf12hour:
      fields.push_back({"TimeStamp", gfChar, 8});
      break;
    case tfFloat:
      fields.push_back({"TimeStamp", gfFloat, 0});
      break;
    case tfString:
      fields.push_back({"TimeStamp", gfChar, 12});
      break;
    default:
      break;
  }
  if (D.FSpeed) fields.push_back({"Speed", gfFloat, 0});
  if (D.FCost) fields.push_back({"Cost", gfFloat, 0});
  if (D.FTotalCost) fields.push_back({"TotalCost", gfFloat, 0});
  if (fDirectDist) fields.push_back({"DirectDist", gfFloat, 0});
  if (D.FTotalDirectDist) {
    // dBASE field names hold 10 characters.
    const bool dbase = dynamic_cast<TGISWriterDBF*>(Out) != nullptr;
    // A TGISWriterDBF, or a type derived from it, gets the short name.
    fields.push_back({dbase ? "TotDirDist" : "TotalDirectDist", gfFloat, 0});
  }
  if (mode == cmDrivingDirections) {
    fields.push_back({"Turn", gfInteger, 0});
    if (D.FTurnText != nullptr) {
      // UTF-8 lengths come from the turn texts directly; other code pages multiply characters by
      // bytes per unit.
      const std::int64_t width = cp == kCodePageUtf8 ? D.FTurnText->MaxTextLengthUTF8()
                                                     : D.FTurnText->MaxTextLength() * unitBytes;
      fields.push_back({"TurnText", gfChar, width});
    }
  }
  // The table holds polylines; the count passed must match the fields added next.
  Out->StartHeader(static_cast<std::int32_t>(fields.size()), otPline);
  for (const TField& f : fields)
    Out->AddField(f.name, f.type, f.type == gfChar ? FieldWidth(f.width) : 0, 0);
  Out->SetOptimizePLinesSections(true);
}

void TDirectionsWriter::WriteBody() {
  // The default branch serves cmDrivingDirections; CheckSettings has already rejected values past
  // cmSeparate.
  switch (D.FConcatenationMode) {
    case cmVeryCompact:
      VeryCompact();
      break;
    case cmCompact:
      Compact(false);
      break;
    case cmCompactOffRoad:
      Compact(true);
      break;
    case cmSeparate:
      Separate();
      break;
    default:
      Instructions();
      break;
  }
}

// ---- links and records

double TDirectionsWriter::Part(const TRouteEx& leg, std::size_t k, double& from, double& to) const {
  // Returns the driven fraction of link k and sets from and to as percents along the link's
  // digitised direction, from where driving starts to where it ends. Node legs drive whole links;
  // on a location leg only the first and last links are partial. Example: first link -7 with
  // percent1 0.3 gives from 0.3, to 0, part 0.3. Separate and WritePending skip a part of 0.
  const TRoute& r = leg.route;
  const std::int32_t e = r.links[k];
  const std::size_t n = r.links.size();
  from = e > 0 ? 0 : 1;
  to = e > 0 ? 1 : 0;
  if (r.nodes.size() == n + 1) return 1;
  // A one-link leg between two positions: both percents lie on this link.
  if (n == 1) {
    from = r.percent1;
    to = r.percent2;
    return std::fabs(r.percent2 - r.percent1);
  }
  if (k == 0) {
    from = r.percent1;
    return e > 0 ? 1 - r.percent1 : r.percent1;
  }
  if (k + 1 == n) {
    to = r.percent2;
    return e > 0 ? r.percent2 : 1 - r.percent2;
  }
  return 1;
}

// The link of a position signed by the direction it is driven (a one-link route between two
// positions runs the way the positions lie).
std::int32_t TDirectionsWriter::TravelSign(const TRouteEx& leg, std::size_t k) const {
  const TRoute& r = leg.route;
  const std::int32_t link = std::abs(r.links[k]);
  // Example: percent1 0.8 and percent2 0.2 give -link.
  if (r.links.size() == 1 && r.nodes.size() != 2) {
    return r.percent1 < r.percent2 ? link : -link;
  }
  return r.links[k];
}

void TDirectionsWriter::LinkSection(const TRouteEx& leg, std::size_t k, double from, double to,
                                    TFloatPointArrayEx& out) const {
  const std::int32_t link = std::abs(leg.route.links[k]);
  NW.GetGISSection(link, out);
  // A whole link is used as stored or reversed; otherwise only the piece between the two percents
  // is cut out.
  if ((from == 0 && to == 1) || (from == 1 && to == 0)) {
    if (from == 1) TNetwork::SwapList(out);
    return;
  }
  out = NW.ExtractSection(out, from, to);
}

double TDirectionsWriter::LinkCost(std::int32_t signedLink) const {
  // A whole-link probe in the given direction; callers scale the result by the driven part.
  const TRoute probe{{0, 0}, {signedLink}, 0, 0};
  return C.RouteCost(probe);
}

double TDirectionsWriter::LinkTime(std::int32_t signedLink) const {
  const TRoute probe{{0, 0}, {signedLink}, 0, 0};
  return C.RouteTime(probe);
}

void TDirectionsWriter::Record(TRecordValues v, std::vector<TFloatPointArrayEx>& sections) {
  if (Out == nullptr) {  // the check before writing: every turn code must have a text
    if (D.FTurnText != nullptr) D.FTurnText->GetTurnText(v.turn);
    return;
  }
  // Distances become miles before they are summed, so the totals share the unit; times stay in
  // minutes.
  if (D.FDistanceUnit == duMiles) {
    v.dist /= kKmPerMile;
    v.direct /= kKmPerMile;
  }
  // Example: Starttime2 0.5 and 90 minutes before the record give 0.5625 days, shown as "13:30".
  const double clock = sumTime;  // the time at which the record starts
  sumDist += v.dist;
  sumTime += v.time;
  sumCost += v.cost;
  sumDirect += v.direct;
  const std::int32_t dd = C.DecimalsDist;
  const std::int32_t dt = C.DecimalsTime;
  std::vector<std::string> values;
  // Values follow WriteHeader's field order one for one.
  if (!D.FViaList.empty()) values.push_back(std::to_string(v.via));
  if (D.FConcatenationMode == cmSeparate) values.push_back(std::to_string(v.linkID));
  if (fNames || !D.FViaList.empty()) values.push_back(QuoteAttribute(v.name));
  if (D.FDist) values.push_back(WithDecimals(v.dist, dd));
  if (D.FTotalDist) values.push_back(WithDecimals(sumDist, dd));
  if (D.FTime) values.push_back(WithDecimals(v.time, dt));
  if (D.FTotalTime) values.push_back(WithDecimals(sumTime, dt));
  switch (D.FTimeStampFormat) {
    case tf24hour:
    case tf12hour:
      values.push_back(TDrivingDirections::ClockText(clock / 1440 + D.FStarttime2,
                                                     D.FTimeStampFormat == tf12hour));
      break;
    case tfFloat:
      values.push_back(FormatGeneral(clock / 1440 + D.FStarttime2));
      break;
    case tfString:
      // Minutes since the start of the start day: Starttime2 0.5 and clock 30 give "12h 30m 00s".
      values.push_back("\"" + TDrivingDirections::MinutesText(clock + D.FStarttime2 * 1440) + "\"");
      break;
    default:
      break;
  }
  // Distance units per hour, printed with the time decimals: 10 km in 12 minutes gives 50; a
  // record without time gets 0.
  if (D.FSpeed) values.push_back(WithDecimals(v.time != 0 ? v.dist / v.time * 60 : 0, dt));
  if (D.FCost) values.push_back(FormatGeneral(v.cost));
  if (D.FTotalCost) values.push_back(FormatGeneral(sumCost));
  if (fDirectDist) values.push_back(WithDecimals(v.direct, dd));
  if (D.FTotalDirectDist) values.push_back(WithDecimals(sumDirect, dd));
  if (D.FConcatenationMode == cmDrivingDirections) {
    values.push_back(std::to_string(v.turn));
    if (D.FTurnText != nullptr) values.push_back(QuoteAttribute(D.FTurnText->GetTurnText(v.turn)));
  }
  std::string a;
  // Joined with commas into one attribute string.
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) a += ',';
    a += values[i];
  }
  // A full file takes the caller's whole table with it rather than leave it cut short.
  RequireRoom(*Out);
  // The section count goes first, then each section; an attribute-only record has none.
  Out->AddObject(static_cast<std::int32_t>(sections.size()), false, a);
  for (TFloatPointArrayEx& s : sections)
    Out->AddSection(0, s);
}

void TDirectionsWriter::Via(std::int32_t number, std::int32_t stop) {
  // Without a via list no via records are written; via times count only when some time field
  // exists.
  if (D.FViaList.empty()) return;
  const TVia& via = D.FViaList[static_cast<std::size_t>(stop)];
  TRecordValues v;
  v.via = number;
  v.name = via.Name;
  v.time = anyTime ? via.Time : 0;
  if (D.FConcatenationMode == cmDrivingDirections) {
    // In the instruction layout a via with an empty name and zero time is dropped, and the open
    // instruction is flushed first so the via follows the road that reaches it.
    if (v.time == 0 && v.name.empty()) return;
    WritePending();
    v.turn = -1;
  }
  AttributeRecord(std::move(v));
}

bool TDirectionsWriter::OffRoadLine(std::int32_t stop, const TFloatPoint& onNetwork,
                                    TFloatPointArrayEx& line, double& km) const {
  const TFloatPoint& p = (*LL)[stop].P;
  if (!HasPoint(p)) return false;  // a stop without a point has no way off the road
  // The line runs from the stop to the network; callers reverse it for the arrival side.
  line.Pnt = {p, onNetwork};
  line.Count = 2;
  // Straight-line length, still in km.
  km = NW.DistanceBetweenPoints(p, onNetwork);
  return true;
}

double TDirectionsWriter::OffRoadTime(double km) const {
  const double d = D.FDistanceUnit == duMiles ? km / kKmPerMile : km;
  // Example: with duMiles, 1.609344 km is 1 mile, which at 30 per hour takes 2 minutes.
  return d / D.FOffRoadSpeed * 60;
}

void TDirectionsWriter::OffRoadRecord(std::int32_t stop, const TFloatPoint& onNetwork,
                                      bool fromStop) {
  std::vector<TFloatPointArrayEx> sections(1);
  double km = 0;
  if (!OffRoadLine(stop, onNetwork, sections[0], km)) return;
  // On arrival the line is turned to run from the network to the stop, the travel direction.
  if (!fromStop) TNetwork::SwapList(sections[0]);
  TRecordValues v;
  v.dist = km;
  // A straight line is its own direct distance.
  v.direct = km;
  v.time = anyTime ? OffRoadTime(km) : 0;
  Record(std::move(v), sections);
}

TFloatPoint TDirectionsWriter::LegStart(const TRouteEx& leg, const TFloatPointArrayEx& line) const {
  // Called only with off-road parts, as both ends read LL.
  if (line.Count > 0) return line.Pnt[0];
  return NW.Location2Coordinate((*LL)[leg.index1].loc, 0);
}

TFloatPoint TDirectionsWriter::LegEnd(const TRouteEx& leg, const TFloatPointArrayEx& line) const {
  if (line.Count > 0) return line.Pnt[static_cast<std::size_t>(line.Count) - 1];
  return NW.Location2Coordinate((*LL)[leg.index2].loc, 0);
}

// ---- layouts

void TDirectionsWriter::VeryCompact() {
  // One record for the whole tour: each leg's distance, time, cost and direct distance are summed
  // into v, and all its lines go into the same record.
  TRecordValues v;
  std::vector<TFloatPointArrayEx> sections;
  for (const TRouteEx& leg : Legs) {
    // Each leg adds the time of the stop it starts at, ahead of the empty-leg check, so a leg
    // without links still counts its via.
    if (!D.FViaList.empty() && anyTime) {
      v.time += D.FViaList[static_cast<std::size_t>(leg.index1)].Time;
    }
    // A leg without links adds no distance and no off-road parts.
    if (leg.route.links.empty()) continue;
    TFloatPointArrayEx line = NW.GetGISSectionRoute(leg.route);
    const double lineDirect =
        line.Count > 0 ? NW.DistanceBetweenPoints(
                             line.Pnt[0], line.Pnt[static_cast<std::size_t>(line.Count) - 1])
                       : 0;
    v.dist += NW.RouteLength(leg.route);
    if (anyTime) v.time += C.RouteTime(leg.route);
    if (anyCost) v.cost += C.RouteCost(leg.route);
    bool stopsDirect = false;
    if (offRoad) {
      TFloatPointArrayEx in;
      TFloatPointArrayEx out;
      double km1 = 0;
      double km2 = 0;
      const bool has1 = OffRoadLine(leg.index1, LegStart(leg, line), in, km1);
      const bool has2 = OffRoadLine(leg.index2, LegEnd(leg, line), out, km2);
      // Reversed so the arrival line runs from the network to the stop.
      if (has2) TNetwork::SwapList(out);
      v.dist += km1 + km2;
      if (anyTime) v.time += OffRoadTime(km1) + OffRoadTime(km2);
      // With both stop points, the straight line between the stops replaces the one between the
      // ends of the polyline.
      if (has1 && has2) {
        v.direct += NW.DistanceBetweenPoints((*LL)[leg.index1].P, (*LL)[leg.index2].P);
        stopsDirect = true;
      }
      // Sections stay in travel order: off-road out of the stop, the road, off-road into the next
      // stop.
      if (has1) sections.push_back(std::move(in));
      if (line.Count > 0) sections.push_back(std::move(line));
      if (has2) sections.push_back(std::move(out));
    } else if (line.Count > 0) {
      sections.push_back(std::move(line));
    }
    if (!stopsDirect) v.direct += lineDirect;
  }
  // The last leg's end stop adds its via time once at the end; in a round trip that is the first
  // stop again.
  if (!Legs.empty() && !D.FViaList.empty() && anyTime) {
    v.time += D.FViaList[static_cast<std::size_t>(Legs.back().index2)].Time;
  }
  Record(std::move(v), sections);
}

void TDirectionsWriter::Compact(bool offRoadRecords) {
  // One record per leg, preceded by the via record of its start; the via of the last leg's end
  // follows the loop.
  for (std::size_t i = 0; i < Legs.size(); ++i) {
    const TRouteEx& leg = Legs[i];
    Via(static_cast<std::int32_t>(i) + 1, leg.index1);
    TFloatPointArrayEx line = NW.GetGISSectionRoute(leg.route);
    TRecordValues v;
    v.dist = NW.RouteLength(leg.route);
    if (anyTime) v.time = C.RouteTime(leg.route);
    if (anyCost) v.cost = C.RouteCost(leg.route);
    if (line.Count > 0) {
      v.direct =
          NW.DistanceBetweenPoints(line.Pnt[0], line.Pnt[static_cast<std::size_t>(line.Count) - 1]);
    }
    // Read only with off-road parts, as LegStart and LegEnd need LL.
    const TFloatPoint start = offRoad ? LegStart(leg, line) : TFloatPoint{};
    const TFloatPoint end = offRoad ? LegEnd(leg, line) : TFloatPoint{};
    // With separate off-road records the leg record holds only road values, between the leaving
    // and arriving off-road records.
    if (offRoad && offRoadRecords) {
      OffRoadRecord(leg.index1, start, true);
      std::vector<TFloatPointArrayEx> sections;
      if (line.Count > 0) sections.push_back(std::move(line));
      Record(std::move(v), sections);
      OffRoadRecord(leg.index2, end, false);
      continue;
    }
    std::vector<TFloatPointArrayEx> sections;
    if (offRoad) {
      TFloatPointArrayEx in;
      TFloatPointArrayEx out;
      double km1 = 0;
      double km2 = 0;
      const bool has1 = OffRoadLine(leg.index1, start, in, km1);
      const bool has2 = OffRoadLine(leg.index2, end, out, km2);
      if (has2) TNetwork::SwapList(out);
      v.dist += km1 + km2;
      // Unlike VeryCompact, the off-road lengths are added to the direct distance.
      v.direct += km1 + km2;
      if (anyTime) v.time += OffRoadTime(km1) + OffRoadTime(km2);
      if (has1) sections.push_back(std::move(in));
      if (line.Count > 0) sections.push_back(std::move(line));
      if (has2) sections.push_back(std::move(out));
    } else if (line.Count > 0) {
      sections.push_back(std::move(line));
    }
    Record(std::move(v), sections);
  }
  if (!Legs.empty()) Via(static_cast<std::int32_t>(Legs.size()) + 1, Legs.back().index2);
}

// One record per driven link, with LinkID and road name, framed by via and off-road records.
void TDirectionsWriter::Separate() {
  for (std::size_t i = 0; i < Legs.size(); ++i) {
    const TRouteEx& leg = Legs[i];
    Via(static_cast<std::int32_t>(i) + 1, leg.index1);
    bool first = true;
    TFloatPoint lastPoint{};
    const std::size_t n = leg.route.links.size();
    for (std::size_t k = 0; k < n; ++k) {
      double from = 0;
      double to = 0;
      const double part = Part(leg, k, from, to);
      // Links with no driven part write nothing.
      if (part <= 0) continue;
      std::vector<TFloatPointArrayEx> sections(1);
      LinkSection(leg, k, from, to, sections[0]);
      const std::int32_t link = std::abs(leg.route.links[k]);
      const std::int32_t sign = TravelSign(leg, k);
      // The leaving off-road record goes before the first driven link and ends at its first point.
      if (first && offRoad) OffRoadRecord(leg.index1, sections[0].Pnt[0], true);
      first = false;
      lastPoint = sections[0].Pnt[static_cast<std::size_t>(sections[0].Count) - 1];
      TRecordValues v;
      v.linkID = link;
      v.name = fNames ? NW.Link2RoadName(D.FRoadFileID, link) : std::string();
      // Distance, time and cost are the link's whole values scaled by the driven part; time and
      // cost are taken in the travelled direction.
      v.dist = part * NW.LinkLength(link);
      if (anyTime) v.time = part * LinkTime(sign);
      if (anyCost) v.cost = part * LinkCost(sign);
      Record(std::move(v), sections);
    }
    if (offRoad) {
      if (first) {  // nothing of the leg is driven: both ways meet at the stop's location
        const TFloatPoint at = NW.Location2Coordinate((*LL)[leg.index1].loc, 0);
        OffRoadRecord(leg.index1, at, true);
        OffRoadRecord(leg.index2, NW.Location2Coordinate((*LL)[leg.index2].loc, 0), false);
      } else {
        OffRoadRecord(leg.index2, lastPoint, false);
      }
    }
  }
  if (!Legs.empty()) Via(static_cast<std::int32_t>(Legs.size()) + 1, Legs.back().index2);
}

// ---- instructions

bool TDirectionsWriter::PointsOnTravelledPart(const TRouteEx& leg, std::size_t k) {
  // Whether any point of interest on link k lies within the driven stretch, ends included; Search
  // yields the index range of the link's points.
  if (D.FPOI == nullptr || D.FPOI->Count() == 0) return false;
  const std::int32_t link = std::abs(leg.route.links[k]);
  std::int32_t first = 0;
  std::int32_t last = 0;
  if (!D.FPOI->Search(link, first, last)) return false;
  double from = 0;
  double to = 0;
  // An undriven link passes no points.
  if (Part(leg, k, from, to) <= 0) return false;
  const double lo = std::min(from, to);
  const double hi = std::max(from, to);
  for (std::int32_t i = first; i <= last; ++i) {
    const double p = (*D.FPOI)[i].Location.percent;
    if (p >= lo && p <= hi) return true;
  }
  return false;
}

void TDirectionsWriter::PointsOfInterest(const TRouteEx& leg, std::size_t k) {
  const std::int32_t link = std::abs(leg.route.links[k]);
  std::int32_t first = 0;
  std::int32_t last = 0;
  if (!D.FPOI->Search(link, first, last)) return;
  double from = 0;
  double to = 0;
  Part(leg, k, from, to);
  const double lo = std::min(from, to);
  const double hi = std::max(from, to);
  // The points are taken in reverse list order when the link is driven against its digitised
  // direction.
  const bool forward = TravelSign(leg, k) > 0;
  // Copies: writing does not touch the list, but its order is the list's to keep.
  std::vector<TPOI> points;
  for (std::int32_t i = first; i <= last; ++i)
    points.push_back((*D.FPOI)[i]);
  if (!forward) std::reverse(points.begin(), points.end());
  for (const TPOI& poi : points) {
    const double p = poi.Location.percent;
    if (p < lo || p > hi) continue;
    // A point with a side is written only when the link is driven in the matching direction;
    // apIgnore points always are.
    if (poi.Approach == apIgnore || (poi.Approach == apForward && forward) ||
        (poi.Approach == apReverse && !forward)) {
      TRecordValues v;
      v.name = poi.Name;
      // Turn -1: not a manoeuvre.
      v.turn = -1;
      AttributeRecord(std::move(v));
    }
  }
}

void TDirectionsWriter::WritePending() {
  // Flushes the queued links as one instruction record; the queue is empty afterwards.
  if (pending.empty()) return;
  // Check pass: only the turn code is passed on, and only when some queued link is driven.
  if (Out == nullptr) {
    bool any = false;
    for (const auto& [l, k] : pending) {
      double from = 0;
      double to = 0;
      any = any || Part(Legs[l], k, from, to) > 0;
    }
    pending.clear();
    if (any) {
      TRecordValues v;
      v.turn = pendingTurn;
      AttributeRecord(std::move(v));
    }
    return;
  }
  TRecordValues v;
  polyline.Count = 0;
  for (const auto& [l, k] : pending) {
    const TRouteEx& leg = Legs[l];
    double from = 0;
    double to = 0;
    const double part = Part(leg, k, from, to);
    if (part <= 0) continue;
    const std::int32_t link = std::abs(leg.route.links[k]);
    const std::int32_t sign = TravelSign(leg, k);
    LinkSection(leg, k, from, to, section);
    // Each section after the first repeats the previous end point, so its first point is skipped:
    // 3 points and then a 4-point section give 6.
    const std::int32_t skip = polyline.Count > 0 ? 1 : 0;
    const auto need = static_cast<std::size_t>(polyline.Count + section.Count - skip);
    // The buffer grows to what is needed, but to at least 50 points and at least 1.3 times its
    // size, so reallocations stay few.
    if (polyline.Pnt.size() < need) {
      polyline.Pnt.resize(std::max(
          need, std::max<std::size_t>(
                    50, static_cast<std::size_t>(static_cast<double>(polyline.Pnt.size()) * 1.3))));
    }
    for (std::int32_t i = skip; i < section.Count; ++i)
      polyline.Pnt[static_cast<std::size_t>(polyline.Count++)] =
          section.Pnt[static_cast<std::size_t>(i)];
    if (anyCost) v.cost += part * LinkCost(sign);
    // Links flagged non-drive add time and cost but no distance.
    if (anyDist && !NW.AttributeGetBit(link, kBitNonDrive)) v.dist += part * NW.LinkLength(link);
    if (anyTime) v.time += part * LinkTime(sign);
  }
  pending.clear();
  // No queued link driven: no record, and the queue is already cleared.
  if (polyline.Count == 0) return;
  // Named after the road of the queued stretch; the direct distance runs between the stretch's
  // ends.
  v.name = NW.RoadNameID2RoadName(D.FRoadFileID, pendingName);
  v.direct = NW.DistanceBetweenPoints(polyline.Pnt[0],
                                      polyline.Pnt[static_cast<std::size_t>(polyline.Count) - 1]);
  v.turn = pendingTurn;
  std::vector<TFloatPointArrayEx> sections(1);
  sections[0].Pnt.assign(polyline.Pnt.begin(), polyline.Pnt.begin() + polyline.Count);
  sections[0].Count = polyline.Count;
  Record(std::move(v), sections);
}

// Links are queued into one pending record until a manoeuvre ends it; the turn code set just
// before WritePending belongs to the record that call flushes.
void TDirectionsWriter::Instructions() {
  const std::int32_t file = D.FRoadFileID;
  const auto isRoundabout = [&](std::int32_t link) {
    return NW.AttributeGetBit(link, kBitRoundAbout);
  };
  const auto countsAsExit = [&](std::int32_t node) {
    return NW.RoundAboutExit(node, D.FRoundAboutCounting);
  };
  for (std::size_t i = 0; i < Legs.size(); ++i) {
    const TRouteEx& leg = Legs[i];
    Via(static_cast<std::int32_t>(i) + 1, leg.index1);
    const TRoute& r = leg.route;
    // A leg without links writes only its via record and no off-road parts.
    if (r.links.empty()) continue;
    // Node legs list a node before every link and location legs none before the first, so the node
    // between links k-1 and k is nodes[k] or nodes[k-1].
    const bool nodeLeg = r.nodes.size() == r.links.size() + 1;
    std::int32_t e = std::abs(r.links[0]);
    const std::int32_t firstName = NW.Link2RoadNameID(file, e);
    // A stop ends the record of the road before it when the next leg goes on under another
    // name (the record would carry the wrong name otherwise).
    if (!pending.empty() && firstName != pendingName) {
      // Turn 0, as a stop and not a turn ends the record.
      pendingTurn = 0;
      WritePending();
    }
    pendingName = firstName;
    roundabout = isRoundabout(e);
    TFloatPointArrayEx line;
    if (offRoad) {
      line = NW.GetGISSectionRoute(r);
      // The open record is flushed first so the off-road record comes between the roads.
      WritePending();
      OffRoadRecord(leg.index1, LegStart(leg, line), true);
    }
    pending.emplace_back(i, 0);
    for (std::size_t k = 1; k < r.links.size(); ++k) {
      const std::int32_t L = std::abs(r.links[k]);
      const std::int32_t N = nodeLeg ? r.nodes[k] : r.nodes[k - 1];
      const bool rb = isRoundabout(L);
      const std::int32_t nid = NW.Link2RoadNameID(file, L);
      const bool poi = !rb && PointsOnTravelledPart(leg, k);
      // A record ends when leaving a roundabout, at a new road name off a roundabout, or before a
      // link with points of interest on its driven part.
      if ((!rb && roundabout) || (!rb && nid != pendingName) || poi) {
        if (roundabout && !rb) {
          // 360 plus the exits passed, plus this node when it counts: two exits passed and a
          // counting exit node give 363.
          pendingTurn = 360 + exitCounter + (countsAsExit(N) ? 1 : 0);
        } else {
          pendingTurn = NW.Direction(e, N, L);
        }
        WritePending();
      } else if (!roundabout && D.FSharpTurn != 0) {
        // Checked only off roundabouts; the bend counts by its deviation either way. With
        // SharpTurn 60, 290 deviates by 70 and splits, 300 deviates by 60 and does not.
        const std::int32_t a = NW.Direction(e, N, L);
        if ((a <= 180 && a > D.FSharpTurn) || (a > 180 && 360 - a > D.FSharpTurn)) {
          pendingTurn = a;
          WritePending();
        }
      }
      // The point records follow the record just flushed and come before the record that holds
      // link k.
      if (poi) PointsOfInterest(leg, k);
      // Off a roundabout the counter and turn start over; on one, exits are counted at nodes
      // already inside it, or at its entry node when that node has degree 4.
      if (!rb) {
        exitCounter = 0;
        pendingTurn = 0;
      } else if (roundabout || NW.Degree(N) == 4) {
        if (countsAsExit(N)) ++exitCounter;
      }
      pending.emplace_back(i, k);
      roundabout = rb;
      // Roundabout links keep the name of the road before them, so no name change is seen inside a
      // roundabout.
      if (!rb) pendingName = nid;
      e = L;
    }
    if (offRoad) {
      WritePending();
      OffRoadRecord(leg.index2, LegEnd(leg, line), false);
    }
  }
  // The final stretch, then the via of the last leg's end.
  WritePending();
  if (!Legs.empty()) Via(static_cast<std::int32_t>(Legs.size()) + 1, Legs.back().index2);
}

void WriteDirectionsTable(TDrivingDirections& dd, TGISWriter& output, const TLocationList* ll) {
  if (dd.ConcatenationMode() == cmDrivingDirections && dd.TurnText() != nullptr) {
    // Every turn code is checked against the texts before the table is begun. Turn angles
    // always have a text; only roundabout exits can run past the table.
    const TNetwork& net = dd.Network();
    bool roundabouts = false;
    for (const TRouteEx& leg : dd.Routes()) {
      for (const std::int32_t link : leg.route.links)
        roundabouts = roundabouts || net.AttributeGetBit(std::abs(link), kBitRoundAbout);
    }
    // A full run of the body with no output, so a roundabout exit without a text raises before any
    // header is written.
    if (roundabouts) {
      TDirectionsWriter check(dd, nullptr, ll);
      check.WriteBody();
    }
  }
  // Any failure while writing or closing drops the writer's files and passes the exception on.
  try {
    TDirectionsWriter writer(dd, &output, ll);
    writer.WriteHeader();
    writer.WriteBody();
    output.Close();
  } catch (...) {
    output.Drop();
    throw;
  }
}

}  // namespace kvnet
