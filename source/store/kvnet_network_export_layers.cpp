// TNetwork: point layers of nodes and lists, the restriction layer and traffic lists.

#include <algorithm>
#include <array>
#include <string>

#include "foundation/kvnet_exceptions.h"
#include "foundation/kvnet_format.h"
#include "gisout/kvnet_giswriter.h"
#include "store/kvnet_network.h"
#include "store/kvnet_network_checks.h"
#include "store/kvnet_polygeneration.h"
#include "store/kvnet_trafficlist.h"
#include "store/kvnet_turn.h"

namespace kvnet {

namespace {

// The symbol of a node by its degree: red dead ends, black pass-through nodes, blue and magenta
// junctions, cyan for the rest (isolated nodes and larger junctions).
TMISymbol DegreeSymbol(std::int32_t degree) {
  // Every case gives the same first value; only the second and third change with the degree, so
  // the default covers both degree 0 and any degree above 4.
  switch (degree) {
    case 1:
      return {34, 0x0000FF, 10};
    case 2:
      return {34, 0x000000, 5};
    case 3:
      return {34, 0xFF0000, 7};
    case 4:
      return {34, 0xFF00FF, 7};
    default:
      return {34, 0xFFFF00, 7};
  }
}

// The node the two links share (the to-node of the first when both ends are), or 0.
std::int32_t CommonNode(const TNetwork& net, std::int32_t link1, std::int32_t link2) {
  const std::int32_t to = net.ToNodeOf(link1);
  const std::int32_t from = net.FromNodeOf(link1);
  // The to-node is tried first. With link1 running from 3 to 7, a link2 from 7 to 9 gives 7, a
  // link2 from 9 to 3 gives 3, and a link2 from 4 to 5 gives 0.
  if (to == net.FromNodeOf(link2) || to == net.ToNodeOf(link2)) return to;
  if (from == net.FromNodeOf(link2) || from == net.ToNodeOf(link2)) return from;
  return 0;
}

// The restriction record's six coordinate pairs: the middle points of the listed links, zeros
// for the rest.
std::string Middles(const std::array<TFloatPoint, 6>& points) {
  // Each of the twelve values gets a leading comma, so the result goes straight after a head that
  // ends without one. A first point of (10,20) and five empty ones give ",10,20,0,0,…" with 24
  // values in all.
  std::string text;
  for (const TFloatPoint& p : points) {
    text += ',';
    text += FormatGeneral(p.x);
    text += ',';
    text += FormatGeneral(p.y);
  }
  return text;
}

}  // namespace

void TNetwork::ExportNodes(const std::string& filename, TGISFormat GF) {
  const std::unique_ptr<TLayerOutput> out = ExportWriter(filename, GF, FNodeCount);
  TGISWriter& writer = out->Writer();
  writer.StartHeader(2, otPoint);
  writer.AddField("ID", gfInteger, 9, 0);
  writer.AddField("Degree", gfSmallInt, 2, 0);
  // Nodes are numbered 1..FNodeCount and index FX/FY directly. A cancel stops the loop early, and
  // ExportClose then sees Cancelled and drops the layer.
  for (std::int32_t node = 1; node <= FNodeCount && !Cancelled(); ++node) {
    const std::int32_t degree = Degree(node);
    // The symbol is assigned anew before each point, so every node is written with its own
    // degree's style rather than the previous node's.
    writer.Symbol = DegreeSymbol(degree);
    // Room is asked for before every record, never after it.
    RequireRoom(writer, kNetworkExportFull);
    writer.AddPoint(FX[static_cast<std::size_t>(node)], FY[static_cast<std::size_t>(node)],
                    Format("%d,%d", node, degree));
    ProgressExecute(node);
  }
  ExportClose(*out);
}

void TNetwork::ExportLocationList(const std::string& filename, TGISFormat GF,
                                  const TLocationList& LL) {
  // Every point is resolved before ExportWriter creates the output, so a bad item throws before
  // any layer is opened.
  CheckOpen();
  // An item without a coordinate is placed at its location, which must then be one.
  std::vector<TFloatPoint> points(static_cast<std::size_t>(LL.Count()));
  for (std::int32_t i = 0; i < LL.Count(); ++i) {
    const TLocationListItem& item = LL[i];
    TFloatPoint& p = points[static_cast<std::size_t>(i)];
    p = item.P;
    // A point of exactly (0,0) counts as no coordinate, so an item placed at the origin is moved
    // to its location's point instead.
    if (p.x != 0 || p.y != 0) continue;
    // The location must be usable here: a link in 1..FLinkCount with non-zero length and a percent
    // from 0 to 1. The snap values -2 and -1 that the link export accepts are refused.
    if (item.loc.link < 1 || item.loc.link > FLinkCount || LengthOf(item.loc.link) == 0 ||
        !(item.loc.percent >= 0 && item.loc.percent <= 1)) {
      throw Exception(
          Format("Item %d of the location list has neither a coordinate nor a valid location", i));
    }
    p = Location2Coordinate(item.loc, 0);
  }
  const std::unique_ptr<TLayerOutput> out = ExportWriter(filename, GF, LL.Count());
  TGISWriter& writer = out->Writer();
  writer.StartHeader(2, otPoint);
  writer.AddField("Link", gfInteger, 9, 0);
  writer.AddField("Percent", gfFloat, 0, 0);
  for (std::int32_t i = 0; i < LL.Count() && !Cancelled(); ++i) {
    RequireRoom(writer, kNetworkExportFull);
    writer.AddPoint2(points[static_cast<std::size_t>(i)],
                     Format("%d,%s", LL[i].loc.link, FormatGeneral(LL[i].loc.percent)));
    // Progress counts items from 1, matching the maximum LL.Count() set in ExportWriter.
    ProgressExecute(i + 1);
  }
  ExportClose(*out);
}

void TNetwork::ExportNodeList(const std::string& filename, TGISFormat GF, const TIntegerList& NL) {
  CheckOpen();
  // An empty list skips the node check, and the loop writes a layer with a header and no records.
  // Otherwise each NL value indexes FX/FY directly, which relies on CheckNodeList having accepted
  // it.
  if (!NL.IsEmpty()) CheckNodeList(NL);
  const std::unique_ptr<TLayerOutput> out = ExportWriter(filename, GF, NL.Count());
  TGISWriter& writer = out->Writer();
  writer.StartHeader(1, otPoint);
  writer.AddField("Node", gfInteger, 9, 0);
  for (std::int32_t i = 0; i < NL.Count() && !Cancelled(); ++i) {
    const auto node = static_cast<std::size_t>(NL[i]);
    RequireRoom(writer, kNetworkExportFull);
    writer.AddPoint(FX[node], FY[node], std::to_string(NL[i]));
    ProgressExecute(i + 1);
  }
  ExportClose(*out);
}

void TNetwork::ExportPolyGeneration(const std::string& filename, TGISFormat GF,
                                    const TPolyGeneration& Poly) {
  CheckOpen();
  // Two layers cannot share the one array or GeoJSON text the network keeps.
  if (GF == gfArray || GF == gfGeoJSON) {
    throw Exception("Array/GeoJSON format is not possible in ExportPolyGeneration");
  }
  // ExportWriter is not used here because two layers share one progress range. With 3 start points
  // and 5 sites the maximum is 8, and site 0 reports 4.
  const std::int32_t starts = static_cast<std::int32_t>(Poly.StartPoints.size());
  const TCoordCostSiteList& sites = Poly.CoordCostSiteList;
  ResetCancelled();
  SetProgressStart(0);
  SetProgressStop(100);
  SetProgressMaxValue(static_cast<double>(starts) + sites.Count());
  // Both layers stay open until both are written: a failure removes the pair.
  TLayerOutput startLayer(*this, filename + "_StartPoints", GF, FGISarray, FGeoJSON);
  startLayer.SetDropEmpty(false);
  TGISWriter& writer1 = startLayer.Writer();
  writer1.StartHeader(1, otPoint);
  writer1.AddField("ID", gfInteger, 0, 0);
  for (std::int32_t i = 0; i < starts && !Cancelled(); ++i) {
    RequireRoom(writer1, kNetworkExportFull);
    // IDs here start at 0, not at 1 as node and link IDs do.
    writer1.AddPoint2(Poly.StartPoints[static_cast<std::size_t>(i)], std::to_string(i));
    ProgressExecute(i + 1);
  }
  TLayerOutput siteLayer(*this, filename + "_CoordCostSite", GF, FGISarray, FGeoJSON);
  siteLayer.SetDropEmpty(false);
  TGISWriter& writer2 = siteLayer.Writer();
  writer2.StartHeader(3, otPoint);
  writer2.AddField("ID", gfInteger, 0, 0);
  writer2.AddField("Cost", gfFloat, 0, 0);
  writer2.AddField("Site", gfInteger, 0, 0);
  for (std::int32_t i = 0; i < sites.Count() && !Cancelled(); ++i) {
    const TCoordCostSite& site = sites[i];
    RequireRoom(writer2, kNetworkExportFull);
    writer2.AddPoint2(site.P, Format("%d,%s,%d", i, FormatGeneral(site.Cost), site.Site));
    ProgressExecute(starts + i + 1);
  }
  ProgressExecuteZero();
  if (Cancelled()) return;  // neither layer is closed: both go
  // The start layer is finished first. If finishing the site layer throws, the start layer has
  // already been closed and must be discarded explicitly so it does not remain alone.
  startLayer.Finish();
  try {
    siteLayer.Finish();
  } catch (...) {
    startLayer.Discard();
    throw;
  }
}

void TNetwork::ExportTrafficList(const std::string& filename, TGISFormat GF, const TTrafficList& TL,
                                 bool lines) {
  // Progress counts trips, not records, although point mode writes two records per trip.
  const std::unique_ptr<TLayerOutput> out = ExportWriter(filename, GF, TL.Count());
  TGISWriter& writer = out->Writer();
  if (lines) {
    writer.StartHeader(2, otPline);
    writer.AddField("ID", gfInteger, 9, 0);
    writer.AddField("Volume", gfFloat, 0, 0);
  } else {
    writer.StartHeader(3, otPoint);
    writer.AddField("ID", gfInteger, 9, 0);
    writer.AddField("OriginDest", gfChar, 1, 0);
    writer.AddField("Volume", gfFloat, 0, 0);
  }
  for (std::int32_t i = 0; i < TL.Count() && !Cancelled(); ++i) {
    const TTraffic& trip = TL[i];
    const std::string volume = FormatGeneral(trip.Volume);
    RequireRoom(writer, kNetworkExportFull);
    if (lines) {
      writer.AddLine2(trip.P1, trip.P2, Format("%d,%s", i, volume));
    } else {
      // Point mode writes each trip as an origin and a destination point sharing the trip's index
      // and volume; the quoted letter fills the one-character OriginDest field.
      writer.AddPoint2(trip.P1, Format("%d,\"O\",%s", i, volume));
      // The destination is a record of its own, so it needs its own room check.
      RequireRoom(writer, kNetworkExportFull);
      writer.AddPoint2(trip.P2, Format("%d,\"D\",%s", i, volume));
    }
    ProgressExecute(i + 1);
  }
  ExportClose(*out);
}

void TNetwork::ExportQTVRestrictions(const std::string& filename, TGISFormat GF,
                                     std::int32_t TurnIndex, const TMIPen& PenOneWayF,
                                     const TMIPen& PenOneWayR, const TMIPen& PenTurn) {
  CheckOpen();
  CheckTurnIndex(TurnIndex);
  const TTurnRestrictions& set = TurnList(TurnIndex);
  // Passes over the links: restrictions, one-way from-to, one-way to-from, each limit slot,
  // closed links.
  static_assert(TTurnRestrictions::kMaxLinks == 6, "a record has six coordinate pairs");
  // At most four limit slots are written, whatever FlimitX is.
  const std::int32_t slots = std::min<std::int32_t>(FlimitX, 4);
  const std::int64_t passes = 4 + slots;
  // With FlimitX of 6, slots is 4 and passes is 8, so the maximum is 8 × FLinkCount, and a pass
  // reports pass × FLinkCount + link.
  const std::unique_ptr<TLayerOutput> out = ExportWriter(filename, GF, passes * FLinkCount);
  TGISWriter& writer = out->Writer();
  writer.StartHeader(16, otPline);
  writer.AddField("RestrictionID", gfInteger, 0, 0);
  writer.AddField("RestrictionType", gfSmallInt, 0, 0);
  writer.AddField("RestrictionValue", gfFloat, 0, 0);
  writer.AddField("Links", gfChar, 60, 0);
  for (std::int32_t i = 1; i <= 6; ++i) {
    writer.AddField(Format("Link%dX", i), gfFloat, 0, 0);
    writer.AddField(Format("Link%dY", i), gfFloat, 0, 0);
  }
  std::int32_t id = 0;
  std::int64_t pass = 0;
  // The point halfway along the link stands for the link in the coordinate columns.
  const auto middle = [&](std::int32_t link) { return Location2Coordinate({link, 0.5}, 0); };
  // Every record starts with its head: the place to ask for room.
  const auto head = [&](std::int32_t type, double value, const std::string& links) {
    RequireRoom(writer, kNetworkExportFull);
    // The id is incremented inside head, so records are numbered 1, 2, 3… in the order written,
    // across every pass.
    return Format("%d,%d,%s,%s", ++id, type, FormatGeneral(value), QuoteAttribute(links));
  };
  // A record of one link: its middle point and ten zeros; with the polyline as geometry when
  // withLine, else attribute only.
  const auto linkRecord = [&](std::int32_t link, std::int32_t type, double value, bool withLine) {
    std::array<TFloatPoint, 6> points{};
    points[0] = middle(link);
    const std::string text = head(type, value, std::to_string(link)) + Middles(points);
    if (!withLine) {
      writer.AddObject(0, false, text);
      return;
    }
    TFloatPointArrayEx polyline = GetGISSection(link);
    writer.AddObject(1, false, text);
    writer.AddSection(0, polyline);
  };

  writer.Pen = PenTurn;
  TIntegerList list;
  TFloatPointArrayEx polyline;
  TFloatPointArrayEx section;
  for (std::int32_t link = 1; link <= FLinkCount && !Cancelled(); ++link) {
    if (set.GetList(link, list)) {
      for (const std::int32_t pos : list) {
        const TTurnRestriction& item = set.GetTR(pos);
        // A set holds 2 to kMaxLinks links per restriction (its Add refuses others).
        const std::int32_t n = item.links.Count();
        std::array<TFloatPoint, 6> points{};
        std::string joined;
        for (std::int32_t i = 0; i < n; ++i) {
          points[static_cast<std::size_t>(i)] = middle(item.links[i]);
          if (i > 0) joined += ',';
          joined += std::to_string(item.links[i]);
        }
        // Two-link restrictions are type 1 and are drawn as a straight line between the two
        // middles; longer ones are type 2 and get one section per link.
        const std::string text = head(n == 2 ? 1 : 2, item.value, joined) + Middles(points);
        if (n == 2) {
          writer.AddLine2(points[0], points[1], text);
          continue;
        }
        writer.AddObject(n, false, text);
        // The sections form a chain. The first runs from its link's middle toward the node it
        // shares with the next link. Middle links are taken whole, and the last runs back to its
        // own middle. Each later section starts at the previous section's end point, so the pieces
        // join.
        TFloatPoint previousEnd;
        for (std::int32_t i = 0; i < n; ++i) {
          const std::int32_t k = item.links[i];
          GetGISSection(k, polyline);
          polyline.Pnt.resize(static_cast<std::size_t>(polyline.Count));
          // Ten metres as a fraction of the link, at most a quarter of it.
          const double e = std::min(0.25, 10 / (static_cast<double>(LengthOf(k)) * 1000));
          if (i == 0) {
            const bool atTo = CommonNode(*this, k, item.links[1]) == ToNodeOf(k);
            // The stop fraction lies near whichever end is shared with the second link, so the
            // piece heads toward the turn.
            section = ExtractSection_raw1(polyline, 0.5, atTo ? 1 - e : e);
            section.Pnt.resize(static_cast<std::size_t>(section.Count));
          } else {
            // A link entered at its from-node is walked forward. One entered at its to-node is
            // reversed for a middle link, or cut from the far side for the last link.
            const bool forward = CommonNode(*this, item.links[i - 1], k) == FromNodeOf(k);
            if (i == n - 1) {
              section = ExtractSection_raw1(polyline, forward ? e : 1 - e, 0.5);
              section.Pnt.resize(static_cast<std::size_t>(section.Count));
            } else {
              section = polyline;
              if (!forward) SwapList(section);
            }
            section.Pnt.insert(section.Pnt.begin(), previousEnd);
          }
          // Count is reset because the inserted join point made Pnt longer.
          section.Count = static_cast<std::int32_t>(section.Pnt.size());
          previousEnd = section.Pnt.back();
          writer.AddSection(0, section);
        }
      }
    }
    ProgressExecute(link);
  }
  ++pass;

  // Each pair is compared with the link's one-way bits and is also written as the record's value.
  // Each pair has its own pen and its own progress pass.
  const std::pair<std::uint16_t, const TMIPen*> oneways[] = {{0x200, &PenOneWayF},
                                                             {0x400, &PenOneWayR}};
  for (const auto& [code, pen] : oneways) {
    writer.Pen = *pen;
    for (std::int32_t link = 1; link <= FLinkCount && !Cancelled(); ++link) {
      if (LengthOf(link) != 0 && (AttributeOf(link) & kAttrOneway) == code)
        linkRecord(link, 8, code, true);
      ProgressExecute(static_cast<double>(pass * FLinkCount + link));
    }
    ++pass;
  }

  for (std::int32_t s = 1; s <= slots; ++s) {
    const auto slot = static_cast<std::size_t>(s);
    // A skipped slot still advances pass, so progress for later passes stays at the same offsets.
    if (!FLimitBP[slot]) {
      for (std::int32_t link = 1; link <= FLinkCount && !Cancelled(); ++link) {
        const std::uint8_t limit = FLimit[slot][static_cast<std::size_t>(link)];
        // The record type is the slot's QTVindex plus 8, and the value is the stored limit.
        if (LengthOf(link) != 0 && limit != 0) linkRecord(link, QTVindex[slot] + 8, limit, false);
        ProgressExecute(static_cast<double>(pass * FLinkCount + link));
      }
    }
    ++pass;
  }

  for (std::int32_t link = 1; link <= FLinkCount && !Cancelled(); ++link) {
    // Only links with every one-way bit set match here. They are written as attribute-only records
    // of type 14.
    if (LengthOf(link) != 0 && (AttributeOf(link) & kAttrOneway) == kAttrOneway)
      linkRecord(link, 14, kAttrOneway, false);
    ProgressExecute(static_cast<double>(pass * FLinkCount + link));
  }
  ExportClose(*out);
}

}  // namespace kvnet
