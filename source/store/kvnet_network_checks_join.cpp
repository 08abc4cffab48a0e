// Join: links grouped into longer objects by attribute word and/or road name, with four rules of
// topology: 0 every matching link in one group, 1 connected matching links, 2 chains between
// junctions split where the values change (a ring of one value cut in two halves), 3 chains between
// real junctions with their dead-end branches. The walks keep their own stacks and never take a
// link that is already in a group, so rings of degree-2 nodes end where they began.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/kvnet_exceptions.h"
#include "foundation/kvnet_format.h"
#include "gisout/kvnet_giswriter.h"
#include "store/kvnet_network.h"
#include "store/kvnet_network_checks.h"
#include "store/kvnet_network_export.h"
#include "store/kvnet_turn.h"

namespace kvnet {

namespace {

class TJoiner {
 public:
  TJoiner(TNetwork& net, std::int32_t roadFileID, bool attributes, TIntegerArray& IA,
          TGISWriter* writer, std::vector<std::int32_t>* turnMap)
      : FNet(net),
        FRoadFileID(roadFileID),
        FAttributes(attributes),
        FIA(IA),
        FWriter(writer),
        FTurnMap(turnMap) {
    if (roadFileID != 0) {
      FNameID.resize(static_cast<std::size_t>(net.LinkCount()) + 1, 0);
      for (std::int32_t link = 1; link <= net.LinkCount(); ++link)
        FNameID[static_cast<std::size_t>(link)] = net.Link2RoadNameID(roadFileID, link);
    }
  }

  bool Match(std::int32_t a, std::int32_t b) const {
    return (!FAttributes || FNet.AttributeOf(a) == FNet.AttributeOf(b)) &&
           (FRoadFileID == 0 ||
            FNameID[static_cast<std::size_t>(a)] == FNameID[static_cast<std::size_t>(b)]);
  }
  // The values Match compares, as one number: links match when their keys are equal.
  std::uint64_t Key(std::int32_t link) const {
    const std::uint64_t word = FAttributes ? FNet.AttributeOf(link) : 0;
    const auto name =
        static_cast<std::uint32_t>(FRoadFileID == 0 ? 0 : FNameID[static_cast<std::size_t>(link)]);
    return word << 32 | name;
  }
  bool Free(std::int32_t link) const { return FIA[static_cast<std::size_t>(link)] == 0; }
  std::int32_t Other(std::int32_t link, std::int32_t node) const {
    return FNet.FromNodeOf(link) == node ? FNet.ToNodeOf(link) : FNet.FromNodeOf(link);
  }
  std::int32_t Degree(std::int32_t node) const {
    return static_cast<std::int32_t>(FNet.NodeSlots(node).size());
  }
  // The link at a node of degree 2 that is not link (link itself for a loop).
  std::int32_t Through(std::int32_t node, std::int32_t link) const {
    const TSlotView slots = FNet.NodeSlots(node);
    const std::int32_t a = std::abs(slots[0]);
    return a == link ? std::abs(slots[1]) : a;
  }

  void Add(std::int32_t link, std::int32_t node) {
    FIA[static_cast<std::size_t>(link)] = FGroup;
    FList.push_back(FNet.FromNodeOf(link) == node ? link : -link);
    FNet.ProgressExecute(++FAdded);
  }

  // Walks on through nodes of degree 2 from link's far end at node, adding each next link while
  // it is free and (with reference) matches it; returns the node where the walk ended.
  std::int32_t Walk(std::int32_t link, std::int32_t node, std::int32_t reference) {
    while (Degree(node) == 2) {
      const std::int32_t next = Through(node, link);
      if (!Free(next) || (reference != 0 && !Match(next, reference))) break;
      Add(next, node);
      link = next;
      node = Other(next, node);
    }
    return node;
  }

  void Close() { CloseEntries(FList.begin(), FList.end()); }

  // Closes the group, cutting a ring (first entry starts where the last ends) in two halves by
  // length.
  void CloseSplittingRings() {
    const auto start = [&](std::int32_t e) {
      return e > 0 ? FNet.FromNodeOf(e) : FNet.ToNodeOf(-e);
    };
    const auto end = [&](std::int32_t e) { return e > 0 ? FNet.ToNodeOf(e) : FNet.FromNodeOf(-e); };
    if (FList.size() < 2 || start(FList.front()) != end(FList.back())) {
      Close();
      return;
    }
    double total = 0;
    for (const std::int32_t e : FList)
      total += FNet.LengthOf(std::abs(e));
    double running = 0;
    double best = 0;
    std::size_t cut = 0;
    for (std::size_t p = 0; p < FList.size(); ++p) {
      running += FNet.LengthOf(std::abs(FList[p]));
      const double gap = std::fabs(running - total / 2);
      if (p == 0 || gap < best) {
        best = gap;
        cut = p;
      }
    }
    const std::vector<std::int32_t> entries = std::move(FList);
    FList.clear();
    CloseEntries(entries.begin(), entries.begin() + static_cast<long>(cut) + 1);
    CloseEntries(entries.begin() + static_cast<long>(cut) + 1, entries.end());
  }

  std::vector<std::int32_t>& List() { return FList; }

 private:
  void CloseEntries(std::vector<std::int32_t>::const_iterator first,
                    std::vector<std::int32_t>::const_iterator last) {
    if (first == last) return;
    for (auto it = first; it != last; ++it) {
      const auto link = static_cast<std::size_t>(std::abs(*it));
      FIA[link] = FGroup;
      if (FTurnMap != nullptr) (*FTurnMap)[link] = FGroup;
    }
    if (FWriter != nullptr) Write(first, last);
    ++FGroup;
    FList.clear();
  }

  void Write(std::vector<std::int32_t>::const_iterator first,
             std::vector<std::int32_t>::const_iterator last) {
    const std::int32_t head = std::abs(*first);
    std::string attrib = std::to_string(FGroup);
    if (FRoadFileID != 0) attrib += "," + QuoteAttribute(FNet.Link2RoadName(FRoadFileID, head));
    if (FAttributes) attrib += "," + std::to_string(FNet.AttributeOf(head));
    RequireRoom(*FWriter, kNetworkExportFull);
    FWriter->AddObject(static_cast<std::int32_t>(last - first), false, attrib);
    // Digitised direction when every link was entered against it.
    const bool allNegative = std::all_of(first, last, [](std::int32_t e) { return e < 0; });
    const auto section = [&](std::int32_t e, bool reverse) {
      FNet.GetGISSection(std::abs(e), FLine);
      if (reverse) TNetwork::SwapList(FLine);
      FWriter->AddSection(0, FLine);
    };
    if (allNegative) {
      for (auto it = last; it != first;)
        section(*--it, false);
    } else {
      for (auto it = first; it != last; ++it)
        section(*it, *it < 0);
    }
  }

  TNetwork& FNet;
  std::int32_t FRoadFileID;
  bool FAttributes;
  TIntegerArray& FIA;
  TGISWriter* FWriter;
  std::vector<std::int32_t>* FTurnMap;
  std::vector<std::int32_t> FNameID;
  std::vector<std::int32_t> FList;
  std::int32_t FGroup = 1;
  std::int32_t FAdded = 0;
  TFloatPointArrayEx FLine;
};

void JoinAnyTopology(TNetwork& net, TJoiner& j) {
  // The valid links by value, in link order within a value. A walk takes only links of its own
  // value, so each value makes one group, and the groups follow in the order of their lowest
  // links: one pass over the links of each value instead of a pass over all links per group.
  std::vector<std::pair<std::uint64_t, std::int32_t>> byValue;
  for (std::int32_t link = 1; link <= net.LinkCount(); ++link) {
    if (net.LengthOf(link) != 0) byValue.emplace_back(j.Key(link), link);
  }
  std::stable_sort(byValue.begin(), byValue.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::pair<std::size_t, std::size_t>> values;  // [first, last) in byValue
  for (std::size_t i = 0; i < byValue.size(); ++i) {
    if (i == 0 || byValue[i].first != byValue[i - 1].first) values.emplace_back(i, i);
    values.back().second = i + 1;
  }
  std::sort(values.begin(), values.end(), [&](const auto& a, const auto& b) {
    return byValue[a.first].second < byValue[b.first].second;
  });
  for (const auto& [first, last] : values) {
    const std::int32_t reference = byValue[first].second;
    for (std::size_t i = first; i < last; ++i) {
      const std::int32_t link = byValue[i].second;
      if (!j.Free(link)) continue;
      // Back to the start of the chain (a ring leads back to link itself).
      std::int32_t start = link;
      std::int32_t node = net.FromNodeOf(link);
      while (j.Degree(node) == 2) {
        const std::int32_t next = j.Through(node, start);
        if (next == link || !j.Free(next) || !j.Match(next, reference)) break;
        start = next;
        node = j.Other(next, node);
      }
      j.Add(start, node);
      j.Walk(start, j.Other(start, node), reference);
    }
    j.Close();
  }
}

void JoinConnected(TNetwork& net, TJoiner& j) {
  struct TFrame {
    std::int32_t node;
    std::size_t slot;
  };
  std::vector<TFrame> stack;
  const auto freeLinkAt = [&](std::int32_t node) {
    for (const std::int32_t slot : net.NodeSlots(node)) {
      if (j.Free(std::abs(slot))) return true;
    }
    return false;
  };
  // A node is explored again, with a new reference, while links of other values wait there:
  // explored once they would be left in no group when their other end is passed over too.
  for (std::int32_t i = 1; i <= net.NodeCount(); i += freeLinkAt(i) ? 0 : 1) {
    std::int32_t reference = 0;
    stack.push_back({i, 0});
    while (!stack.empty()) {
      TFrame& frame = stack.back();
      const TSlotView slots = net.NodeSlots(frame.node);
      if (frame.slot >= slots.size()) {
        stack.pop_back();
        continue;
      }
      const std::int32_t a = std::abs(slots[frame.slot++]);
      const std::int32_t node = frame.node;
      if (!j.Free(a)) continue;
      if (reference == 0) reference = a;
      if (!j.Match(a, reference)) continue;
      j.Add(a, node);
      const std::int32_t end = j.Walk(a, j.Other(a, node), reference);
      if (j.Degree(end) > 2) stack.push_back({end, 0});
    }
    j.Close();
  }
}

void JoinChains(TNetwork& net, TJoiner& j) {
  // From node, along link and on through nodes of degree 2, a new group where the values change.
  const auto chain = [&](std::int32_t link, std::int32_t node) {
    j.Add(link, node);
    node = j.Other(link, node);
    while (j.Degree(node) == 2) {
      const std::int32_t next = j.Through(node, link);
      if (!j.Free(next)) break;
      if (!j.Match(next, link)) j.CloseSplittingRings();
      j.Add(next, node);
      link = next;
      node = j.Other(next, node);
    }
    j.CloseSplittingRings();
  };
  for (std::int32_t i = 1; i <= net.NodeCount(); ++i) {
    const TSlotView slots = net.NodeSlots(i);
    if (slots.size() == 2 || slots.empty()) continue;
    for (const std::int32_t slot : slots) {
      if (j.Free(std::abs(slot))) chain(std::abs(slot), i);
    }
  }
  // What is left are rings of degree-2 nodes. A ring starts where its values change, so that no
  // group is cut where they go on; a ring of one value starts at its lowest link and is cut in
  // two halves.
  for (std::int32_t link = 1; link <= net.LinkCount(); ++link) {
    if (net.LengthOf(link) == 0 || !j.Free(link)) continue;
    std::int32_t start = link;
    std::int32_t node = net.FromNodeOf(link);
    std::int32_t previous = link;
    std::int32_t at = net.ToNodeOf(link);
    while (j.Degree(at) == 2) {
      const std::int32_t next = j.Through(at, previous);
      if (next == link) break;  // all round without a change
      if (!j.Match(next, previous)) {
        start = next;
        node = at;
        break;
      }
      previous = next;
      at = j.Other(next, at);
    }
    chain(start, node);
  }
}

void JoinRealJunctions(TNetwork& net, TJoiner& j) {
  struct TFrame {
    std::int32_t node;
    std::size_t slot;
  };
  // A node where more than two links lead on (not into a cul-de-sac) is a real junction.
  const auto junction = [&](std::int32_t node) {
    std::int32_t through = 0;
    for (const std::int32_t slot : net.NodeSlots(node))
      through += net.CulDeSacOf(std::abs(slot)) ? 0 : 1;
    return through > 2;
  };
  std::vector<TFrame> stack;
  for (std::int32_t i = 1; i <= net.LinkCount(); ++i) {
    if (net.LengthOf(i) == 0 || !j.Free(i)) continue;
    j.Add(i, net.FromNodeOf(i));
    for (const std::int32_t start : {net.FromNodeOf(i), net.ToNodeOf(i)}) {
      if (!junction(start)) stack.push_back({start, 0});
      while (!stack.empty()) {
        TFrame& frame = stack.back();
        const TSlotView slots = net.NodeSlots(frame.node);
        if (frame.slot >= slots.size()) {
          stack.pop_back();
          continue;
        }
        const std::int32_t a = std::abs(slots[frame.slot++]);
        const std::int32_t node = frame.node;
        if (!j.Free(a) || !j.Match(a, i)) continue;
        j.Add(a, node);
        const std::int32_t far = j.Other(a, node);
        if (!junction(far)) stack.push_back({far, 0});
      }
    }
    j.Close();
  }
}

}  // namespace

void TNetwork::Join(const std::string& filename, TGISFormat GF, std::int32_t topology,
                    std::int32_t RoadFileID, bool attributes, TIntegerArray& IA) {
  IA.clear();
  CheckOpen();
  if (RoadFileID != 0) CheckRoadNameFile(RoadFileID);
  if (topology < 0 || topology > 3) {
    throw EOutOfRange(Format("Topology must be 0 to 3: %d", topology));
  }
  if (topology == 0 && RoadFileID == 0 && !attributes) {
    throw EOutOfRange(
        "One of parameters Topology, RoadFileID and Attributes should be set. (0,0,false) is not "
        "allowed.");
  }
  IA.assign(static_cast<std::size_t>(FLinkCount) + 1, 0);
  ProgressExecuteZero();
  SetProgressStart(0);
  SetProgressStop(100);
  // Progress counts the links put in groups: every valid link, once.
  std::int32_t valid = 0;
  for (std::int32_t link = 1; link <= FLinkCount; ++link)
    valid += LengthOf(link) != 0 ? 1 : 0;
  SetProgressMaxValue(valid);

  const bool writing = !filename.empty();
  std::vector<std::int32_t> turnMap;
  if (writing && TurnListCount() > 0) turnMap.assign(static_cast<std::size_t>(FLinkCount) + 1, 0);
  std::unique_ptr<TLayerOutput> out;
  if (writing) {
    out = std::make_unique<TLayerOutput>(*this, filename, GF, FGISarray, FGeoJSON);
    out->SetDropEmpty(false);
    TGISWriter& writer = out->Writer();
    writer.SetOptimizePLinesSections(true);
    writer.StartHeader(1 + (RoadFileID != 0 ? 1 : 0) + (attributes ? 1 : 0), otPline);
    writer.AddField("ID", gfInteger, 0, 0);
    if (RoadFileID != 0) {
      writer.AddField(Format("Roadname%d", RoadFileID), gfChar,
                      RoadNameFieldWidth(*this, RoadFileID, writer), 0);
    }
    if (attributes) writer.AddField("Attribute", gfInteger, 5, 0);
  }
  TJoiner joiner(*this, RoadFileID, attributes, IA, writing ? &out->Writer() : nullptr,
                 turnMap.empty() ? nullptr : &turnMap);
  switch (topology) {
    case 0:
      JoinAnyTopology(*this, joiner);
      break;
    case 1:
      JoinConnected(*this, joiner);
      break;
    case 2:
      JoinChains(*this, joiner);
      break;
    default:
      JoinRealJunctions(*this, joiner);
      break;
  }
  if (out) out->Finish();
  ProgressExecuteZero();
  if (!turnMap.empty()) {
    for (std::int32_t k = 0; k < TurnListCount(); ++k)
      TurnList(k).ExportTxt(Format("%s_%d.turn", filename, k), turnMap);
  }
}

}  // namespace kvnet
