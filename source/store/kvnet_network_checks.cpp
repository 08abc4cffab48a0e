// Structural checks and walks of TNetwork: parallel links, polyline faults, one-way flow up and
// down, traces cut by valves, Euler walks over required traversals and a code page for the road
// names. Every walk keeps its own stack, so a chain of a million links needs no deep call stack,
// and marks the links it has taken, so a one-way cycle cannot keep it going.
#include "store/kvnet_network_checks.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/kvnet_codepage.h"
#include "foundation/kvnet_exceptions.h"
#include "foundation/kvnet_format.h"
#include "gisin/kvnet_charset.h"
#include "gisout/kvnet_giswriter.h"
#include "store/kvnet_eulermerge.h"
#include "store/kvnet_network.h"
#include "store/kvnet_roadnamefile.h"
#include "store/kvnet_segmentgeometry.h"

namespace kvnet {

namespace {

// The one-way code of an attribute word: 0 two-way, 1 from-to only, 2 to-from only, 3 closed.
int OnewayCode(const TNetwork& net, std::int32_t link) {
  return (net.AttributeOf(link) >> 9) & 3;
}

// The end of a link that is not node (node itself for a loop link).
std::int32_t OtherEnd(const TNetwork& net, std::int32_t link, std::int32_t node) {
  return net.FromNodeOf(link) == node ? net.ToNodeOf(link) : net.FromNodeOf(link);
}

// Strictly between a and b, in either order.
bool Between(double v, double a, double b) {
  // Equality with either end counts as outside, so a value that only touches an end gives false,
  // and when a equals b nothing lies between.
  return (a < v && v < b) || (b < v && v < a);
}

// Twice the signed area of the triangle a, b, c: the side of c relative to the line a-b.
double Orientation(const TFloatPoint& a, const TFloatPoint& b, const TFloatPoint& c) {
  // Positive when c lies left of the direction from a to b, negative when right, zero when the
  // three are collinear; e.g. a (0,0), b (1,0), c (0,1) gives 1*1 - 0*0 = 1.
  return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

int Sign(double v) {
  // Each comparison converts to 0 or 1, so the result is -1, 0 or 1; e.g. 2.5 gives 1 - 0 = 1.
  return (v > 0) - (v < 0);
}

// Whether segments a-b and c-d cross or overlap in more than their end points: a crossing
// strictly inside both, or two collinear segments where an end of one lies strictly inside the
// other. Orientation signs decide instead of slopes and intercepts, so near-vertical segments
// and large coordinates lose no digits.
bool SegmentsIntersect(const TFloatPoint& a, const TFloatPoint& b, const TFloatPoint& c,
                       const TFloatPoint& d) {
  const int o1 = Sign(Orientation(a, b, c));
  const int o2 = Sign(Orientation(a, b, d));
  const int o3 = Sign(Orientation(c, d, a));
  const int o4 = Sign(Orientation(c, d, b));
  // With all four signs nonzero, the segments cross exactly when c and d lie on opposite sides of
  // a-b and a and b on opposite sides of c-d; e.g. a (0,0), b (2,2), c (0,2), d (2,0) gives o1 4,
  // o2 -4, o3 -4, o4 4, so true.
  if (o1 != 0 && o2 != 0 && o3 != 0 && o4 != 0) return o1 != o2 && o3 != o4;
  // Here some sign is zero, and the result is false unless both c and d lie on the line a-b.
  if (o1 != 0 || o2 != 0) return false;  // touching at an end, not crossing
  // Collinear: compare along the axis the segments extend over.
  const bool byX = a.x != b.x || c.x != d.x;
  const auto at = [byX](const TFloatPoint& p) { return byX ? p.x : p.y; };
  // Ends that coincide exactly are not strictly between, so collinear segments meeting end to end
  // give false; e.g. x ranges 0..2 and 1..3 overlap because 1 lies strictly inside 0..2.
  return Between(at(c), at(a), at(b)) || Between(at(d), at(a), at(b)) ||
         Between(at(a), at(c), at(d)) || Between(at(b), at(c), at(d));
}

}  // namespace

// Called before each record is added; when the file is full, the partial layer is dropped before
// the throw, so no truncated layer is left behind.
void RequireRoom(TGISWriter& writer, const char* message) {
  if (!writer.FileIsFull()) return;
  writer.Drop();
  throw Exception(message);
}

TLayerOutput::TLayerOutput(TNetwork& net, const std::string& filename, TGISFormat GF,
                           TGISArray& array, std::string& geoJSON)
    : FGF(GF), FGeoJSON(geoJSON), FWriter(net.GISoutputInit(filename, GF)) {
  // The array is attached right after the writer is made, before any header or record is written.
  FWriter->GISarray = &array;
}

TLayerOutput::~TLayerOutput() {
  // An exception on the way leaves no layer that looks complete.
  if (!FDone) Discard();
}

// Kept noexcept because the destructor calls it, possibly while another exception unwinds, where a
// second throw would end the program.
void TLayerOutput::Discard() noexcept {
  try {
    FWriter->Drop();
  } catch (...) {  // NOLINT(bugprone-empty-catch): the failure that led here is the one reported
  }
  // Neither may the text of an earlier GeoJSON layer pass for this one.
  if (FGF == gfGeoJSON) FGeoJSON.clear();
  // Marking the output done stops the destructor from dropping it a second time.
  FDone = true;
}

// Returns the number of records written; with FDropEmpty set, a layer holding none is dropped
// instead of closed.
std::int32_t TLayerOutput::Finish() {
  const std::int32_t records = FWriter->WrittenRecords();
  if (records == 0 && FDropEmpty) {
    FWriter->Drop();
  } else {
    FWriter->Close();  // a failure here leaves the layer to the destructor, which drops it
  }
  FDone = true;
  // The GeoJSON text is copied out only after a successful close; a failing Close skips this, and
  // the destructor's Discard clears the text instead.
  if (FGF == gfGeoJSON) FGeoJSON = FWriter->GeoJSON;
  return records;
}

// A cancelled run discards the layer and reports 0; either path marks the output done, so the
// destructor leaves it alone.
std::int32_t TLayerOutput::Conclude(bool cancelled) {
  if (!cancelled) return Finish();
  Discard();
  return 0;
}

// Groups links that join the same two nodes and writes one record per member, with groups numbered
// from 1 and SameLength true only when every member has the length of the first.
std::int32_t TNetwork::ParallelLinks(const std::string& filename, TGISFormat GF) {
  CheckOpen();
  ResetCancelled();
  TLayerOutput out(*this, filename, GF, FGISarray, FGeoJSON);
  TGISWriter& writer = out.Writer();
  writer.StartHeader(3, otPline);
  writer.AddField("Link", gfInteger, 0, 0);
  writer.AddField("Group", gfInteger, 0, 0);
  writer.AddField("SameLength", gfLogical, 0, 0);
  SetProgressMaxValue(FNodeCount);

  // One bit per link, index 0 unused. Loop links with a length are set from the start; every link
  // added to a group as a match is set as well, so it is not grouped again from its other end.
  TBitArray excluded(static_cast<std::int64_t>(FLinkCount) + 1);
  for (std::int32_t link = 1; link <= FLinkCount; ++link) {
    if (LengthOf(link) != 0 && FromNodeOf(link) == ToNodeOf(link)) excluded.SetBit2(link, true);
  }
  std::int32_t group = 0;
  std::vector<std::int32_t> members;
  TFloatPointArrayEx polyline;
  // Flushes the pending group; it is called when a new group starts and once after the loop, so
  // members never holds more than one group.
  const auto writeGroup = [&] {
    if (members.empty()) return;
    bool same = true;
    // A group always holds at least two links, f and its first match, so this compares real pairs.
    for (const std::int32_t link : members)
      same = same && LengthOf(link) == LengthOf(members.front());
    for (const std::int32_t link : members) {
      GetGISSection(link, polyline);
      RequireRoom(writer);
      // The attribute text follows the field order; e.g. link 17 in group 3 with unequal lengths
      // gives "17,3,0".
      writer.AddObject(1, false, Format("%d,%d,%d", link, group, same ? 1 : 0));
      writer.AddSection(0, polyline);
    }
    members.clear();
  };
  for (std::int32_t node = 1; node <= FNodeCount && !Cancelled(); ++node) {
    const TSlotView slots = NodeSlots(node);
    for (std::size_t j = 0; j + 1 < slots.size(); ++j) {
      // Only the link number, the absolute value of the slot, is used here.
      const std::int32_t f = std::abs(slots[j]);
      if (excluded.GetBit(f)) continue;
      const std::int32_t other = OtherEnd(*this, f, node);
      bool first = true;
      for (std::size_t k = j + 1; k < slots.size(); ++k) {
        const std::int32_t g = std::abs(slots[k]);
        // g must end at the same far node as f; the early exclusions keep loop links with a length
        // out of this comparison.
        if (excluded.GetBit(g) || OtherEnd(*this, g, node) != other) continue;
        // first delays flushing the previous group until f is known to have a partner, so a link
        // with no parallel starts no group.
        if (first) {
          writeGroup();
          ++group;
          members.push_back(f);
          first = false;
        }
        members.push_back(g);
        excluded.SetBit2(g, true);
      }
    }
    ProgressExecute(node);
  }
  // A cancelled run skips the last group, as Conclude discards the layer anyway.
  if (!Cancelled()) writeGroup();
  const bool stopped = Cancelled();  // not a cancel given in the closing report
  ProgressExecuteZero();
  return out.Conclude(stopped);
}

// Builds a code from flags: 1 for a repeated point, returned at once without the other tests, 2
// for a self-crossing, plus 100 times the distance from 180 of the first sharp turn. Multiples of
// 100 are multiples of 4, so bits 0 and 1 stay clear; e.g. a turn value of 175 with a crossing
// gives 502.
std::int32_t TNetwork::PolylineCheck(const TFloatPointArrayEx& list,
                                     std::int32_t turn_angle) const {
  const std::size_t n = UsedPoints(list);
  // Fewer than two points leave no segment to check.
  if (n < 2) return 0;
  const std::vector<TFloatPoint> p(list.Pnt.begin(), list.Pnt.begin() + static_cast<long>(n));
  {
    // Sorting a copy puts equal points side by side, so duplicates anywhere in the line, not only
    // consecutive ones, are found without comparing every pair.
    std::vector<TFloatPoint> sorted = p;
    std::sort(sorted.begin(), sorted.end(), [](const TFloatPoint& a, const TFloatPoint& b) {
      return a.x < b.x || (a.x == b.x && a.y < b.y);
    });
    for (std::size_t i = 1; i < n; ++i) {
      if (sorted[i].x == sorted[i - 1].x && sorted[i].y == sorted[i - 1].y) return 1;
    }
  }
  std::int32_t r = 0;
  for (std::size_t t = 1; t + 1 < n; ++t) {
    const std::int32_t c = PointsDirection(p[t - 1], p[t], p[t + 1]);
    // Only the first interior point whose value lies strictly within turn_angle of 180 counts;
    // e.g. turn_angle 10 and c 175 add 500.
    if (180 - turn_angle < c && c < 180 + turn_angle) {
      r += std::abs(180 - c) * 100;
      break;
    }
  }
  for (std::size_t i = 0; i + 1 < n; ++i) {
    bool crossed = false;
    // j starts two segments on because neighbouring segments share an end point; one crossing is
    // enough, so the search stops at the first.
    for (std::size_t j = i + 2; j + 1 < n && !crossed; ++j)
      crossed = SegmentsIntersect(p[i], p[i + 1], p[j], p[j + 1]);
    if (crossed) {
      r += 2;
      break;
    }
  }
  return r;
}

std::int32_t TNetwork::ObjectCheck(const std::string& filename, TGISFormat GF,
                                   std::int32_t turn_angle) {
  CheckOpen();
  ResetCancelled();
  TLayerOutput out(*this, filename, GF, FGISarray, FGeoJSON);
  TGISWriter& writer = out.Writer();
  writer.StartHeader(4, otPline);
  writer.AddField("Link", gfInteger, 0, 0);
  writer.AddField("Duplicate", gfDecimal, 1, 0);
  writer.AddField("SelfInter", gfDecimal, 1, 0);
  writer.AddField("SharpTurn", gfDecimal, 3, 0);
  SetProgressMaxValue(FLinkCount);
  TFloatPointArrayEx polyline;
  // Each link with a nonzero length whose polyline fails a test gets one record, with the flags
  // split back out of the code.
  for (std::int32_t link = 1; link <= FLinkCount && !Cancelled(); ++link) {
    if (LengthOf(link) == 0) continue;
    GetGISSection(link, polyline);
    const std::int32_t r = PolylineCheck(polyline, turn_angle);
    if (r != 0) {
      RequireRoom(writer);
      writer.AddObject(1, false, Format("%d,%d,%d,%d", link, r & 1, (r & 2) >> 1, r / 100));
      writer.AddSection(0, polyline);
    }
    ProgressExecute(link);
  }
  const bool stopped = Cancelled();  // not a cancel given in the closing report
  ProgressExecuteZero();
  return out.Conclude(stopped);
}

// Appends to linklist, without clearing it, the chain of links the flow passes from a one-way
// start link; the chain ends at a fork, a dead end or a link already taken. A two-way or closed
// start link adds nothing.
void TNetwork::DownStream(std::int32_t link, TIntegerList& linklist) const {
  CheckOpen();
  CheckLink(link);
  const int code = OnewayCode(*this, link);
  if (code != 1 && code != 2) return;
  // Code 1 flows from-to, so flow leaves at the to node; code 2 leaves at the from node.
  std::int32_t node = code == 1 ? ToNodeOf(link) : FromNodeOf(link);
  TBitArray taken(static_cast<std::int64_t>(FLinkCount) + 1);
  std::int32_t current = link;
  while (!taken.GetBit(current)) {
    taken.SetBit2(current, true);
    linklist.Add(current);
    std::int32_t next = 0;
    std::int32_t carriers = 0;
    for (const std::int32_t slot : NodeSlots(node)) {
      const std::int32_t a = std::abs(slot);
      const int c = OnewayCode(*this, a);
      // A link carries flow away from node when it is from-to and starts here, or to-from and ends
      // here.
      if ((c == 1 && FromNodeOf(a) == node) || (c == 2 && ToNodeOf(a) == node)) {
        ++carriers;
        next = a;
      }
    }
    // Zero carriers is a dead end and two or more a fork; either ends the chain, so next is used
    // only when exactly one was found.
    if (carriers != 1) break;
    node = OnewayCode(*this, next) == 1 ? ToNodeOf(next) : FromNodeOf(next);
    current = next;
  }
}

// Marks in links every link found by walking from the start link against the one-way direction;
// links is sized to one bit per link plus the unused index 0.
void TNetwork::UpStream(std::int32_t link, TBitArray& links) const {
  CheckOpen();
  CheckLink(link);
  links.SetSize(static_cast<std::int64_t>(FLinkCount) + 1);
  const int code = OnewayCode(*this, link);
  if (code != 1 && code != 2) return;
  // (node, link arrived over); a link is set when it is taken from the stack.
  std::vector<std::pair<std::int32_t, std::int32_t>> stack;
  // The walk begins where flow enters the start link: its from node for code 1, its to node for
  // code 2.
  stack.emplace_back(code == 1 ? FromNodeOf(link) : ToNodeOf(link), link);
  bool first = true;
  while (!stack.empty()) {
    const auto [node, arrived] = stack.back();
    stack.pop_back();
    // first lets the start link through even if its bit is already set; after that, a link pushed
    // twice before being taken is expanded only once.
    if (!first && links.GetBit(arrived)) continue;
    first = false;
    links.SetBit2(arrived, true);
    for (const std::int32_t slot : NodeSlots(node)) {
      const std::int32_t a = std::abs(slot);
      if (a == arrived || links.GetBit(a)) continue;
      const int c = OnewayCode(*this, a);
      // A link feeds node when it is from-to ending here or to-from starting here; the walk goes
      // on from its upstream end.
      if (c == 1 && ToNodeOf(a) == node) stack.emplace_back(FromNodeOf(a), a);
      if (c == 2 && FromNodeOf(a) == node) stack.emplace_back(ToNodeOf(a), a);
    }
  }
}

// Spreads from both ends of link over links in any direction, stopping at nodes set in Valves;
// reached valves are recorded, and links leading into a valve are marked but nothing beyond it.
void TNetwork::Trace(std::int32_t link, const TBitArray& Valves, TBitArray& ValvesReached,
                     TBitArray& LinksReached) const {
  CheckOpen();
  CheckLink(link);
  // Valves is indexed by node number up to FNodeCount; e.g. 500 nodes need 501 bits.
  if (Valves.Size() < static_cast<std::int64_t>(FNodeCount) + 1) {
    throw EInvalidParameter(Format("Valves must hold %d bits, not %d", FNodeCount + 1,
                                   static_cast<std::int32_t>(Valves.Size())));
  }
  LinksReached.SetSize(static_cast<std::int64_t>(FLinkCount) + 1);
  LinksReached.SetAllFalse();
  ValvesReached.SetSize(static_cast<std::int64_t>(FNodeCount) + 1);
  ValvesReached.SetAllFalse();
  TBitArray explored(static_cast<std::int64_t>(FNodeCount) + 1);
  std::vector<std::int32_t> stack{FromNodeOf(link), ToNodeOf(link)};
  LinksReached.SetBit2(link, true);
  while (!stack.empty()) {
    const std::int32_t node = stack.back();
    stack.pop_back();
    // A node can be pushed once per link reaching it; explored lets only the first pop expand it.
    if (explored.GetBit(node)) continue;
    explored.SetBit2(node, true);
    // A valve at one end of the start link is recorded and not expanded, while the other end is
    // still explored.
    if (Valves.GetBit(node)) {
      ValvesReached.SetBit2(node, true);
      continue;
    }
    for (const std::int32_t slot : NodeSlots(node)) {
      const std::int32_t a = std::abs(slot);
      // Marking a link when it is pushed keeps it from being pushed again from its other end.
      if (LinksReached.GetBit(a)) continue;
      LinksReached.SetBit2(a, true);
      stack.push_back(OtherEnd(*this, a, node));
    }
  }
}

// Follows one-way links downstream from the start link's to node and upstream from its from node,
// through nodes where flow neither merges nor splits.
void TNetwork::Trace2(std::int32_t link, TBitArray& LinksReached) const {
  CheckOpen();
  CheckLink(link);
  LinksReached.SetSize(static_cast<std::int64_t>(FLinkCount) + 1);
  LinksReached.SetAllFalse();
  LinksReached.SetBit2(link, true);
  struct TStep {
    std::int32_t node;
    std::int32_t arrived;
    bool down;
  };
  // Both directions start regardless of the start link's own one-way code.
  std::vector<TStep> stack{{ToNodeOf(link), link, true}, {FromNodeOf(link), link, false}};
  while (!stack.empty()) {
    const TStep step = stack.back();
    stack.pop_back();
    const TSlotView slots = NodeSlots(step.node);
    // Downstream stops where another link brings flow in or is two-way; upstream where one takes
    // flow out or is two-way.
    bool stop = false;
    for (const std::int32_t slot : slots) {
      const std::int32_t a = std::abs(slot);
      if (a == step.arrived) continue;
      const int c = OnewayCode(*this, a);
      const bool into =
          (c == 1 && ToNodeOf(a) == step.node) || (c == 2 && FromNodeOf(a) == step.node);
      const bool outOf =
          (c == 1 && FromNodeOf(a) == step.node) || (c == 2 && ToNodeOf(a) == step.node);
      // A two-way link at the node stops the walk either way; a closed link, code 3, is neither
      // into nor out of, so it does not.
      stop = stop || c == 0 || (step.down ? into : outOf);
    }
    if (stop) continue;
    for (const std::int32_t slot : slots) {
      const std::int32_t a = std::abs(slot);
      if (a == step.arrived || LinksReached.GetBit(a)) continue;
      const int c = OnewayCode(*this, a);
      if (c != 1 && c != 2) continue;
      LinksReached.SetBit2(a, true);
      // Downstream follows a from-to link to its to node and a to-from link to its from node,
      // upstream the reverse; e.g. down with code 2 gives toEnd false.
      const bool toEnd = (c == 1) == step.down;
      stack.push_back({toEnd ? ToNodeOf(a) : FromNodeOf(a), a, step.down});
    }
  }
}

// Splits the required traversals, ft[l] from-to and tf[l] to-from, into closed walks, then passes
// them to MergeEulerCycles and appends each as signed link numbers plus a node list.
void TNetwork::Euler(const TIntegerArray& linkFT, const TIntegerArray& linkTF,
                     TIntegerLists& linklists, TIntegerLists& nodelists) const {
  CheckOpen();
  const auto size = static_cast<std::size_t>(FLinkCount) + 1;
  if (linkFT.size() < size || linkTF.size() < size) {
    throw EInvalidParameter(
        Format("Traversal counts need %d entries (0..LinkCount)", FLinkCount + 1));
  }
  // Working copies are counted down by the walk, leaving the caller's arrays untouched; index 0 is
  // forced to 0.
  std::vector<std::int32_t> ft(linkFT.begin(), linkFT.begin() + static_cast<long>(size));
  std::vector<std::int32_t> tf(linkTF.begin(), linkTF.begin() + static_cast<long>(size));
  ft[0] = tf[0] = 0;
  std::int64_t total = 0;
  std::vector<std::int64_t> balance(static_cast<std::size_t>(FNodeCount) + 1, 0);
  for (std::int32_t l = 1; l <= FLinkCount; ++l) {
    const auto k = static_cast<std::size_t>(l);
    if (ft[k] < 0 || tf[k] < 0) {
      throw EInvalidParameter(Format("Traversal count of link %d is negative", l));
    }
    if (ft[k] + tf[k] == 0) continue;
    if (LengthOf(l) == 0) {
      throw EInvalidParameter(Format("Link %d has no nodes and cannot be traversed", l));
    }
    total += static_cast<std::int64_t>(ft[k]) + tf[k];
    // balance gains one per departure and loses one per arrival; e.g. ft 3 and tf 1 add 2 at the
    // from node and take 2 at the to node.
    balance[static_cast<std::size_t>(FromNodeOf(l))] += ft[k] - tf[k];
    balance[static_cast<std::size_t>(ToNodeOf(l))] += tf[k] - ft[k];
  }
  for (std::int32_t n = 1; n <= FNodeCount; ++n) {
    if (balance[static_cast<std::size_t>(n)] != 0) {
      throw EInvalidParameter(
          Format("Traversals at node %d do not balance: %d more leave than arrive", n,
                 static_cast<std::int32_t>(balance[static_cast<std::size_t>(n)])));
    }
  }

  std::vector<TEulerCycle> cycles;
  // lowest only moves up, as counts never grow back, so each cycle starts at the lowest link with
  // traversals left.
  std::int32_t lowest = 1;
  while (total > 0) {
    while (ft[static_cast<std::size_t>(lowest)] + tf[static_cast<std::size_t>(lowest)] == 0)
      ++lowest;
    std::vector<std::int32_t> links;
    std::vector<std::int32_t> nodes;
    std::int32_t start = 0;
    std::int32_t node = 0;
    // The first pass at each node skips last so the walk does not turn straight back along the
    // link just taken; the second pass allows it when nothing else is left.
    std::int32_t last = lowest;
    if (ft[static_cast<std::size_t>(lowest)] > 0) {
      --ft[static_cast<std::size_t>(lowest)];
      start = FromNodeOf(lowest);
      node = ToNodeOf(lowest);
      links.push_back(lowest);
    } else {
      --tf[static_cast<std::size_t>(lowest)];
      start = ToNodeOf(lowest);
      node = FromNodeOf(lowest);
      links.push_back(-lowest);
    }
    // nodes holds the node reached after each link, so it is as long as links and ends with start.
    nodes.push_back(node);
    while (node != start) {
      std::int32_t entry = 0;
      for (int pass = 0; pass < 2 && entry == 0; ++pass) {
        for (const std::int32_t slot : NodeSlots(node)) {
          const std::int32_t a = std::abs(slot);
          if (pass == 0 && a == last) continue;
          const auto k = static_cast<std::size_t>(a);
          if (FromNodeOf(a) == node && ft[k] > 0) {
            entry = a;
          } else if (ToNodeOf(a) == node && tf[k] > 0) {
            entry = -a;
          }
          if (entry != 0) break;
        }
      }
      // Balanced counts always lead back to the start; this guards the invariant.
      if (entry == 0) throw Exception(Format("Euler walk stuck at node %d", node));
      const std::int32_t a = std::abs(entry);
      if (entry > 0) {
        --ft[static_cast<std::size_t>(a)];
        node = ToNodeOf(a);
      } else {
        --tf[static_cast<std::size_t>(a)];
        node = FromNodeOf(a);
      }
      last = a;
      links.push_back(entry);
      nodes.push_back(node);
    }
    // Each link entry uses one traversal, so total reaches zero exactly when every count does.
    total -= static_cast<std::int64_t>(links.size());
    cycles.push_back({std::move(links), std::move(nodes)});
  }

  MergeEulerCycles(cycles, FNodeCount);
  for (const TEulerCycle& cycle : cycles) {
    TIntegerList links;
    TIntegerList nodes;
    for (const std::int32_t v : cycle.links)
      links.Add(v);
    for (const std::int32_t v : cycle.nodes)
      nodes.Add(v);
    linklists.Add(links);
    nodelists.Add(nodes);
  }
}

// Returns the first code page that holds every non-ASCII road name without replacement: the system
// page, then CharSetList for TAB or CodePageDBFList otherwise, else 0.
std::uint16_t TNetwork::ValidCodePage(bool TAB) const {
  CheckOpen();
  std::vector<std::int32_t> files;
  for (std::int32_t r = 1; r <= kRoadNameFileSlots; ++r) {
    // Slots are read from 1 to kRoadNameFileSlots; index 0 is not examined.
    if (FRoadNameFiles[static_cast<std::size_t>(r)]) files.push_back(r);
  }
  if (files.empty()) throw Exception("No roadfiles are open");
  // The names are read once, not again for every code page tried. Only names with a letter
  // beyond ASCII are kept: every page on offer holds ASCII.
  std::vector<std::string> names;
  for (const std::int32_t r : files) {
    const TRoadNameFile& file = *FRoadNameFiles[static_cast<std::size_t>(r)];
    for (std::int32_t id = 1; id <= file.MaxRoadNameID(); ++id) {
      std::string name = RoadNameID2RoadName(r, id);
      const bool ascii = std::all_of(name.begin(), name.end(),
                                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
      // With no non-ASCII names kept, fits accepts any supported page, so the preferred page is
      // returned.
      if (!ascii) names.push_back(std::move(name));
    }
  }
  const auto fits = [&](std::uint16_t codePage) {
    if (codePage == 0 || !CodePageSupported(codePage)) return false;
    for (const std::string& name : names) {
      bool replaced = false;
      Utf8ToCodePage(name, codePage, &replaced);
      if (replaced) return false;
    }
    return true;
  };
  const std::uint16_t preferred = SystemCodePage();  // the library's fixed default, never 0
  if (fits(preferred)) return preferred;
  if (TAB) {
    for (const TCharSet& row : CharSetList()) {
      // The preferred page was already tested, so it is skipped here.
      if (row.codepage != preferred && fits(row.codepage)) return row.codepage;
    }
  } else {
    for (const std::uint16_t codePage : CodePageDBFList()) {
      if (codePage != preferred && fits(codePage)) return codePage;
    }
  }
  return 0;
}

}  // namespace kvnet
