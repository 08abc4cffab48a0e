// TNetwork: the export frame and the link layers (whole links, pieces split and snapped at
// locations, single segments).

#include "store/kvnet_network_export.h"

#include <algorithm>
#include <string>
#include <vector>

#include "foundation/kvnet_codepage.h"
#include "foundation/kvnet_exceptions.h"
#include "foundation/kvnet_format.h"
#include "gisout/kvnet_giswriter.h"
#include "store/kvnet_externid.h"
#include "store/kvnet_network.h"
#include "store/kvnet_network_checks.h"

namespace kvnet {

namespace {

// dBASE and the text formats take at most 254 characters in a text field.
constexpr std::int32_t kMaxTextWidth = 254;

constexpr double kFromSnap = -2;
constexpr double kToSnap = -1;

std::uint8_t TextWidth(std::int32_t width) {
  return static_cast<std::uint8_t>(std::clamp(width, 1, kMaxTextWidth));
}

bool SamePoint(const TFloatPoint& a, const TFloatPoint& b) {
  return a.x == b.x && a.y == b.y;
}
bool HasPoint(const TFloatPoint& p) {
  return p.x != 0 || p.y != 0;
}

// The columns every link layer ends with: external id, limits and road names, and their values
// for one link.
class TLinkTail {
 public:
  explicit TLinkTail(const TNetwork& net) : FNet(net) {
    // The index object exists also when it was not opened: then there is no column.
    if (const TExternalID* index = net.ExternalID(); index != nullptr && index->IsOpen()) {
      FIdWidth = index->Stringlength();
      FHasIds = true;
    }
    for (std::int32_t k = 1; k <= kRoadNameFileSlots; ++k) {
      try {
        net.CheckRoadNameFile(k);
        FRoadFiles.push_back(k);
      } catch (const ERoadNameFileNotOpen&) {  // an empty slot has no column
      }
    }
  }

  std::int32_t FieldCount() const {
    return (FHasIds ? 1 : 0) + FNet.LimitSlotsInUse() +
           static_cast<std::int32_t>(FRoadFiles.size());
  }

  void AddFields(TGISWriter& writer) const {
    if (FHasIds) {
      if (FIdWidth == 0) {
        writer.AddField("ExternalID", gfInteger, 0, 0);
      } else if (FIdWidth == 255) {
        writer.AddField("ExternalID", gfInt64, 0, 0);  // 64-bit ids do not fit an integer field
      } else {
        writer.AddField("ExternalID", gfChar, TextWidth(FIdWidth), 0);
      }
    }
    for (std::int32_t s = 1; s <= FNet.LimitSlotsInUse(); ++s)
      writer.AddField("Limit" + std::to_string(s), gfSmallInt, 1, 0);
    for (const std::int32_t k : FRoadFiles)
      writer.AddField("Roadname" + std::to_string(k), gfChar, RoadNameFieldWidth(FNet, k, writer),
                      0);
  }

  // ",id,limit1,...,name1,..." for the link.
  void Append(std::int32_t link, std::string& text) const {
    if (FHasIds) {
      text += ',';
      const std::string id = FNet.Link2ExternalID(link);
      text += FIdWidth == 0 || FIdWidth == 255 ? id : QuoteAttribute(id);
    }
    for (std::int32_t s = 1; s <= FNet.LimitSlotsInUse(); ++s) {
      text += ',';
      text += std::to_string(FNet.LimitArray(s)[link]);
    }
    for (const std::int32_t k : FRoadFiles) {
      text += ',';
      text += QuoteAttribute(FNet.Link2RoadName(k, link));
    }
  }

 private:
  const TNetwork& FNet;
  bool FHasIds = false;
  std::int32_t FIdWidth = 0;
  std::vector<std::int32_t> FRoadFiles;
};

int Bit(std::uint16_t word, int bit) {
  return (word >> bit) & 1;
}

void CheckSelection(const TNetwork& net, const TBitArray* BA) {
  if (BA != nullptr && BA->Size() < static_cast<std::int64_t>(net.LinkCount()) + 1) {
    throw EInvalidParameter(Format("The link selection holds %d bits, expected %d", BA->Size(),
                                   static_cast<std::int64_t>(net.LinkCount()) + 1));
  }
}

bool Selected(const TNetwork& net, const TBitArray* BA, std::int32_t link) {
  return net.LengthOf(link) != 0 && (BA == nullptr || BA->GetBit(link));
}

// Items on links 1..LinkCount with percent -2, -1 or 0..1, ordered by link, then percent.
void CheckSplitList(const TNetwork& net, const TLocationList& LL) {
  for (std::int32_t i = 0; i < LL.Count(); ++i) {
    const TLocation& loc = LL[i].loc;
    if (loc.link < 1 || loc.link > net.LinkCount()) {
      throw EOutOfRange(Format("Location (link) at index %d in list, %d, must be between 1 and %d",
                               i, loc.link, net.LinkCount()));
    }
    if (!(loc.percent >= 0 && loc.percent <= 1) && loc.percent != kFromSnap &&
        loc.percent != kToSnap) {
      throw EWrongPercent(
          Format("Location (percentage) at index %d in list, %n, must be -2, -1 or from 0 to 1", i,
                 loc.percent));
    }
    if (i > 0 && LL.IsLess(LL[i], LL[i - 1])) {
      throw Exception(
          Format("Location list must be sorted by link and percent (index %d is out of order)", i));
    }
  }
}

// Mean point of each group of nodes, by node; a node in several groups keeps its first group's.
std::vector<std::pair<std::int32_t, TFloatPoint>> JoinedNodes(const TNetwork& net,
                                                              const TIntegerLists& groups) {
  std::vector<std::pair<std::int32_t, TFloatPoint>> table;
  for (std::int32_t g = 0; g < groups.Count(); ++g) {
    const TIntegerList& group = groups[g];
    if (group.IsEmpty()) continue;
    double x = 0;
    double y = 0;
    for (const std::int32_t node : group) {
      const TFloatPoint p = net.Node2Coordinate(node);
      x += p.x;
      y += p.y;
    }
    const TFloatPoint mean{x / group.Count(), y / group.Count()};
    for (const std::int32_t node : group)
      table.emplace_back(node, mean);
  }
  std::stable_sort(table.begin(), table.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  table.erase(std::unique(table.begin(), table.end(),
                          [](const auto& a, const auto& b) { return a.first == b.first; }),
              table.end());
  return table;
}

bool JoinedPoint(const std::vector<std::pair<std::int32_t, TFloatPoint>>& table, std::int32_t node,
                 TFloatPoint& p) {
  const auto it =
      std::lower_bound(table.begin(), table.end(), node,
                       [](const auto& entry, std::int32_t n) { return entry.first < n; });
  if (it == table.end() || it->first != node) return false;
  p = it->second;
  return true;
}

// Sections may keep spare room after their Count points: cut it off before points are added.
void Trim(TFloatPointArrayEx& section) {
  section.Pnt.resize(static_cast<std::size_t>(section.Count));
}

void SetPoints(TFloatPointArrayEx& section) {
  section.Count = static_cast<std::int32_t>(section.Pnt.size());
}

// A walk stopped by a full file raises; the layer, left unclosed, is removed on the way out, so
// no part of the network remains that would pass for all of it.
void CheckComplete(TNetwork& net, bool complete) {
  if (complete) return;
  net.ProgressExecuteZero();
  throw Exception(kNetworkExportFull);
}

// One cut of a link: the fraction and the point the piece boundary must take.
struct TCut {
  double fraction;
  TFloatPoint P;
  bool exact;  // the item gave its point
};

}  // namespace

std::uint8_t RoadNameFieldWidth(const TNetwork& net, std::int32_t roadFileID,
                                const TGISWriter& writer) {
  const std::uint16_t cp = ResolveCodePage(writer.Codepage());
  const auto width =
      net.RoadNameMaxWidth(roadFileID, cp) * static_cast<std::int32_t>(ColumnBytesPerUnit(cp));
  return TextWidth(width);
}

bool WriteLinkLayer(TNetwork& net, TGISWriter& writer, const TLocationList* LL, const TBitArray* BA,
                    const TIntegerLists* JoinNodes) {
  const TLinkTail tail(net);
  std::vector<std::pair<std::int32_t, TFloatPoint>> joined;
  if (JoinNodes != nullptr) joined = JoinedNodes(net, *JoinNodes);

  const bool split = LL != nullptr;
  writer.StartHeader(14 + (split ? 3 : 0) + tail.FieldCount(), otPline);
  writer.AddField("ID", gfInteger, 9, 0);
  if (split) {
    writer.AddField("ID_sub", gfInteger, 4, 0);
    writer.AddField("ID_start", gfFloat, 0, 0);
    writer.AddField("ID_stop", gfFloat, 0, 0);
  }
  writer.AddField("FromNode", gfInteger, 9, 0);
  writer.AddField("ToNode", gfInteger, 9, 0);
  writer.AddField("CulDeSac", gfSmallInt, 1, 0);
  writer.AddField("Attribute", gfInteger, 5, 0);
  writer.AddField("RoadClass", gfSmallInt, 2, 0);
  writer.AddField("Hierarchy", gfSmallInt, 1, 0);
  writer.AddField("NoDriveThrough", gfSmallInt, 1, 0);
  writer.AddField("Oneway", gfSmallInt, 4, 0);
  for (const char* name : {"RoundAbout", "NonDrive", "UturnFrom", "UturnTo", "SearchLink"})
    writer.AddField(name, gfSmallInt, 1, 0);
  tail.AddFields(writer);

  std::int32_t cursor = 0;
  TFloatPointArrayEx polyline;
  std::vector<TCut> cuts;
  std::string rest;
  for (std::int32_t link = 1; link <= net.LinkCount() && !net.Cancelled(); ++link) {
    if (!Selected(net, BA, link)) {
      net.ProgressExecute(link);
      continue;
    }
    net.GetGISSection(link, polyline);
    Trim(polyline);
    TFloatPoint p;
    if (JoinedPoint(joined, net.FromNodeOf(link), p)) polyline.Pnt.front() = p;
    if (JoinedPoint(joined, net.ToNodeOf(link), p)) polyline.Pnt.back() = p;

    // Values after the piece columns, the same for every piece of the link.
    const std::uint16_t word = net.AttributeOf(link);
    rest = Format(",%d,%d,%d,%d,%d,%d,%d,%d", net.FromNodeOf(link), net.ToNodeOf(link),
                  net.CulDeSacOf(link) ? 1 : 0, word, word & kAttrRoadClass,
                  (word & kAttrHierarchy) >> 5, Bit(word, kBitNoDriveThrough), word & kAttrOneway);
    for (const int bit :
         {kBitRoundAbout, kBitNonDrive, kBitUturnFrom, kBitUturnTo, kBitSearchLink}) {
      rest += ',';
      rest += std::to_string(Bit(word, bit));
    }
    tail.Append(link, rest);

    // The items of this link; items of links before it (not exported) are passed over.
    bool fromSnap = false;
    bool toSnap = false;
    TFloatPoint fromPoint;
    TFloatPoint toPoint;
    cuts.assign(1, TCut{0, {}, false});
    if (split) {
      while (cursor < LL->Count() && (*LL)[cursor].loc.link < link)
        ++cursor;
      for (; cursor < LL->Count() && (*LL)[cursor].loc.link == link; ++cursor) {
        const TLocationListItem& item = (*LL)[cursor];
        if (item.loc.percent == kFromSnap) {
          fromPoint = item.P;
          fromSnap = !SamePoint(item.P, polyline.Pnt.front());
        } else if (item.loc.percent == kToSnap) {
          toPoint = item.P;
          toSnap = !SamePoint(item.P, polyline.Pnt.back());
        } else if (item.loc.percent > cuts.back().fraction && item.loc.percent < 1) {
          cuts.push_back(TCut{item.loc.percent, item.P, HasPoint(item.P)});
        }
      }
    }
    cuts.push_back(TCut{1, {}, false});

    std::int32_t piece = 0;
    for (std::size_t c = 0; c + 1 < cuts.size(); ++c) {
      // A full file takes no more records; one that filled up with the last holds them all.
      if (writer.FileIsFull()) return false;
      const TCut& start = cuts[c];
      const TCut& stop = cuts[c + 1];
      const bool whole = start.fraction == 0 && stop.fraction == 1;
      TFloatPointArrayEx section =
          whole ? polyline : net.ExtractSection_raw1(polyline, start.fraction, stop.fraction);
      Trim(section);
      // Pieces meet exactly at the item's point, not at a point computed twice.
      if (start.exact) section.Pnt.front() = start.P;
      if (stop.exact) section.Pnt.back() = stop.P;
      const bool snapFrom = start.fraction == 0 && fromSnap;
      const bool snapTo = stop.fraction == 1 && toSnap;
      if (snapFrom) section.Pnt.insert(section.Pnt.begin(), fromPoint);
      if (snapTo) section.Pnt.push_back(toPoint);
      SetPoints(section);
      if (!whole || snapFrom || snapTo) ++piece;

      std::string text = std::to_string(link);
      if (split) {
        text +=
            Format(",%d,%s,%s", piece, FormatGeneral(start.fraction), FormatGeneral(stop.fraction));
      }
      text += rest;
      writer.AddObject(1, false, text);
      writer.AddSection(0, section);
    }
    net.ProgressExecute(link);
  }
  return true;
}

bool WriteLinkSegmentLayer(TNetwork& net, TGISWriter& writer, const TBitArray* BA) {
  const TLinkTail tail(net);
  writer.StartHeader(14 + tail.FieldCount(), otPline);
  writer.AddField("ID", gfInteger, 9, 0);
  writer.AddField("ID_sub", gfInteger, 4, 0);
  writer.AddField("CulDeSac", gfSmallInt, 1, 0);
  writer.AddField("Attribute", gfInteger, 5, 0);
  writer.AddField("RoadClass", gfSmallInt, 2, 0);
  for (const char* name : {"Hierarchy", "NoDriveThrough", "OnewayFT", "OnewayTF", "RoundAbout",
                           "NonDrive", "UturnFrom", "UturnTo", "SearchLink"}) {
    writer.AddField(name, gfSmallInt, 1, 0);
  }
  tail.AddFields(writer);

  TFloatPointArrayEx polyline;
  std::string rest;
  for (std::int32_t link = 1; link <= net.LinkCount() && !net.Cancelled(); ++link) {
    if (!Selected(net, BA, link)) {
      net.ProgressExecute(link);
      continue;
    }
    net.GetGISSection(link, polyline);
    const std::uint16_t word = net.AttributeOf(link);
    rest = Format(",%d,%d,%d,%d", net.CulDeSacOf(link) ? 1 : 0, word, word & kAttrRoadClass,
                  (word & kAttrHierarchy) >> 5);
    for (int bit = kBitNoDriveThrough; bit <= kBitSearchLink; ++bit) {
      rest += ',';
      rest += std::to_string(Bit(word, bit));
    }
    tail.Append(link, rest);

    std::int32_t segment = 0;
    for (std::int32_t i = 1; i < polyline.Count; ++i) {
      const TFloatPoint& a = polyline.Pnt[static_cast<std::size_t>(i) - 1];
      const TFloatPoint& b = polyline.Pnt[static_cast<std::size_t>(i)];
      if (SamePoint(a, b)) continue;  // a repeated point is no segment and takes no number
      ++segment;
      if (writer.FileIsFull()) return false;
      writer.AddLine2(a, b, Format("%d,%d", link, segment) + rest);
    }
    net.ProgressExecute(link);
  }
  return true;
}

// ---- TNetwork

std::unique_ptr<TLayerOutput> TNetwork::ExportWriter(const std::string& filename, TGISFormat GF,
                                                     std::int64_t items) {
  CheckOpen();
  ResetCancelled();
  auto out = std::make_unique<TLayerOutput>(*this, filename, GF, FGISarray, FGeoJSON);
  out->SetDropEmpty(false);
  SetProgressStart(0);
  SetProgressStop(100);
  SetProgressMaxValue(static_cast<double>(items));
  return out;
}

void TNetwork::ExportClose(TLayerOutput& out) {
  // A cancelled walk stopped early: its layer goes rather than pass for the whole. A cancel given
  // in the closing report comes after the last record and keeps the layer.
  const bool stopped = Cancelled();
  ProgressExecuteZero();
  out.Conclude(stopped);
}

void TNetwork::ExportLinks(const std::string& filename, TGISFormat GF, const TLocationList* LL,
                           const TBitArray* BA, const TIntegerLists* JoinNodes) {
  CheckOpen();
  CheckSelection(*this, BA);
  if (LL != nullptr) CheckSplitList(*this, *LL);
  if (JoinNodes != nullptr) {
    for (std::int32_t g = 0; g < JoinNodes->Count(); ++g)
      CheckNodeList((*JoinNodes)[g]);
  }
  const std::unique_ptr<TLayerOutput> out = ExportWriter(filename, GF, FLinkCount);
  CheckComplete(*this, WriteLinkLayer(*this, out->Writer(), LL, BA, JoinNodes));
  ExportClose(*out);
}

void TNetwork::ExportLinksFullSplit(const std::string& filename, TGISFormat GF,
                                    const TBitArray* BA) {
  CheckOpen();
  CheckSelection(*this, BA);
  const std::unique_ptr<TLayerOutput> out = ExportWriter(filename, GF, FLinkCount);
  CheckComplete(*this, WriteLinkSegmentLayer(*this, out->Writer(), BA));
  ExportClose(*out);
}

}  // namespace kvnet
