// TRouteCalc: network checks built on routes: one-way traps (SubNetEx), bridges, links one cannot
// come back to in the same direction (CulDeSacCurb) and interrupted road names (RoadNameTest).
//
// SubNetEx and Bridges ask whether one end of a link can be reached from the other. With plain
// node-mode searches (no hierarchy, no no-drive-through areas, no skipped nodes) that is a
// question about the strongly connected components of the open arcs, answered for every link in
// one pass, and two-way links by the dominator trees of their component. Every other setting
// falls back to one route search per undecided link. Neither changes the network: a link under
// test is blocked inside the calculator.
#include <algorithm>
#include <cmath>
#include <utility>

#include "foundation/kvnet_exceptions.h"
#include "foundation/kvnet_format.h"
#include "foundation/kvnet_random.h"
#include "gisout/kvnet_giswriter.h"
#include "routes/kvnet_routecalc.h"
#include "store/kvnet_network.h"
#include "store/kvnet_network_checks.h"
#include "store/kvnet_network_export.h"

namespace kvnet {

namespace {

template <class F>
class TScopeExit {
 public:
  explicit TScopeExit(F f) : FF(std::move(f)) {}
  ~TScopeExit() { FF(); }
  TScopeExit(const TScopeExit&) = delete;
  TScopeExit& operator=(const TScopeExit&) = delete;

 private:
  F FF;
};

// The directions in which the searches may travel each link (entry 0 unused).
struct TOpenArcs {
  std::vector<std::uint8_t> ft;
  std::vector<std::uint8_t> tf;
};

// Strongly connected components of the open arcs, by search number (iterative Tarjan).
std::vector<std::int32_t> StrongComponents(const TNetwork& net, const TOpenArcs& open) {
  const std::int32_t n = net.NodeCount();
  std::vector<std::int32_t> component(static_cast<std::size_t>(n) + 1, -1);
  std::vector<std::int32_t> index(static_cast<std::size_t>(n) + 1, -1);
  std::vector<std::int32_t> low(static_cast<std::size_t>(n) + 1, 0);
  std::vector<std::uint8_t> onStack(static_cast<std::size_t>(n) + 1, 0);
  std::vector<std::int32_t> stack;
  struct TFrame {
    std::int32_t node;
    std::uint32_t next;  // position of the next adjacency record to look at
  };
  std::vector<TFrame> frames;
  std::int32_t counter = 0;
  std::int32_t components = 0;
  const auto arcOpen = [&](const TAdjacency& slot) {
    const auto link = static_cast<std::size_t>(std::abs(slot.entry));
    return (slot.target > 0 ? open.ft[link] : open.tf[link]) != 0;
  };
  for (std::int32_t root = 1; root <= n; ++root) {
    if (index[static_cast<std::size_t>(root)] >= 0) continue;
    frames.push_back({root, net.SearchOffset(root)});
    index[static_cast<std::size_t>(root)] = low[static_cast<std::size_t>(root)] = counter++;
    stack.push_back(root);
    onStack[static_cast<std::size_t>(root)] = 1;
    while (!frames.empty()) {
      TFrame& frame = frames.back();
      const std::int32_t u = frame.node;
      const std::uint32_t end = net.SearchOffset(u + 1);
      bool descended = false;
      while (frame.next < end) {
        const TAdjacency& slot = net.SlotAt(frame.next++);
        if (!arcOpen(slot)) continue;
        const std::int32_t v = std::abs(slot.target);
        const auto vi = static_cast<std::size_t>(v);
        if (index[vi] < 0) {
          index[vi] = low[vi] = counter++;
          stack.push_back(v);
          onStack[vi] = 1;
          frames.push_back({v, net.SearchOffset(v)});
          descended = true;
          break;
        }
        if (onStack[vi] != 0) {
          low[static_cast<std::size_t>(u)] = std::min(low[static_cast<std::size_t>(u)], index[vi]);
        }
      }
      if (descended) continue;
      const auto ui = static_cast<std::size_t>(u);
      if (low[ui] == index[ui]) {
        for (;;) {
          const std::int32_t w = stack.back();
          stack.pop_back();
          onStack[static_cast<std::size_t>(w)] = 0;
          component[static_cast<std::size_t>(w)] = components;
          if (w == u) break;
        }
        ++components;
      }
      frames.pop_back();
      if (!frames.empty()) {
        const auto pi = static_cast<std::size_t>(frames.back().node);
        low[pi] = std::min(low[pi], low[ui]);
      }
    }
  }
  return component;
}

constexpr std::uint8_t kArcLeaves = 1;
constexpr std::uint8_t kArcEnters = 2;
constexpr std::uint8_t kArcInside = 4;

class TDominatorTree {
 public:
  // arcs: by adjacency position, kArcLeaves and kArcEnters when the arc away from the slot's node
  // or towards it is open, kArcInside when both ends lie in one strongly connected component.
  TDominatorTree(const TNetwork& net, const std::vector<std::uint8_t>& arcs, bool reversed)
      : FNet(net), FArcs(arcs), FReversed(reversed) {
    const auto size = static_cast<std::size_t>(net.NodeCount()) + 1;
    FIdom.assign(size, 0);
    FPre.assign(size, 0);
    FPost.assign(size, 0);
    FNumber.assign(size, 0);
  }

  // Arcs of the flow graph inside the component: forward the network's arcs, reversed the
  // opposite ones.
  bool Enters(std::uint32_t position) const {
    const std::uint8_t arc = FArcs[position];
    return (arc & kArcInside) != 0 && (arc & (FReversed ? kArcLeaves : kArcEnters)) != 0;
  }
  bool Leaves(std::uint32_t position) const {
    const std::uint8_t arc = FArcs[position];
    return (arc & kArcInside) != 0 && (arc & (FReversed ? kArcEnters : kArcLeaves)) != 0;
  }

  void Build(std::int32_t root) {
    // Depth-first numbering 1..N with the parent's number.
    FVertex.assign(1, 0);
    FParent.assign(1, 0);
    struct TFrame {
      std::int32_t node;
      std::uint32_t next;
    };
    std::vector<TFrame> frames;
    frames.push_back({root, FNet.SearchOffset(root)});
    FNumber[static_cast<std::size_t>(root)] = 1;
    FVertex.push_back(root);
    FParent.push_back(0);
    while (!frames.empty()) {
      TFrame& frame = frames.back();
      const std::uint32_t end = FNet.SearchOffset(frame.node + 1);
      bool descended = false;
      while (frame.next < end) {
        const std::uint32_t position = frame.next++;
        if (!Leaves(position)) continue;
        const std::int32_t w = std::abs(FNet.SlotAt(position).target);
        if (FNumber[static_cast<std::size_t>(w)] != 0) continue;
        FNumber[static_cast<std::size_t>(w)] = static_cast<std::int32_t>(FVertex.size());
        FVertex.push_back(w);
        FParent.push_back(FNumber[static_cast<std::size_t>(frame.node)]);
        frames.push_back({w, FNet.SearchOffset(w)});
        descended = true;
        break;
      }
      if (!descended) frames.pop_back();
    }
    const auto count = static_cast<std::int32_t>(FVertex.size()) - 1;
    FSemi.resize(FVertex.size());
    FLabel.resize(FVertex.size());
    FAncestor.assign(FVertex.size(), 0);
    FDom.assign(FVertex.size(), 0);
    FBucketHead.assign(FVertex.size(), 0);
    FBucketNext.assign(FVertex.size(), 0);
    for (std::int32_t i = 0; i <= count; ++i) {
      FSemi[static_cast<std::size_t>(i)] = i;
      FLabel[static_cast<std::size_t>(i)] = i;
    }
    for (std::int32_t i = count; i >= 2; --i) {
      const auto ii = static_cast<std::size_t>(i);
      const std::int32_t node = FVertex[ii];
      for (std::uint32_t p = FNet.SearchOffset(node); p < FNet.SearchOffset(node + 1); ++p) {
        if (!Enters(p)) continue;
        const std::int32_t v = std::abs(FNet.SlotAt(p).target);
        const std::int32_t u = Eval(FNumber[static_cast<std::size_t>(v)]);
        FSemi[ii] = std::min(FSemi[ii], FSemi[static_cast<std::size_t>(u)]);
      }
      const auto semi = static_cast<std::size_t>(FSemi[ii]);
      FBucketNext[ii] = FBucketHead[semi];
      FBucketHead[semi] = i;
      const std::int32_t parent = FParent[ii];
      FAncestor[ii] = parent;
      for (std::int32_t v = FBucketHead[static_cast<std::size_t>(parent)]; v != 0;
           v = FBucketNext[static_cast<std::size_t>(v)]) {
        const std::int32_t u = Eval(v);
        FDom[static_cast<std::size_t>(v)] =
            FSemi[static_cast<std::size_t>(u)] < FSemi[static_cast<std::size_t>(v)] ? u : parent;
      }
      FBucketHead[static_cast<std::size_t>(parent)] = 0;
    }
    for (std::int32_t i = 2; i <= count; ++i) {
      const auto ii = static_cast<std::size_t>(i);
      if (FDom[ii] != FSemi[ii]) FDom[ii] = FDom[static_cast<std::size_t>(FDom[ii])];
    }
    // Immediate dominators by node, and the tree's depth-first entry and exit numbers.
    std::vector<std::int32_t> firstChild(FVertex.size(), 0);
    std::vector<std::int32_t> nextSibling(FVertex.size(), 0);
    for (std::int32_t i = count; i >= 2; --i) {
      const auto d = static_cast<std::size_t>(FDom[static_cast<std::size_t>(i)]);
      nextSibling[static_cast<std::size_t>(i)] = firstChild[d];
      firstChild[d] = i;
      FIdom[static_cast<std::size_t>(FVertex[static_cast<std::size_t>(i)])] = FVertex[d];
    }
    std::int32_t clock = 0;
    std::vector<std::int32_t> stack(1, 1);  // the root's number
    std::vector<std::int32_t> cursor(FVertex.size(), -1);
    while (!stack.empty()) {
      const std::int32_t i = stack.back();
      const auto ii = static_cast<std::size_t>(i);
      const auto node = static_cast<std::size_t>(FVertex[ii]);
      if (cursor[ii] < 0) {
        FPre[node] = ++clock;
        cursor[ii] = firstChild[ii];
      }
      if (cursor[ii] != 0) {
        const std::int32_t child = cursor[ii];
        cursor[ii] = nextSibling[static_cast<std::size_t>(child)];
        stack.push_back(child);
      } else {
        FPost[node] = ++clock;
        stack.pop_back();
      }
    }
    for (std::size_t i = 1; i < FVertex.size(); ++i)
      FNumber[static_cast<std::size_t>(FVertex[i])] = 0;
  }

  std::int32_t Idom(std::int32_t node) const { return FIdom[static_cast<std::size_t>(node)]; }
  // Whether a dominates b (both in the component last built from, or in an earlier one).
  bool Dominates(std::int32_t a, std::int32_t b) const {
    const auto ai = static_cast<std::size_t>(a);
    const auto bi = static_cast<std::size_t>(b);
    return FPre[ai] <= FPre[bi] && FPost[bi] <= FPost[ai];
  }

  // Whether every way of the flow graph from the root to y runs over the arc x -> y of link.
  bool ArcIsBridge(std::int32_t x, std::int32_t y, std::int32_t link) const {
    if (Idom(y) != x) return false;
    for (std::uint32_t p = FNet.SearchOffset(y); p < FNet.SearchOffset(y + 1); ++p) {
      const TAdjacency& slot = FNet.SlotAt(p);
      if (std::abs(slot.entry) == link || !Enters(p)) continue;
      // Another way in that does not pass y first.
      if (!Dominates(y, std::abs(slot.target))) return false;
    }
    return true;
  }

 private:
  std::int32_t Eval(std::int32_t v) {
    if (FAncestor[static_cast<std::size_t>(v)] == 0) return v;
    // Path compression, iteratively: the nodes whose ancestor is not a tree root, then each
    // takes the smaller label of its ancestor, nearest the root first.
    FPath.clear();
    for (std::int32_t x = v;
         FAncestor[static_cast<std::size_t>(FAncestor[static_cast<std::size_t>(x)])] != 0;
         x = FAncestor[static_cast<std::size_t>(x)]) {
      FPath.push_back(x);
    }
    for (auto it = FPath.rbegin(); it != FPath.rend(); ++it) {
      const auto x = static_cast<std::size_t>(*it);
      const auto a = static_cast<std::size_t>(FAncestor[x]);
      if (FSemi[static_cast<std::size_t>(FLabel[a])] < FSemi[static_cast<std::size_t>(FLabel[x])]) {
        FLabel[x] = FLabel[a];
      }
      FAncestor[x] = FAncestor[a];
    }
    return FLabel[static_cast<std::size_t>(v)];
  }

  const TNetwork& FNet;
  const std::vector<std::uint8_t>& FArcs;
  bool FReversed;
  std::vector<std::int32_t> FIdom, FPre, FPost, FNumber;                       // by node
  std::vector<std::int32_t> FVertex, FParent, FSemi, FLabel, FAncestor, FDom;  // by number
  std::vector<std::int32_t> FBucketHead, FBucketNext, FPath;
};

}  // namespace

// ---- helpers shared by the checks

namespace {

// The arcs a plain node-mode search may travel under the calculator's one-way, skip and limit
// settings.
template <class TPasses>
TOpenArcs OpenArcs(const TNetwork& net, bool ignoreOneway, const TBitArray* skip, TPasses passes) {
  const std::int32_t linkCount = net.LinkCount();
  TOpenArcs open;
  open.ft.assign(static_cast<std::size_t>(linkCount) + 1, 0);
  open.tf.assign(static_cast<std::size_t>(linkCount) + 1, 0);
  for (std::int32_t link = 1; link <= linkCount; ++link) {
    if (net.FromNodeOf(link) == 0) continue;
    if (skip != nullptr && skip->GetBit(link)) continue;
    if (!passes(link)) continue;
    const std::uint16_t word = net.AttributeOf(link);
    const auto l = static_cast<std::size_t>(link);
    open.ft[l] = ignoreOneway || (word & (1U << kBitOnewayTF)) == 0 ? 1 : 0;
    open.tf[l] = ignoreOneway || (word & (1U << kBitOnewayFT)) == 0 ? 1 : 0;
  }
  return open;
}

}  // namespace

std::int32_t TRouteCalc::SubNetEx(TIntegerArray& ia) {
  FNW.CheckOpen();
  if (FNW.LoopLinks()) throw Exception("Loop links are not allowed in the network");
  CheckCriterionArrays();
  const auto savedLimits = FLimits;
  const bool savedAnyLimit = Fanylimit;
  TScopeExit restore([&] {
    FLimits = savedLimits;
    Fanylimit = savedAnyLimit;
  });
  FLimits.fill(0);
  Fanylimit = false;
  const std::int32_t linkCount = FNW.LinkCount();
  TIntegerArray result(static_cast<std::size_t>(linkCount) + 1, 0);
  // 0 decided, 1 a one-way link to test.
  std::vector<std::uint8_t> candidate(static_cast<std::size_t>(linkCount) + 1, 0);
  for (std::int32_t link = 1; link <= linkCount; ++link) {
    if (FNW.LengthOf(link) == 0) continue;
    const std::uint16_t code = FNW.AttributeOf(link) & kAttrOneway;
    if (code == 0 || code == kAttrOneway) continue;
    if (FNW.CulDeSacOf(link)) {
      result[static_cast<std::size_t>(link)] = 1;
      continue;
    }
    candidate[static_cast<std::size_t>(link)] = 1;
  }
  const bool plain = !FTurnMode && !Hierarchy && !NoDriveThrough && FSkipNodeList == nullptr &&
                     fIncludeNodes == nullptr;
  if (plain) {
    // A one-way link can be left again exactly when its ends lie in one strongly connected
    // component (a way back never needs the link itself).
    const TOpenArcs open =
        OpenArcs(FNW, IgnoreOneway, FSkipLinkList, [](std::int32_t) { return true; });
    const std::vector<std::int32_t> component = StrongComponents(FNW, open);
    for (std::int32_t link = 1; link <= linkCount; ++link) {
      if (candidate[static_cast<std::size_t>(link)] == 0) continue;
      const std::int32_t a =
          component[static_cast<std::size_t>(FNW.SearchNode(FNW.FromNodeOf(link)))];
      const std::int32_t b =
          component[static_cast<std::size_t>(FNW.SearchNode(FNW.ToNodeOf(link)))];
      result[static_cast<std::size_t>(link)] = a != b ? 1 : 0;
    }
  } else {
    SetProgressMaxValue(linkCount);
    for (std::int32_t link = 1; link <= linkCount; ++link) {
      if (candidate[static_cast<std::size_t>(link)] == 0) continue;
      const bool ft = (FNW.AttributeOf(link) & (1U << kBitOnewayFT)) != 0;
      const std::int32_t start = ft ? FNW.ToNodeOf(link) : FNW.FromNodeOf(link);
      const std::int32_t end = ft ? FNW.FromNodeOf(link) : FNW.ToNodeOf(link);
      const float cost = Route(start, end);
      if (Cancelled()) break;
      if (cost < 0) {
        result[static_cast<std::size_t>(link)] = 1;
      } else {
        for (const std::int32_t entry : RouteFind(end).links)
          candidate[static_cast<std::size_t>(std::abs(entry))] = 0;
      }
      candidate[static_cast<std::size_t>(link)] = 0;
      ProgressExecute(link);
    }
    ProgressExecuteZero();
  }
  ia = std::move(result);
  return static_cast<std::int32_t>(std::count(ia.begin() + 1, ia.end(), 1));
}

std::int32_t TRouteCalc::Bridges(TIntegerArray& ia) {
  FNW.CheckOpen();
  if (FNW.LoopLinks()) throw Exception("Loop links are not allowed in the network");
  CheckCriterionArrays();
  const bool savedIgnore = IgnoreOneway;
  const TBitArray* savedSkip = FSkipLinkList;
  TScopeExit restore([&] {
    IgnoreOneway = savedIgnore;
    FSkipLinkList = savedSkip;
  });
  IgnoreOneway = false;
  const std::int32_t linkCount = FNW.LinkCount();
  TIntegerArray result(static_cast<std::size_t>(linkCount) + 1, 0);
  // 1: a two-way link still to be tested by a route of its own.
  std::vector<std::uint8_t> pending(static_cast<std::size_t>(linkCount) + 1, 0);
  for (std::int32_t link = 1; link <= linkCount; ++link) {
    if (FNW.LengthOf(link) == 0 || FNW.CulDeSacOf(link)) continue;
    if ((FNW.AttributeOf(link) & kAttrOneway) != 0) continue;
    pending[static_cast<std::size_t>(link)] = 1;
  }
  const bool plain = !FTurnMode && !Hierarchy && !NoDriveThrough && FSkipNodeList == nullptr &&
                     fIncludeNodes == nullptr;
  if (plain) {
    const TOpenArcs open = OpenArcs(FNW, false, FSkipLinkList, [this](std::int32_t link) {
      return !Fanylimit || LinkPassesLimits(link);
    });
    const std::vector<std::int32_t> component = StrongComponents(FNW, open);
    // A link open both ways has its ends in one component. Its to-node reaches its from-node
    // without it exactly when it does without the arc to -> from (a way back never needs
    // from -> to), that is when the arc is not a strong bridge of the component: when every way
    // from a root of the component to the from-node, or from the to-node to the root, runs over
    // it. The dominator trees of both flow graphs answer that for every arc at once.
    std::vector<std::uint8_t> arcs(FNW.SlotCount(), 0);
    for (std::int32_t node = 1; node <= FNW.NodeCount(); ++node) {
      const std::int32_t comp = component[static_cast<std::size_t>(node)];
      for (std::uint32_t p = FNW.SearchOffset(node); p < FNW.SearchOffset(node + 1); ++p) {
        const TAdjacency& slot = FNW.SlotAt(p);
        const auto link = static_cast<std::size_t>(std::abs(slot.entry));
        const bool fromNode = slot.target > 0;
        std::uint8_t arc = 0;
        if ((fromNode ? open.ft[link] : open.tf[link]) != 0) arc |= kArcLeaves;
        if ((fromNode ? open.tf[link] : open.ft[link]) != 0) arc |= kArcEnters;
        if (component[static_cast<std::size_t>(std::abs(slot.target))] == comp) arc |= kArcInside;
        arcs[p] = arc;
      }
    }
    TDominatorTree forward(FNW, arcs, false);
    TDominatorTree backward(FNW, arcs, true);
    std::vector<std::uint8_t> componentBuilt;
    for (std::int32_t link = 1; link <= linkCount; ++link) {
      const auto l = static_cast<std::size_t>(link);
      if (pending[l] == 0 || open.ft[l] == 0 || open.tf[l] == 0) continue;
      const std::int32_t from = FNW.SearchNode(FNW.FromNodeOf(link));
      const std::int32_t to = FNW.SearchNode(FNW.ToNodeOf(link));
      const auto c = static_cast<std::size_t>(component[static_cast<std::size_t>(from)]);
      if (c >= componentBuilt.size()) componentBuilt.resize(c + 1, 0);
      if (componentBuilt[c] == 0) {
        forward.Build(from);
        backward.Build(from);
        componentBuilt[c] = 1;
      }
      const bool strongBridge =
          forward.ArcIsBridge(to, from, link) || backward.ArcIsBridge(from, to, link);
      result[l] = strongBridge ? 1 : 0;
      pending[l] = 0;
    }
  }
  // The rest: one route from the to-node back to the from-node with the link blocked.
  TBitArray blocked(static_cast<std::int64_t>(linkCount) + 1);
  if (savedSkip != nullptr) blocked.Assign(*savedSkip);
  FSkipLinkList = &blocked;
  SetProgressMaxValue(linkCount);
  for (std::int32_t link = 1; link <= linkCount; ++link) {
    if (pending[static_cast<std::size_t>(link)] == 0) continue;
    const bool wasBlocked = blocked.GetBit(link);
    blocked.SetBit2(link, true);
    const std::int32_t to = FNW.ToNodeOf(link);
    const std::int32_t from = FNW.FromNodeOf(link);
    float cost = -1;
    {
      TScopeExit unblock([&] { blocked.SetBit2(link, wasBlocked); });
      cost = Route(to, from);
    }
    if (Cancelled()) break;
    if (cost < 0) {
      result[static_cast<std::size_t>(link)] = 1;
    } else {
      // The way back and this link form a cycle; a link travelled on it from its from-node to
      // its to-node therefore has the way from its to-node back to its from-node that its own
      // test looks for. One travelled the other way has only the opposite way, which on a
      // network with one-way links may be all it has: it keeps its own test.
      for (const std::int32_t entry : RouteFind(from).links) {
        if (entry > 0) pending[static_cast<std::size_t>(entry)] = 0;
      }
    }
    pending[static_cast<std::size_t>(link)] = 0;
    ProgressExecute(link);
  }
  ProgressExecuteZero();
  ia = std::move(result);
  return static_cast<std::int32_t>(std::count(ia.begin() + 1, ia.end(), 1));
}

std::int32_t TRouteCalc::CulDeSacCurb(TIntegerArray& ia) {
  FNW.CheckOpen();
  if (FNW.LoopLinks()) throw Exception("Loop links are not allowed in the network");
  CheckCriterionArrays();
  const std::int32_t linkCount = FNW.LinkCount();
  TIntegerArray result(static_cast<std::size_t>(linkCount) + 1, 0);
  for (std::int32_t link = 1; link <= linkCount; ++link) {
    if (FNW.LengthOf(link) != 0 && !FNW.CulDeSacOf(link))
      result[static_cast<std::size_t>(link)] = 2;
  }
  SetProgressMaxValue(linkCount);
  SetProgressStart(0);
  SetProgressStop(100);
  for (std::int32_t link = 1; link <= linkCount; ++link) {
    std::int32_t& value = result[static_cast<std::size_t>(link)];
    if (value != 2) continue;
    const std::uint16_t code = FNW.AttributeOf(link) & kAttrOneway;
    if (code == kAttrOneway) {
      value = 0;
      continue;
    }
    const bool reverse = code == (1U << kBitOnewayTF);
    TRoute route;
    const float cost = reverse ? RouteDynApproachEx(TLocation{link, 0.1}, TLocation{link, 0.9},
                                                    apReverse, apReverse, route)
                               : RouteDynApproachEx(TLocation{link, 0.9}, TLocation{link, 0.1},
                                                    apForward, apForward, route);
    if (Cancelled()) break;
    if (cost <= 0) {
      value = 1;
    } else {
      value = 0;
      // The loop brings every link on it back to itself in the direction it was travelled;
      // that settles a link only when it is the direction its own test asks for.
      for (std::size_t i = 1; i + 1 < route.links.size(); ++i) {
        const std::int32_t entry = route.links[i];
        const std::int32_t other = std::abs(entry);
        const bool otherReverse = (FNW.AttributeOf(other) & kAttrOneway) == (1U << kBitOnewayTF);
        std::int32_t& otherValue = result[static_cast<std::size_t>(other)];
        if (otherValue == 2 && (entry < 0) == otherReverse) otherValue = 0;
      }
    }
    ProgressExecute(link);
  }
  ProgressExecuteZero();
  for (std::int32_t& value : result) {
    if (value == 2) value = 0;  // left by a cancelled run
  }
  ia = std::move(result);
  return static_cast<std::int32_t>(
      std::count_if(ia.begin() + 1, ia.end(), [](std::int32_t v) { return v != 0; }));
}

void TRouteCalc::RoadNameTest(const std::string& filename, TGISFormat GF, std::int32_t numOfRoutes,
                              std::int32_t roadFileID, std::uint32_t seed) {
  FNW.CheckOpen();
  FNW.CheckRoadNameFile(roadFileID);
  if (numOfRoutes <= 0) throw Exception("NumOfRoutes should be >0");
  CheckCriterionArrays();
  if (FNW.NodeCount() < 2) throw Exception("RoadNameTest needs a network of at least two nodes");
  const std::int32_t linkCount = FNW.LinkCount();
  std::vector<std::int32_t> bestRun(static_cast<std::size_t>(linkCount) + 1, 0);
  std::vector<std::int32_t> suggestion(static_cast<std::size_t>(linkCount) + 1, 0);
  TRandom random;
  random.SetSeed(seed);
  SetProgressMaxValue(numOfRoutes);
  std::vector<std::int32_t> links;
  std::vector<std::int32_t> names;
  std::vector<std::int32_t> run;
  for (std::int32_t r = 0; r < numOfRoutes; ++r) {
    const std::int32_t node1 = FNW.RandomNode(random);
    std::int32_t node2 = FNW.RandomNode(random);
    while (node2 == node1)
      node2 = FNW.RandomNode(random);
    if (Route(node1, node2) <= 0) continue;
    const TRoute route = RouteFind(node2);
    const std::size_t n = route.links.size();
    if (n <= 2) continue;
    // Positions 1..n as in the route.
    links.assign(n + 1, 0);
    names.assign(n + 1, 0);
    run.assign(n + 1, 0);
    for (std::size_t i = 1; i <= n; ++i) {
      links[i] = std::abs(route.links[i - 1]);
      names[i] = FNW.Link2RoadNameID(roadFileID, links[i]);
    }
    std::vector<std::int32_t> suggested(n + 1, 0);
    for (std::size_t i = 1; i + 1 <= n; ++i) {
      if (names[i + 1] == names[i]) continue;
      for (std::size_t k = i + 2; k <= n; ++k) {
        if (names[k] != names[i]) continue;
        for (std::size_t p = i + 1; p < k; ++p) {
          run[p] = static_cast<std::int32_t>(k - i - 1);
          suggested[p] = names[k];
        }
        break;
      }
    }
    for (std::size_t p = 1; p <= n; ++p) {
      if (run[p] <= 0) continue;
      const auto l = static_cast<std::size_t>(links[p]);
      if (bestRun[l] == 0 || bestRun[l] > run[p]) {
        bestRun[l] = run[p];
        suggestion[l] = suggested[p];
      }
    }
    ProgressExecute(r);
    if (Cancelled()) break;
  }
  const bool stopped = Cancelled();  // not a cancel given in the closing report
  ProgressExecuteZero();
  if (stopped) return;  // fewer routes than asked for: no layer that would pass for them all
  std::unique_ptr<TGISWriter> writer = FNW.GISoutputInit(filename, GF);
  if (GF == gfArray) writer->GISarray = &FNW.GISarray();
  const std::uint8_t width = RoadNameFieldWidth(FNW, roadFileID, *writer);
  writer->StartHeader(4, otPline);
  writer->AddField("ID", gfInteger, 9, 0);
  writer->AddField("Count", gfInteger, 9, 0);
  writer->AddField("RoadName", gfChar, width, 0);
  writer->AddField("Suggestion", gfChar, width, 0);
  const auto quoted = [](const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
      out += c;
      if (c == '"') out += '"';
    }
    return out + "\"";
  };
  TFloatPointArrayEx line;
  for (std::int32_t link = 1; link <= linkCount; ++link) {
    const auto l = static_cast<std::size_t>(link);
    if (bestRun[l] == 0 || FNW.AttributeGetBit(link, kBitRoundAbout)) continue;
    FNW.GetGISSection(link, line);
    RequireRoom(*writer);
    writer->AddObject(1, false,
                      std::to_string(link) + "," + std::to_string(bestRun[l]) + "," +
                          quoted(FNW.Link2RoadName(roadFileID, link)) + "," +
                          quoted(FNW.RoadNameID2RoadName(roadFileID, suggestion[l])));
    writer->AddSection(0, line);
  }
  CloseLayer(*writer, GF);
}

}  // namespace kvnet
