// TCalc: trees from many facilities and the drive-time and service areas drawn from them as
// link parts.
//
// Each facility grows its own tree (bounded by MaxCost); a node keeps the facility whose cost
// plus offset is lowest, and on equal costs the earlier facility in list order. Results are
// compared as (cost, facility) pairs, so they do not depend on the order in which threads finish.
// Only the nodes a tree reaches are visited, so a small area costs little on a large network.
#include <algorithm>
#include <cmath>
#include <limits>

#include "foundation/kvnet_exceptions.h"
#include "foundation/kvnet_format.h"
#include "foundation/kvnet_threadpool.h"
#include "routing/kvnet_calc.h"
#include "routing/kvnet_calc_iso_parts.h"
#include "store/kvnet_network.h"
#include "store/kvnet_network_checks.h"

namespace kvnet {

namespace {

constexpr double kKmPerMile = 1.609344;

// Pen colours of the bands and of the facilities (0x00BBGGRR).
constexpr std::uint32_t kBandColours[] = {0xFF0000, 0xFFA850, 0xFFFF00, 0xFF00FF};
constexpr std::uint32_t kFacilityColours[] = {0x0000FF, 0x00FF00, 0x00FFFF, 0xFFFF80, 0x0080FF,
                                              0x4D4D99, 0x808040, 0xFF0000, 0x808080, 0xC0C0C0,
                                              0x8000FF, 0x008080, 0xC080FF, 0x808000, 0xFF8080};

}  // namespace

// ---- the trees

void TCalc::ReachedNodes(std::span<const std::int32_t> starts,
                         std::vector<std::int32_t>& nodes) const {
  nodes.clear();
  if (!LabelsCurrent()) return;
  // The reached nodes form a tree around the starts, so a walk over reached neighbours finds
  // them all; FReachMark remembers the walk's visits by stamp.
  const auto size = static_cast<std::size_t>(FNW.NodeCount()) + 1;
  if (FReachMark.size() != size) {
    FReachMark.assign(size, 0);
    FReachStamp = 0;
  }
  if (++FReachStamp == 0) {
    std::fill(FReachMark.begin(), FReachMark.end(), 0);
    FReachStamp = 1;
  }
  const auto visit = [&](std::int32_t node) {
    std::uint32_t& mark = FReachMark[static_cast<std::size_t>(node)];
    if (mark == FReachStamp || NodeCost(node) >= InfiniteCost) return;
    mark = FReachStamp;
    nodes.push_back(node);
  };
  for (const std::int32_t s : starts)
    visit(s);
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const std::int32_t u = nodes[i];
    for (const std::int32_t entry : FNW.NodeSlots(u)) {
      const std::int32_t link = std::abs(entry);
      visit(FNW.FromNodeOf(link) == u ? FNW.ToNodeOf(link) : FNW.FromNodeOf(link));
    }
  }
}

namespace iso {

void TMultiResult::Reset(std::int32_t nodeCount) {
  best.assign(static_cast<std::size_t>(nodeCount) + 1, InfiniteCost);
  facility.assign(static_cast<std::size_t>(nodeCount) + 1, kNoFacility);
  reached.clear();
}

void TMultiResult::Clear(std::int32_t nodeCount) {
  const auto size = static_cast<std::size_t>(nodeCount) + 1;
  if (best.size() != size || facility.size() != size) {
    Reset(nodeCount);
    return;
  }
  for (const std::int32_t node : reached) {
    best[static_cast<std::size_t>(node)] = InfiniteCost;
    facility[static_cast<std::size_t>(node)] = kNoFacility;
  }
  reached.clear();
}

void TMultiResult::Merge(std::int32_t node, float cost, std::uint16_t site) {
  if (!(cost < InfiniteCost)) return;
  const auto i = static_cast<std::size_t>(node);
  if (best[i] >= InfiniteCost) reached.push_back(node);
  if (cost < best[i] || (cost == best[i] && site < facility[i])) {
    best[i] = cost;
    facility[i] = site;
  }
}

void TMultiResult::MergeAll(const TMultiResult& other) {
  for (const std::int32_t node : other.reached) {
    const auto i = static_cast<std::size_t>(node);
    Merge(node, other.best[i], other.facility[i]);
  }
}

}  // namespace iso

void TCalc::MultiTrees(std::int32_t count, const TCostArray* Offset,
                       const std::function<void(TCalc&, std::int32_t)>& search,
                       iso::TMultiResult& result) {
  if (Offset != nullptr && static_cast<std::int32_t>(Offset->size()) != count) {
    throw Exception("NL and Offset need to have same amount of elements");
  }
  if (count > iso::kMaxFacilities) throw Exception("No more than 65535 elements are allowed");
  FNW.CheckOpen();
  const std::int32_t threads = std::max<std::int32_t>(1, std::min(FThreads, count));
  // One result per worker, merged afterwards as (cost, facility) pairs: the earlier facility
  // wins ties whichever worker finishes first. The first worker fills result itself, every
  // other one the result its calculator keeps, cleared at its first item.
  result.Clear(FNW.NodeCount());
  std::vector<char> used(static_cast<std::size_t>(threads), 0);
  std::vector<std::vector<std::int32_t>> reached(static_cast<std::size_t>(threads));
  RunOnClones(count, true, true, nullptr, [&](TCalc& c, std::int32_t worker, std::int32_t i) {
    search(c, i);
    std::vector<std::int32_t> starts;
    if (c.StartNode() != 0) {
      starts.push_back(c.StartNode());
    } else if (c.Flinkdyn != 0) {
      starts.push_back(FNW.FromNodeOf(c.Flinkdyn));
      starts.push_back(FNW.ToNodeOf(c.Flinkdyn));
    }
    std::vector<std::int32_t>& nodes = reached[static_cast<std::size_t>(worker)];
    c.ReachedNodes(starts, nodes);
    const double offset = Offset != nullptr ? (*Offset)[static_cast<std::size_t>(i)] : 0.0;
    iso::TMultiResult& p = worker == 0 ? result : c.KeptMultiResult();
    if (worker != 0 && used[static_cast<std::size_t>(worker)] == 0) {
      p.Clear(FNW.NodeCount());
      used[static_cast<std::size_t>(worker)] = 1;
    }
    for (const std::int32_t node : nodes) {
      p.Merge(node, CostToSingle(c.NodeCost(node) + offset), static_cast<std::uint16_t>(i));
    }
    return true;
  });
  for (std::size_t worker = 1; worker < used.size(); ++worker) {
    if (used[worker] != 0) result.MergeAll(FWorkers[worker]->KeptMultiResult());
  }
}

iso::TMultiResult& TCalc::KeptMultiResult() {
  if (!FMultiResult) FMultiResult = std::make_unique<iso::TMultiResult>();
  return *FMultiResult;
}

void TCalc::IsoCostMulti(const TIntegerList& NL, const TCostArray* Offset, TCostArray& BestCost,
                         TWordArray& BestFacility) {
  FNW.CheckNodeList(NL);
  iso::TMultiResult& result = KeptMultiResult();
  MultiTrees(
      NL.Count(), Offset, [&](TCalc& c, std::int32_t i) { c.IsoCost(NL[i]); }, result);
  BestCost = result.best;
  BestFacility = result.facility;
}

// ---- link parts

namespace iso {

void LinkParts(const TLinkEnds& e, double M, bool serviceArea, std::vector<TLinkPart>& parts) {
  parts.clear();
  const bool reachA = e.ft && e.a < InfiniteCost && e.a <= M;
  const bool reachB = e.tf && e.b < InfiniteCost && e.b <= M;
  // Reachable fractions; a link that costs nothing is reached whole.
  const auto reach = [M](double c0, double rate) {
    if (rate <= 0 || M >= InfiniteCost) return 1.0;
    return std::clamp((M - c0) / rate, 0.0, 1.0);
  };
  const auto add = [&parts](double from, double to, double cost0, double rate, bool forward,
                            std::uint16_t site) {
    if (to > from) parts.push_back({from, to, cost0, rate, forward, site});
  };
  if (reachA && reachB) {
    const double xa = e.cf > 0 && M < InfiniteCost ? (M - e.a) / e.cf : HUGE_VAL;
    const double xb = e.ct > 0 && M < InfiniteCost ? (M - e.b) / e.ct : HUGE_VAL;
    if (xa + xb < 1) {
      add(0, xa, e.a, e.cf, true, e.fa);
      add(1 - xb, 1, e.b, e.ct, false, e.fb);
      return;
    }
    if (serviceArea && e.fa == e.fb) {
      add(0, 1, e.a, e.cf, true, e.fa);
      return;
    }
    // Where the two sides arrive at the same cost; kept within the link when the end costs do
    // not fit the link's own costs.
    const double sum = e.cf + e.ct;
    const double w = sum > 0 ? std::clamp((e.b + e.ct - e.a) / sum, 0.0, 1.0) : 0.5;
    add(0, w, e.a, e.cf, true, e.fa);
    add(w, 1, e.b, e.ct, false, e.fb);
  } else if (reachA) {
    add(0, reach(e.a, e.cf), e.a, e.cf, true, e.fa);
  } else if (reachB) {
    add(1 - reach(e.b, e.ct), 1, e.b, e.ct, false, e.fb);
  }
}

void BandPieces(const TLinkPart& part, std::span<const float> steps,
                std::vector<TBandPiece>& pieces) {
  pieces.clear();
  const double x = part.to - part.from;
  const double endCost = part.cost0 + x * part.rate;
  std::size_t j = 0;
  while (j < steps.size() && steps[j] <= part.cost0)
    ++j;
  double done = 0;  // fraction of the part behind the last cut
  double cost = part.cost0;
  for (; j < steps.size(); ++j) {
    const double step = steps[j];
    const bool last = step >= endCost || j + 1 == steps.size();
    const double upto =
        last ? x : (part.rate > 0 ? std::min(x, (step - part.cost0) / part.rate) : x);
    const double upCost = last ? std::min(endCost, step) : step;
    if (upto > done) pieces.push_back({done, upto, cost, upCost, static_cast<std::int32_t>(j)});
    done = upto;
    cost = upCost;
    if (last) break;
  }
}

}  // namespace iso

void TCalc::ForEachLinkPart(
    const iso::TMultiResult& result, const TLocation* start, float startCost, double M,
    bool serviceArea,
    const std::function<void(std::int32_t, const iso::TLinkPart&, double, double)>& part) {
  std::vector<iso::TLinkPart> parts;
  const auto ends = [&](std::int32_t link) {
    iso::TLinkEnds e;
    const std::int32_t from = FNW.FromNodeOf(link);
    const std::int32_t to = FNW.ToNodeOf(link);
    e.a = result.best[static_cast<std::size_t>(from)];
    e.b = result.best[static_cast<std::size_t>(to)];
    e.fa = result.facility[static_cast<std::size_t>(from)];
    e.fb = result.facility[static_cast<std::size_t>(to)];
    e.ft = LinkIsOpen(link, from);
    e.tf = LinkIsOpen(link, to);
    e.cf = e.ft && e.a < InfiniteCost ? EdgeCost(link, true, e.a) : 0;
    e.ct = e.tf && e.b < InfiniteCost ? EdgeCost(link, false, e.b) : 0;
    return e;
  };
  // The links at reached nodes, in link order whatever order the trees reached them in.
  std::vector<std::int32_t> links;
  for (const std::int32_t u : result.reached) {
    for (const std::int32_t entry : FNW.NodeSlots(u)) {
      const std::int32_t link = std::abs(entry);
      const std::int32_t from = FNW.FromNodeOf(link);
      // Each link once: from its from-node, or from its to-node when the from-node is unreached.
      if (u != from && result.best[static_cast<std::size_t>(from)] < InfiniteCost) continue;
      if (FNW.LengthOf(link) == 0 || (start != nullptr && link == start->link)) continue;
      links.push_back(link);
    }
  }
  std::sort(links.begin(), links.end());
  links.erase(std::unique(links.begin(), links.end()), links.end());
  for (const std::int32_t link : links) {
    iso::TLinkEnds e = ends(link);
    if (!e.ft && !e.tf) continue;
    iso::LinkParts(e, M, serviceArea, parts);
    if (parts.empty()) continue;
    for (const iso::TLinkPart& p : parts)
      part(link, p, 0, 1);
  }
  if (start != nullptr && FNW.LengthOf(start->link) != 0) {
    // The start link as two stretches that meet at the start position, each with the start's
    // cost at that end.
    const std::int32_t link = start->link;
    const double p = start->percent;
    iso::TLinkEnds whole = ends(link);
    const double cf = EdgeCost(link, true, 0);
    const double ct = EdgeCost(link, false, 0);
    iso::TLinkEnds before = whole;  // from-node .. position
    before.b = startCost;
    before.fb = 0;
    before.cf = p * cf;
    before.ct = p * ct;
    iso::TLinkEnds after = whole;  // position .. to-node
    after.a = startCost;
    after.fa = 0;
    after.cf = (1 - p) * cf;
    after.ct = (1 - p) * ct;
    iso::LinkParts(before, M, serviceArea, parts);
    for (const iso::TLinkPart& q : parts)
      part(link, q, 0, p);
    iso::LinkParts(after, M, serviceArea, parts);
    for (const iso::TLinkPart& q : parts)
      part(link, q, p, 1 - p);
  }
}

// One record per piece of every reached link: the common loop of the three link-part layers.
void TCalc::WriteLinkParts(const std::string& filename, TGISFormat GF,
                           const iso::TMultiResult& result, const TLocation* start, float startCost,
                           const std::vector<float>* steps, const std::vector<std::string>* SL) {
  // A cancel between facilities leaves trees out: no layer then rather than part of one.
  if (Cancelled()) return;
  const bool serviceArea = steps == nullptr;
  const double M = serviceArea ? (MaxCost > 0 ? MaxCost : InfiniteCost) : steps->back();
  const double unit = FRouteCriteria == rcDist && DistanceUnit == duMiles ? 1 / kKmPerMile : 1.0;
  std::unique_ptr<TGISWriter> writer = FNW.GISoutputInit(filename, GF);
  if (GF == gfArray) writer->GISarray = &FGISarray;
  writer->StartHeader(serviceArea ? 2 : 5, otPline);
  if (SL != nullptr) {
    std::size_t width = 1;
    for (const std::string& s : *SL)
      width = std::max(width, s.size());
    writer->AddField("Center", gfChar, static_cast<std::uint8_t>(std::min<std::size_t>(width, 254)),
                     0);
  } else {
    writer->AddField("Center", gfInteger, 9, 0);
  }
  writer->AddField("Link", gfInteger, 9, 0);
  if (!serviceArea) {
    writer->AddField("Step", gfInteger, 9, 0);
    writer->AddField("Cost1", gfFloat, 0, 0);
    writer->AddField("Cost2", gfFloat, 0, 0);
  }
  writer->Pen.Width = 3;
  const auto center = [&](std::uint16_t site) {
    if (SL == nullptr) return std::to_string(site);
    std::string text = "\"";
    for (const char ch : (*SL)[site])
      text += ch == '"' ? std::string("\"\"") : std::string(1, ch);
    return text + "\"";
  };
  std::vector<iso::TBandPiece> pieces;
  TFloatPointArrayEx line;
  std::int32_t lineLink = 0;
  const auto writePart = [&](std::int32_t link, const iso::TLinkPart& part, double base,
                             double scale) {
    // part runs over [from, to] of a stretch that starts at fraction base of the link and
    // covers scale of it; pieces run from the part's start end.
    const auto linkFraction = [&](double f) { return base + f * scale; };
    if (serviceArea) {
      writer->Pen.Color = kFacilityColours[part.site % 15];
      TFloatPointArrayEx piece =
          FNW.ExtractSection(line, linkFraction(part.forward ? part.from : part.to),
                             linkFraction(part.forward ? part.to : part.from));
      if (piece.Count < 2) return;
      RequireRoom(*writer);
      writer->AddObject(1, false, center(part.site) + "," + std::to_string(link));
      writer->AddSection(0, piece);
      return;
    }
    iso::BandPieces(part, *steps, pieces);
    for (const iso::TBandPiece& p : pieces) {
      const double a = part.forward ? part.from + p.from : part.to - p.from;
      const double b = part.forward ? part.from + p.to : part.to - p.to;
      TFloatPointArrayEx piece = FNW.ExtractSection(line, linkFraction(a), linkFraction(b));
      if (piece.Count < 2) continue;
      writer->Pen.Color = kBandColours[p.band % 4];
      RequireRoom(*writer);
      writer->AddObject(1, false,
                        center(part.site) + "," + std::to_string(link) + "," +
                            std::to_string(p.band + 1) + "," + FormatGeneral(p.cost1 * unit) + "," +
                            FormatGeneral(p.cost2 * unit));
      writer->AddSection(0, piece);
    }
  };
  ForEachLinkPart(result, start, startCost, M, serviceArea,
                  [&](std::int32_t link, const iso::TLinkPart& part, double base, double scale) {
                    if (link != lineLink) {
                      FNW.GetGISSection(link, line);
                      lineLink = link;
                    }
                    writePart(link, part, base, scale);
                  });
  CloseLayer(*writer, GF);
}

void TCalc::IsoLinkDriveTime(const std::string& filename, TGISFormat GF, const TIntegerList& NL,
                             const TCostArray* Offset, const TStepList* StepList,
                             const std::vector<std::string>* SL) {
  if (StepList == nullptr || StepList->Count() == 0) throw Exception("Steplist is empty");
  if (SL != nullptr && static_cast<std::int32_t>(SL->size()) != NL.Count()) {
    throw Exception("Stringlist need to have same length as Nodelist");
  }
  FNW.CheckNodeList(NL);
  const std::vector<float> steps(StepList->begin(), StepList->end());
  const float saved = MaxCost;
  iso::TMultiResult& result = KeptMultiResult();
  try {
    MaxCost = steps.back();
    MultiTrees(
        NL.Count(), Offset, [&](TCalc& c, std::int32_t i) { c.IsoCost(NL[i]); }, result);
  } catch (...) {
    MaxCost = saved;
    throw;
  }
  MaxCost = saved;
  WriteLinkParts(filename, GF, result, nullptr, 0, &steps, SL);
}

void TCalc::IsoLinkDriveTimeDyn(const std::string& filename, TGISFormat GF, const TLocation& loc,
                                float OffSet, const TStepList* StepList) {
  if (StepList == nullptr || StepList->Count() == 0) throw Exception("Steplist is empty");
  if (!(OffSet >= 0)) throw Exception("Offset must be >= 0");
  if (OffSet >= StepList->Max()) throw Exception("Offset is larger than the steplist");
  FNW.CheckLocation(loc);
  const std::vector<float> steps(StepList->begin(), StepList->end());
  const TCostArray offset{OffSet};
  const float saved = MaxCost;
  iso::TMultiResult& result = KeptMultiResult();
  try {
    // The tree runs as far as the largest step less the offset; costs carry the offset.
    MaxCost = steps.back() - OffSet;
    MultiTrees(
        1, &offset, [&](TCalc& c, std::int32_t) { c.IsoCostDyn(loc); }, result);
  } catch (...) {
    MaxCost = saved;
    throw;
  }
  MaxCost = saved;
  WriteLinkParts(filename, GF, result, &loc, OffSet, &steps, nullptr);
}

void TCalc::IsoLinkServiceArea(const std::string& filename, TGISFormat GF, const TIntegerList& NL,
                               const TCostArray* Offset) {
  FNW.CheckNodeList(NL);
  iso::TMultiResult& result = KeptMultiResult();
  MultiTrees(
      NL.Count(), Offset, [&](TCalc& c, std::int32_t i) { c.IsoCost(NL[i]); }, result);
  WriteLinkParts(filename, GF, result, nullptr, 0, nullptr, nullptr);
}

void TCalc::SetSmoothing(std::int32_t passes, std::int32_t rounded, std::int32_t deviation) {
  const bool off = passes == 0 && rounded == 0 && deviation == 0;
  const bool valid = passes >= 1 && passes <= 5 && rounded >= 3 && rounded <= 6 && deviation >= 0 &&
                     deviation <= 15;
  if (!off && !valid) return;
  Fpasses = passes;
  Frounded = rounded;
  Fdeviation = deviation;
}

}  // namespace kvnet
