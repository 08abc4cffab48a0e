// TRouteCalc: all-or-nothing traffic assignment. Each trip takes its cheapest route and adds its
// volume to the links it travels, per direction; the location form loads only the part of the
// first and last link that the trip covers. Trip points are checked and snapped to the network
// before the first route is searched, so a bad point raises before any work is done.
//
// Partial loads are kept as events on the links (TLocationVolume): a start event at s covers,
// from-to, everything from s on and, to-from, everything up to s; an end event at e covers,
// from-to, everything up to e and, to-from, everything from e on. A trip that stays on one link
// is one start event with its volume where it begins and one with the negative volume where it
// ends, so that exactly the stretch between them is loaded.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "foundation/kvnet_exceptions.h"
#include "foundation/kvnet_format.h"
#include "gisout/kvnet_giswriter.h"
#include "routes/kvnet_routecalc.h"
#include "spatial/kvnet_spatialsearch.h"
#include "store/kvnet_network.h"
#include "store/kvnet_network_checks.h"

namespace kvnet {

// ---- the event list

bool TLocationVolumeList::IsEqual(const TLocationVolume& a, const TLocationVolume& b) const {
  return a.Loc.link == b.Loc.link && a.Loc.percent == b.Loc.percent && a.Start == b.Start;
}

bool TLocationVolumeList::IsLess(const TLocationVolume& a, const TLocationVolume& b) const {
  const std::int32_t la = std::abs(a.Loc.link);
  const std::int32_t lb = std::abs(b.Loc.link);
  if (la != lb) return la < lb;
  if (a.Loc.percent != b.Loc.percent) return a.Loc.percent < b.Loc.percent;
  return !a.Start && b.Start;
}

bool TLocationVolumeList::IsGreater(const TLocationVolume& a, const TLocationVolume& b) const {
  return IsLess(b, a);
}

void TLocationVolumeList::merge() {
  for (std::int32_t k = Count() - 1; k >= 1; --k) {
    if (!IsEqual(GetItem(k), GetItem(k - 1))) continue;
    ItemRef(k - 1).Volume += GetItem(k).Volume;
    Delete(k);
  }
}

namespace {

// Checks every trip before any routing: finite volumes and valid coordinates. Trips of volume 0
// are neither routed nor reported, so their points are not looked at.
void CheckTrips(const TNetwork& net, const TTrafficList& tl) {
  for (std::int32_t i = 0; i < tl.Count(); ++i) {
    const TTraffic& trip = tl[i];
    if (!std::isfinite(trip.Volume)) {
      throw EInvalidParameter(Format("Volume of trip %d is not finite: %g", i, trip.Volume));
    }
    if (trip.Volume == 0) continue;
    try {
      net.CheckCoordinate(trip.P1);
      net.CheckCoordinate(trip.P2);
    } catch (const ECoordinateCheck& e) {
      throw ECoordinateCheck(Format("Trip %d: %s", i, e.what()));
    }
  }
}

void AddError(std::unique_ptr<TIntegerList>& errors, std::int32_t trip) {
  if (!errors) errors = std::make_unique<TIntegerList>();
  errors->Add(trip);
}

// Opens the layer with the calculator's array and pen.
std::unique_ptr<TGISWriter> OpenLayer(TRouteCalc& calc, const std::string& filename,
                                      TGISFormat GF) {
  std::unique_ptr<TGISWriter> writer = calc.Network().GISoutputInit(filename, GF);
  writer->GISarray = &calc.GISarray();
  writer->Pen = calc.MIPen;
  return writer;
}

}  // namespace

void TRouteCalc::TrafficAssignment(const std::string& filename, TGISFormat GF,
                                   const TTrafficList& tl, std::unique_ptr<TIntegerList>& errors) {
  FNW.CheckOpen();
  CheckTrips(FNW, tl);
  const auto size = static_cast<std::size_t>(FNW.LinkCount()) + 1;
  std::vector<double> volumeFT(size, 0);
  std::vector<double> volumeTF(size, 0);
  errors.reset();
  std::vector<std::int32_t> origin(static_cast<std::size_t>(tl.Count()), 0);
  std::vector<std::int32_t> destination(origin.size(), 0);
  {
    TSpatialSearch search(FNW);
    double distance = 0;
    for (std::int32_t i = 0; i < tl.Count(); ++i) {
      if (tl[i].Volume == 0) continue;
      const auto k = static_cast<std::size_t>(i);
      search.NearestNode(tl[i].P1, origin[k], distance);
      search.NearestNode(tl[i].P2, destination[k], distance);
    }
  }
  SetProgressMaxValue(tl.Count());
  for (std::int32_t i = 0; i < tl.Count(); ++i) {
    const auto k = static_cast<std::size_t>(i);
    const float volume = tl[i].Volume;
    if (volume == 0 || origin[k] == destination[k]) continue;
    const float cost = Route(origin[k], destination[k]);
    if (cost <= 0) {
      AddError(errors, i);
    } else {
      for (const std::int32_t link : RouteFind(destination[k]).links) {
        (link > 0 ? volumeFT : volumeTF)[static_cast<std::size_t>(std::abs(link))] += volume;
      }
    }
    ProgressExecute(i);
    if (Cancelled()) {
      ProgressExecuteZero();
      return;
    }
  }
  ProgressExecuteZero();

  std::unique_ptr<TGISWriter> writer = OpenLayer(*this, filename, GF);
  writer->StartHeader(3, otPline);
  writer->AddField("ID", gfInteger, 9, 0);
  writer->AddField("VolumeFT", gfFloat, 0, 0);
  writer->AddField("VolumeTF", gfFloat, 0, 0);
  TFloatPointArrayEx line;
  for (std::int32_t link = 1; link <= FNW.LinkCount(); ++link) {
    const auto k = static_cast<std::size_t>(link);
    if (volumeFT[k] + volumeTF[k] == 0) continue;
    RequireRoom(*writer);
    writer->AddObject(
        1, false,
        std::to_string(link) + ',' + FormatGeneral(volumeFT[k]) + ',' + FormatGeneral(volumeTF[k]));
    FNW.GetGISSection(link, line);
    writer->AddSection(0, line);
  }
  CloseLayer(*writer, GF);
}

void TRouteCalc::TrafficAssignmentDyn(const std::string& filename, TGISFormat GF,
                                      const TTrafficList& tl,
                                      std::unique_ptr<TIntegerList>& errors) {
  FNW.CheckOpen();
  CheckTrips(FNW, tl);
  const auto size = static_cast<std::size_t>(FNW.LinkCount()) + 1;
  std::vector<double> volumeFT(size, 0);
  std::vector<double> volumeTF(size, 0);
  TLocationVolumeList events;
  errors.reset();
  std::vector<TLocation> from(static_cast<std::size_t>(tl.Count()));
  std::vector<TLocation> to(from.size());
  {
    TSpatialSearch search(FNW);
    for (std::int32_t i = 0; i < tl.Count(); ++i) {
      if (tl[i].Volume == 0) continue;
      const auto k = static_cast<std::size_t>(i);
      from[k] = search.NearestLocationSimple(tl[i].P1);
      to[k] = search.NearestLocationSimple(tl[i].P2);
    }
  }
  const auto whole = [&](std::int32_t link, float volume) {
    (link > 0 ? volumeFT : volumeTF)[static_cast<std::size_t>(std::abs(link))] += volume;
  };
  const auto event = [&](std::int32_t link, double percent, float volume, bool start) {
    events.Add(TLocationVolume{TLocation{link, percent}, volume, start});
  };
  SetProgressMaxValue(tl.Count());
  TRoute route;
  for (std::int32_t i = 0; i < tl.Count(); ++i) {
    const auto k = static_cast<std::size_t>(i);
    const float volume = tl[i].Volume;
    if (volume == 0) continue;
    const float cost = RouteDynEx(from[k], to[k], route);
    if (cost <= 0 || route.links.empty()) {
      AddError(errors, i);
    } else {
      const std::size_t n = route.links.size();
      // The route's own positions: it may start or end on the one-way twin of a snapped link.
      const double p = route.percent1;
      const double q = route.percent2;
      const std::int32_t f = route.links[0];
      const std::int32_t t = route.links[n - 1];
      if (n == 1) {
        // One link, between p and q only.
        const std::int32_t link = std::abs(f);
        if (p < q) {
          if (p == 0) {
            whole(link, volume);
          } else {
            event(link, p, volume, true);
          }
          if (q != 1) event(link, q, -volume, true);
        } else {
          if (p == 1) {
            whole(-link, volume);
          } else {
            event(-link, p, volume, true);
          }
          if (q != 0) event(-link, q, -volume, true);
        }
      } else {
        if (p != 0 && p != 1) {
          event(f, p, volume, true);
        } else if ((p == 0 && f > 0) || (p == 1 && f < 0)) {
          whole(f, volume);
        }
        for (std::size_t m = 1; m + 1 < n; ++m)
          whole(route.links[m], volume);
        if (q != 0 && q != 1) {
          event(t, q, volume, false);
        } else if ((q == 1 && t > 0) || (q == 0 && t < 0)) {
          whole(t, volume);
        }
      }
    }
    ProgressExecute(i);
    if (Cancelled()) {
      ProgressExecuteZero();
      return;
    }
  }
  ProgressExecuteZero();
  events.Sort();
  events.merge();

  std::unique_ptr<TGISWriter> writer = OpenLayer(*this, filename, GF);
  writer->StartHeader(5, otPline);
  writer->AddField("ID", gfInteger, 9, 0);
  writer->AddField("Percent1", gfFloat, 0, 0);
  writer->AddField("Percent2", gfFloat, 0, 0);
  writer->AddField("VolumeFT", gfFloat, 0, 0);
  writer->AddField("VolumeTF", gfFloat, 0, 0);
  const auto object = [&](std::int32_t link, double a, double b, double ft, double tf,
                          TFloatPointArrayEx& section) {
    RequireRoom(*writer);
    writer->AddObject(1, false,
                      std::to_string(link) + ',' + FormatGeneral(a) + ',' + FormatGeneral(b) + ',' +
                          FormatGeneral(ft) + ',' + FormatGeneral(tf));
    writer->AddSection(0, section);
  };
  TFloatPointArrayEx line;
  std::int32_t next = 0;  // the first event not yet written
  for (std::int32_t link = 1; link <= FNW.LinkCount(); ++link) {
    const auto k = static_cast<std::size_t>(link);
    std::int32_t last = next;
    while (last < events.Count() && std::abs(events[last].Loc.link) == link)
      ++last;
    if (last == next) {
      if (volumeFT[k] + volumeTF[k] == 0) continue;
      FNW.GetGISSection(link, line);
      object(link, 0, 1, volumeFT[k], volumeTF[k], line);
      continue;
    }
    // The four kinds of event by direction and start or end: their totals on the link, and the
    // sums over the events at or before the start of the current piece.
    double total[4] = {0, 0, 0, 0};  // from-to start, from-to end, to-from start, to-from end
    const auto kind = [](const TLocationVolume& e) {
      return (e.Loc.link > 0 ? 0 : 2) + (e.Start ? 0 : 1);
    };
    for (std::int32_t e = next; e < last; ++e)
      total[kind(events[e])] += events[e].Volume;
    double before[4] = {0, 0, 0, 0};
    FNW.GetGISSection(link, line);
    double a = 0;
    std::int32_t e = next;
    while (a < 1) {
      // Events at a now lie at or before the piece's start.
      while (e < last && events[e].Loc.percent <= a) {
        before[kind(events[e])] += events[e].Volume;
        ++e;
      }
      const double b = e < last ? events[e].Loc.percent : 1.0;
      const double ft = volumeFT[k] + before[0] + (total[1] - before[1]);
      const double tf = volumeTF[k] + (total[2] - before[2]) + before[3];
      if (ft + tf != 0) {
        TFloatPointArrayEx section = FNW.ExtractSection(line, a, b);
        object(link, a, b, ft, tf, section);
      }
      a = b;
    }
    next = last;
  }
  CloseLayer(*writer, GF);
}

}  // namespace kvnet
