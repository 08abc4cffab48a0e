// TNetwork: turn-restriction sets and the rules that fill them (two-link and sequence rules,
// mandatory turns, only straight on, automatic costs at junctions), and their text, binary and
// GIS files.
//
// One-way bits decide which moves the network forbids anyway: bit 9 (one-way FT) forbids driving
// a link from its to-node towards its from-node, bit 10 (one-way TF) the other way. A prohibition
// of a move that these bits already forbid is not stored.
//
// Leaving directions are measured at the node, towards the first polyline point of the link away
// from it, counter-clockwise from north.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <numeric>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "foundation/kvnet_exceptions.h"
#include "foundation/kvnet_format.h"
#include "foundation/kvnet_inifile.h"
#include "foundation/kvnet_io.h"
#include "foundation/kvnet_textfile.h"
#include "gisout/kvnet_giswriter.h"
#include "store/kvnet_externid.h"
#include "store/kvnet_network.h"
#include "store/kvnet_network_checks.h"
#include "store/kvnet_roadclassspeed.h"
#include "store/kvnet_segmentgeometry.h"
#include "store/kvnet_turn.h"

namespace kvnet {

namespace {

bool OnewayFT(const TNetwork& nw, std::int32_t link) {
  // Set means the link may not be driven from its to-node towards its from-node.
  return ((nw.AttributeOf(link) >> kBitOnewayFT) & 1U) != 0;
}

bool OnewayTF(const TNetwork& nw, std::int32_t link) {
  return ((nw.AttributeOf(link) >> kBitOnewayTF) & 1U) != 0;
}

// Whether the link may be driven towards the node.
bool CanArrive(const TNetwork& nw, std::int32_t link, std::int32_t node) {
  // Example: a link from node 5 to node 8 with only one-way FT set may arrive at 8, since TF is
  // clear, but not at 5.
  return (nw.ToNodeOf(link) == node && !OnewayTF(nw, link)) ||
         (nw.FromNodeOf(link) == node && !OnewayFT(nw, link));
}

// Whether the link may be driven away from the node.
bool CanLeave(const TNetwork& nw, std::int32_t link, std::int32_t node) {
  // This mirrors CanArrive: leaving through the from-node needs TF clear, and leaving through the
  // to-node needs FT clear.
  return (nw.FromNodeOf(link) == node && !OnewayTF(nw, link)) ||
         (nw.ToNodeOf(link) == node && !OnewayFT(nw, link));
}

bool Touches(const TNetwork& nw, std::int32_t link, std::int32_t node) {
  return nw.FromNodeOf(link) == node || nw.ToNodeOf(link) == node;
}

// Same two end nodes, in either orientation.
bool Parallel(const TNetwork& nw, std::int32_t link1, std::int32_t link2) {
  const std::int32_t f1 = nw.FromNodeOf(link1);
  const std::int32_t t1 = nw.ToNodeOf(link1);
  const std::int32_t f2 = nw.FromNodeOf(link2);
  const std::int32_t t2 = nw.ToNodeOf(link2);
  // Links 3-7 and 7-3 count as parallel, as do two 3-7 links.
  return (f1 == f2 && t1 == t2) || (f1 == t2 && t1 == f2);
}

// The node link1 shares with link2 (its to-node when both ends qualify), or 0.
std::int32_t SharedNode(const TNetwork& nw, std::int32_t link1, std::int32_t link2) {
  // The to-node is tried first, so links sharing both ends give link1's to-node.
  if (Touches(nw, link2, nw.ToNodeOf(link1))) return nw.ToNodeOf(link1);
  if (Touches(nw, link2, nw.FromNodeOf(link1))) return nw.FromNodeOf(link1);
  return 0;
}

// Whether the one-way bits already forbid driving from link1 onto link2 at their shared node.
bool Blocked(const TNetwork& nw, std::int32_t link1, std::int32_t link2) {
  // Parallel links are never reported as blocked.
  if (Parallel(nw, link1, link2)) return false;
  const std::int32_t node = SharedNode(nw, link1, link2);
  if (node == 0) return false;
  // A move is blocked when link1 cannot be driven into the node or link2 cannot be driven out of
  // it.
  return !CanArrive(nw, link1, node) || !CanLeave(nw, link2, node);
}

// The two-link rule on valid links: stored unless the links share no node or a prohibition is
// already in force.
bool ApplyPair(const TNetwork& nw, TTurnRestrictions& set, std::int32_t link1, std::int32_t link2,
               float value) {
  // False tells the caller nothing was stored.
  if (SharedNode(nw, link1, link2) == 0) return false;
  // Only prohibitions are dropped when the one-way bits already force them. Costs and 0 are stored
  // even for a blocked move.
  if (value == -1 && Blocked(nw, link1, link2)) return false;
  set.AddSimple(link1, link2, value);
  return true;
}

// The sequence rule on valid links.
bool ApplySequence(const TNetwork& nw, TTurnRestrictions& set, const TTurnRestriction& item) {
  // Each consecutive pair must share a node, and for a prohibition none may be blocked. One
  // failing pair rejects the whole sequence with nothing stored.
  for (std::int32_t i = 1; i < item.links.Count(); ++i) {
    const std::int32_t a = item.links[i - 1];
    const std::int32_t b = item.links[i];
    if (SharedNode(nw, a, b) == 0) return false;
    if (item.value == -1 && Blocked(nw, a, b)) return false;
  }
  // Add keeps the whole link list as one rule.
  set.Add(item);
  return true;
}

void CheckTurnValue(float value) {
  if (!AcceptedTurnValue(value)) {
    throw EInvalidParameter(Format("Turn cost must be -1, 0 or above 0: %g", value));
  }
}

// The value stored for link1 -> link2, or 0.
float PairValue(const TTurnRestrictions& set, std::int32_t link1, std::int32_t link2,
                TIntegerList& scratch) {
  // Searches the list GetList gives for link2 for a two-link rule whose first link is link1.
  // Longer sequences in that list do not count.
  if (!set.GetList(link2, scratch)) return 0;
  for (const std::int32_t pos : scratch) {
    const TTurnRestriction& item = set.GetTR(pos);
    if (item.links.Count() == 2 && item.links[0] == link1) return item.value;
  }
  // The result is 0 when no rule is found, the same as a stored 0.
  return 0;
}

// Leaving direction in degrees, 0 <= angle < 360, counter-clockwise from north, of a link at a
// node; toEnd picks the link's to-node end (for the second slot of a loop link).
double LeavingAngle(const TNetwork& nw, std::int32_t node, std::int32_t link, bool toEnd,
                    TFloatPointArrayEx& scratch) {
  nw.GetGISSection(link, scratch);
  const TFloatPoint c = nw.Node2Coordinate(node);
  // Pnt[1] is the point after the from-node and Pnt[Count - 2] the point before the to-node. The
  // direction runs from the node's coordinate towards that point.
  const TFloatPoint p =
      toEnd ? scratch.Pnt[static_cast<std::size_t>(scratch.Count) - 2] : scratch.Pnt[1];
  // Angular coordinates are converted to radians and go through the sphere course; planar ones go
  // through atan2.
  if (IsAngularUnit(nw.CoordinateUnit())) {
    const double f = RadiansPerUnit(nw.CoordinateUnit());
    return sphere::Course(c.x * f, c.y * f, p.x * f, p.y * f) * sphere::kDegrees;
  }
  // atan2 counts counter-clockwise from east, and subtracting 90 moves zero to north. A point due
  // west gives 180 - 90 = 90, and due east gives -90, which becomes 270.
  double a = std::atan2(p.y - c.y, p.x - c.x) * sphere::kDegrees - 90;
  while (a < 0)
    a += 360;
  return a >= 360 ? a - 360 : a;
}

// The links of a node sorted by leaving direction (ties keep slot order). A loop link has two
// slots: the first leaves through its from-node end, the second through its to-node end.
std::vector<std::int32_t> SortedLinks(const TNetwork& nw, std::int32_t node,
                                      TFloatPointArrayEx& scratch) {
  const TSlotView slots = nw.NodeSlots(node);
  std::vector<std::int32_t> links;
  std::vector<double> angles;
  for (const std::int32_t entry : slots) {
    const std::int32_t link = std::abs(entry);
    const bool loop = nw.FromNodeOf(link) == nw.ToNodeOf(link);
    const bool seen = std::find(links.begin(), links.end(), link) != links.end();
    // For a plain link, toEnd is whether the node is its to-node. For a loop it is false in the
    // first slot and true in the second, told apart by whether the link was already added.
    const bool toEnd = loop ? seen : nw.FromNodeOf(link) != node;
    links.push_back(link);
    angles.push_back(LeavingAngle(nw, node, link, toEnd, scratch));
  }
  std::vector<std::size_t> order(links.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // stable_sort keeps slot order between equal angles.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t i, std::size_t j) { return angles[i] < angles[j]; });
  std::vector<std::int32_t> sorted;
  sorted.reserve(order.size());
  for (const std::size_t i : order)
    sorted.push_back(links[i]);
  return sorted;
}

// ---- text files

// Fields of a turn text line: separated by runs of spaces, control characters and commas; a
// double-quoted field may hold them (a doubled quote stands for one quote).
std::vector<std::string> SplitTurnLine(std::string_view line) {
  std::vector<std::string> fields;
  // Bytes up to space, which include tab and control characters, and commas separate fields. Runs
  // of them count as one, so an empty field can only be written as "".
  const auto separator = [](char c) { return static_cast<unsigned char>(c) <= ' ' || c == ','; };
  std::size_t i = 0;
  while (true) {
    while (i < line.size() && separator(line[i]))
      ++i;
    if (i == line.size()) break;
    std::string field;
    if (line[i] == '"') {
      ++i;
      while (i < line.size()) {
        if (line[i] == '"') {
          // Example: "a""b" gives the field a"b.
          if (i + 1 < line.size() && line[i + 1] == '"') {
            field += '"';
            i += 2;
            continue;
          }
          // The closing quote ends the field. Text right after it, up to a separator, starts a new
          // field.
          ++i;
          break;
        }
        // An unclosed quote runs to the end of the line.
        field += line[i++];
      }
    } else {
      while (i < line.size() && !separator(line[i]))
        field += line[i++];
    }
    fields.push_back(std::move(field));
  }
  return fields;
}

// Each quote is doubled, so SplitTurnLine reads the text back unchanged.
std::string Quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    out += c;
    if (c == '"') out += '"';
  }
  out += '"';
  return out;
}

// A line problem: the message of the report.
struct TLineError {
  // Thrown by the field checks and caught for each line in TurnImportTxt, so a bad line is
  // reported and the import goes on.
  std::string message;
};

bool ParseInt32(const std::string& text, std::int32_t& value) {
  std::int64_t v = 0;
  // Values outside the 32-bit range are refused rather than truncated.
  if (!TryParseInt64(text, v) || v < INT32_MIN || v > INT32_MAX) return false;
  value = static_cast<std::int32_t>(v);
  return true;
}

std::int32_t IntegerField(const std::string& text) {
  std::int32_t value = 0;
  if (!ParseInt32(text, value)) throw TLineError{Format("'%s' is not a valid integer value", text)};
  return value;
}

double FloatField(const std::string& text) {
  double value = 0;
  // NaN and infinities are refused even though they parse.
  if (!TryParseFloat(text, value) || !std::isfinite(value)) {
    throw TLineError{Format("'%s' is not a valid floating point value", text)};
  }
  return value;
}

// The value of a rule line: -1, a cost above 0, or 0, which removes the rule. A cost too small
// for a single is refused rather than taken for a removal.
float ValueField(const std::string& text) {
  double value = 0;
  const bool number = TryParseFloat(text, value) && std::isfinite(value);
  const auto single = static_cast<float>(value);
  if (!number || !(value == -1 || value >= 0) || !AcceptedTurnValue(single) ||
      (single == 0 && value != 0)) {
    throw TLineError{Format("Turn value must be -1, 0 or above 0: %s", text)};
  }
  return single;
}

void CheckFieldCount(const std::vector<std::string>& fields, std::size_t least, std::size_t most) {
  // Example: a sequence line with least 4 needs the type, two links and the value.
  if (fields.size() < least) throw TLineError{"Not enough parameters"};
  if (fields.size() > most) throw TLineError{"Too many parameters"};
}

}  // namespace

// ---- sets

void TNetwork::CreateArrayTurn(std::int32_t n) {
  CheckOpen();
  if (n < 0) throw EOutOfRange(Format("Number of turn arrays must be >= 0: %d", n));
  // The count only grows: an n below the current count removes no set. Each new set is sized for
  // FLinkCount links.
  while (TurnListCount() < n)
    FTurnList.push_back(std::make_unique<TTurnRestrictions>(FLinkCount));
}

void TNetwork::TurnReset(std::int32_t index) {
  TurnList(index).Clear();
}

void TNetwork::TurnClear(std::int32_t index) {
  TurnList(index).Clear();
}

std::int32_t TNetwork::TurnCount(std::int32_t index) const {
  return TurnList(index).Count();
}

void TNetwork::TurnSwap(std::int32_t index) {
  TTurnRestrictions& set = TurnList(index);
  set = set.Swap();
}

// ---- rules

bool TNetwork::TurnRestriction(std::int32_t index, std::int32_t link1, std::int32_t link2,
                               float cost) {
  TTurnRestrictions& set = TurnList(index);
  CheckLink(link1);
  CheckLink(link2);
  // The links and the cost are all checked before anything is stored.
  CheckTurnValue(cost);
  // Returns false, storing nothing, when the links share no node or the one-way bits already force
  // a prohibition.
  return ApplyPair(*this, set, link1, link2, cost);
}

bool TNetwork::TurnRestrictionComplex(std::int32_t index, std::int32_t link1, std::int32_t link2,
                                      std::int32_t link3, std::int32_t link4, std::int32_t link5,
                                      std::int32_t link6, float cost) {
  TTurnRestrictions& set = TurnList(index);
  // The cost is checked before any link, so a bad cost is the error reported first.
  CheckTurnValue(cost);
  TTurnRestriction item;
  item.value = cost;
  CheckLink(link1);
  CheckLink(link2);
  item.links.Add(link1);
  item.links.Add(link2);
  bool ended = false;
  // Links 3 to 6 are optional: 0 ends the sequence and no non-zero link may follow. Example:
  // 5,9,0,0 gives a four-link rule; 0,9,0,0 throws.
  for (const std::int32_t link : {link3, link4, link5, link6}) {
    if (link == 0) {
      ended = true;
      continue;
    }
    if (ended) {
      throw EInvalidParameter(Format("Turn restriction link %d follows a link 0", link));
    }
    CheckLink(link);
    item.links.Add(link);
  }
  return ApplySequence(*this, set, item);
}

std::int32_t TNetwork::TurnMandatory_raw(std::int32_t index, std::int32_t link1,
                                         std::int32_t link2) {
  TTurnRestrictions& set = TurnList(index);
  CheckLink(link1);
  CheckLink(link2);
  // The result codes are 0 done, 1 parallel, 2 not connected. TurnMandatory and TurnImportTxt each
  // turn them into their own errors.
  if (Parallel(*this, link1, link2)) return 1;
  // The from-node of link1 is tried first as the junction, then its to-node.
  std::int32_t node = FromNodeOf(link1);
  if (!Touches(*this, link2, node)) {
    node = ToNodeOf(link1);
    if (!Touches(*this, link2, node)) return 2;
  }
  for (const std::int32_t entry : NodeSlots(node)) {
    const std::int32_t other = std::abs(entry);
    // Every other link at the junction gets a prohibition from link1; ApplyPair skips moves the
    // one-way bits already forbid.
    if (other != link1 && other != link2) ApplyPair(*this, set, link1, other, -1);
  }
  // The chosen move itself is stored directly with value 0, without the checks ApplyPair makes.
  set.AddSimple(link1, link2, 0);
  return 0;
}

void TNetwork::TurnMandatory(std::int32_t index, std::int32_t link1, std::int32_t link2) {
  switch (TurnMandatory_raw(index, link1, link2)) {
    case 1:
      throw EParallelLinks(Format("Link %d and %d are parallel", link1, link2));
    case 2:
      throw ENotConnected(Format("Link %d and %d are not connected", link1, link2));
    default:
      break;
  }
}

std::int32_t TNetwork::TurnStandard_raw(std::int32_t index, std::int32_t node) {
  TTurnRestrictions& set = TurnList(index);
  const std::int32_t degree = Degree(node);
  // Only nodes of even degree of at least 4 qualify: code 1 is returned for degree 3 or less, code
  // 2 for an odd degree.
  if (degree <= 3) return 1;
  if (degree % 2 != 0) return 2;
  TFloatPointArrayEx scratch;
  const std::vector<std::int32_t> sorted = SortedLinks(*this, node, scratch);
  for (std::int32_t i = 0; i < degree; ++i) {
    for (std::int32_t j = 0; j < degree; ++j) {
      // The link degree/2 places on in direction order stays allowed, and a move onto the same
      // link gets no rule. Every other pair is prohibited. At degree 4, from sorted[0] only the
      // move to sorted[2] stays open.
      if (i == j || std::abs(i - j) == degree / 2) continue;
      ApplyPair(*this, set, sorted[static_cast<std::size_t>(i)],
                sorted[static_cast<std::size_t>(j)], -1);
    }
  }
  return 0;
}

void TNetwork::TurnStandard(std::int32_t index, std::int32_t node) {
  switch (TurnStandard_raw(index, node)) {
    case 1:
      throw EWrongDegree("Degree for node should be >=4");
    case 2:
      throw EWrongDegree("Degree for node should be even");
    default:
      break;
  }
}

// ---- automatic turn costs

void TNetwork::TurnAutoProcessParams(double TJunction, double TJunctionCrossing, double Normal,
                                     double NormalCrossingTurn, double NormalCrossingStraight,
                                     double Fast, double Straight, double Slow) {
  for (const double factor : {TJunction, TJunctionCrossing, Normal, NormalCrossingTurn,
                              NormalCrossingStraight, Fast, Straight, Slow}) {
    // All eight factors are checked before any is stored, so one bad factor leaves all the old
    // ones in place.
    if (!(std::isfinite(factor) && factor >= 0)) {
      throw EInvalidParameter(Format("Turn factors must be finite and >= 0, not %g", factor));
    }
  }
  cTJunction = TJunction;
  cTJunctionCrossing = TJunctionCrossing;
  cNormal = Normal;
  cNormalCrossingTurn = NormalCrossingTurn;
  cNormalCrossingStraight = NormalCrossingStraight;
  cFast = Fast;
  cStraight = Straight;
  cSlow = Slow;
}

void TNetwork::TurnAutoProcess(std::int32_t index, bool LeftHandTraffic,
                               const TRoadClassTurnCost& RCTC, const TBitArray* SkipNodes) {
  TTurnRestrictions& set = TurnList(index);
  // SkipNodes, when given, must hold one bit per node plus bit 0.
  if (SkipNodes != nullptr && SkipNodes->Size() != static_cast<std::int64_t>(FNodeCount) + 1) {
    throw EInvalidParameter(
        Format("SkipNodes must hold %d bits, not %d", FNodeCount + 1, SkipNodes->Size()));
  }
  // The factors are public fields: check them here, and check that no cost (at most three class
  // costs times a factor) leaves the single range.
  double maxFactor = 0;
  for (const double factor : {cTJunction, cTJunctionCrossing, cNormal, cNormalCrossingTurn,
                              cNormalCrossingStraight, cFast, cStraight, cSlow}) {
    if (!(std::isfinite(factor) && factor >= 0)) {
      throw EInvalidParameter(Format("Turn factors must be finite and >= 0, not %g", factor));
    }
    maxFactor = std::max(maxFactor, factor);
  }
  double maxCost = 0;
  for (std::int32_t roadClass = 0; roadClass < kRoadClassCount; ++roadClass)
    maxCost = std::max(maxCost, static_cast<double>(RCTC.Get(roadClass)));
  // The largest cost sums three class costs (a + c + d or a + b + c). Class costs up to 10 and
  // factors up to 2 give at most 3 * 10 * 2 = 60.
  if (3 * maxCost * maxFactor > FLT_MAX) {
    throw EInvalidParameter("Turn costs times turn factors exceed the single range");
  }

  TIntegerList scratchList;
  TFloatPointArrayEx scratch;
  TIntegerArray eventLinks;
  // Shared with the two lambdas below and set by the loop over nodes.
  std::int32_t node = 0;
  // Class cost of a link arriving at the node (0 when it cannot be driven towards it).
  const auto weight = [&](std::int32_t link) -> double {
    // A link that cannot be driven into the node counts 0, so a one-way exit adds nothing to the
    // costs of other moves.
    if (!CanArrive(*this, link, node)) return 0;
    return RCTC.Get(AttributeOf(link) & kAttrRoadClass);
  };
  const auto addCost = [&](std::int32_t from, std::int32_t to, double cost) {
    const auto value = static_cast<float>(cost);
    // A cost that is 0 as a single, or a move the one-way bits forbid, is not stored.
    if (value == 0 || !CanArrive(*this, from, node) || !CanLeave(*this, to, node)) return;
    if (PairValue(set, from, to, scratchList) == -1) return;  // a prohibition stays
    set.AddSimple(from, to, value);
  };

  for (node = 1; node <= FNodeCount; ++node) {
    if (SkipNodes != nullptr && SkipNodes->GetBit(node)) continue;
    const TSlotView slots = NodeSlots(node);
    const auto degree = static_cast<std::int32_t>(slots.size());
    // Nodes of degree 2 or less get no cost.
    if (degree <= 2) continue;
    // A loop link at the junction has no single way in and out: such nodes are left alone.
    bool loop = false;
    for (const std::int32_t entry : slots)
      loop |= FromNodeOf(std::abs(entry)) == ToNodeOf(std::abs(entry));
    if (loop) continue;

    if (degree == 3) {
      const std::int32_t l[3] = {std::abs(slots[0]), std::abs(slots[1]), std::abs(slots[2])};
      // The through road is the pair closest to straight on; the first pair wins ties.
      const std::pair<int, int> pairs[3] = {{0, 1}, {0, 2}, {1, 2}};
      int best = 0;
      std::int32_t bestDeviation = 361;
      for (int k = 0; k < 3; ++k) {
        // The pair with the smallest min(angle, 360 - angle) wins. Direction values 30, 350 and
        // 200 give 30, 10 and 160, so the second pair wins.
        const std::int32_t angle = Direction(l[pairs[k].first], node, l[pairs[k].second]);
        const std::int32_t deviation = std::min(angle, 360 - angle);
        if (deviation < bestDeviation) {
          bestDeviation = deviation;
          best = k;
        }
      }
      const std::int32_t first = l[pairs[best].first];
      const std::int32_t second = l[pairs[best].second];
      // The indices of a pair sum to 1, 2 or 3, so 3 minus that sum is the third index. The pair
      // {0,2} leaves index 1 as the stem.
      const std::int32_t stem = l[3 - pairs[best].first - pairs[best].second];
      // first is the left branch when Direction from the stem to it is under 180.
      const bool firstIsLeft = Direction(stem, node, first) < 180;
      const std::int32_t left = firstIsLeft ? first : second;
      const std::int32_t right = firstIsLeft ? second : first;
      // A handler in onTurnT takes over the whole T-junction: nothing is added here for that node.
      if (onTurnT) {
        onTurnT(*this, node, stem, right, left);
        continue;
      }
      const double cL = weight(left);
      const double cR = weight(right);
      // Right-hand traffic: stem to left costs both branch classes times cTJunctionCrossing, so
      // with cL 3, cR 2 and a factor of 1.5 it costs 7.5. The right turn out of the stem and the
      // turn from the right branch into it cost cL times cTJunction. Left-hand traffic mirrors
      // this.
      if (!LeftHandTraffic) {
        addCost(stem, left, (cL + cR) * cTJunctionCrossing);
        addCost(stem, right, cL * cTJunction);
        addCost(right, stem, cL * cTJunction);
      } else {
        addCost(stem, left, cR * cTJunction);
        addCost(stem, right, (cR + cL) * cTJunctionCrossing);
        addCost(left, stem, cR * cTJunction);
      }
      continue;
    }

    std::vector<std::int32_t> sorted = SortedLinks(*this, node, scratch);
    // Reversing the counter-clockwise order gives the index steps below the same turn meaning in
    // left-hand traffic.
    if (LeftHandTraffic) std::reverse(sorted.begin(), sorted.end());
    if (onTurn) {
      // The handler gets 0 in position 0 and the sorted links from position 1.
      eventLinks.assign(1, 0);
      eventLinks.insert(eventLinks.end(), sorted.begin(), sorted.end());
      onTurn(*this, node, eventLinks);
      continue;
    }
    // Without a handler, only degree-4 nodes get automatic costs; every other degree is left
    // alone.
    if (degree != 4) continue;
    std::int32_t x[4] = {sorted[0], sorted[1], sorted[2], sorted[3]};
    double w[4] = {weight(x[0]), weight(x[1]), weight(x[2]), weight(x[3])};
    if (w[0] == w[1] && w[1] == w[2] && w[2] == w[3]) {
      // In right-hand traffic the next link is a right turn, the one after straight on, the
      // last a left turn.
      for (int i = 0; i < 4; ++i) {
        addCost(x[i], x[(i + 1) % 4], w[0] * cFast);
        addCost(x[i], x[(i + 2) % 4], w[0] * cStraight);
        addCost(x[i], x[(i + 3) % 4], w[0] * cSlow);
      }
      continue;
    }
    // A-C is to be the heavier road.
    if (w[1] + w[3] > w[0] + w[2]) {
      std::rotate(x, x + 1, x + 4);
      std::rotate(w, w + 1, w + 4);
    }
    const auto [A, B, C, D] = x;
    const auto [a, b, c, d] = w;
    // Costs are added only when A and C each weigh at least as much as B and D.
    if (!(a >= b && a >= d && c >= b && c >= d)) continue;
    // Moves onto the main road cost the other main class times cNormal. Side road straight across
    // costs both main classes times cNormalCrossingStraight: a = c = 4 and a factor of 2 give 16.
    // Turning across costs three classes times cNormalCrossingTurn. Moves not listed get no cost
    // here.
    addCost(A, D, c * cNormal);
    addCost(B, C, a * cNormal);
    addCost(C, B, a * cNormal);
    addCost(D, A, c * cNormal);
    addCost(B, D, (a + c) * cNormalCrossingStraight);
    addCost(D, B, (a + c) * cNormalCrossingStraight);
    addCost(B, A, (a + c + d) * cNormalCrossingTurn);
    addCost(D, C, (a + b + c) * cNormalCrossingTurn);
  }
}

// ---- text files

std::int32_t TNetwork::TurnImportTxt(std::int32_t index, const std::string& filename,
                                     const TNearestNodeFunction& nearestNode) {
  TTurnRestrictions& set = TurnList(index);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(filename, ec)) {
    throw EFileMissing(Format("File is missing: %s", filename));
  }
  // The report directory is checked before reading, so it fails before any rule is applied.
  CheckDirectory();  // the report goes there
  TTextFileReader reader(filename, 1252);
  SetProgressStart(0);
  SetProgressStop(100);
  // Progress is counted in bytes read from the file.
  SetProgressMaxValue(static_cast<double>(reader.Size()));

  const auto validLink = [&](std::int32_t link) {
    // Link numbers outside 1 to FLinkCount, or links of length 0, become line errors rather than
    // exceptions.
    return link >= 1 && link <= FLinkCount && LengthOf(link) != 0;
  };
  const auto checkExternal = [&] {
    if (!FexternalID || !FexternalID->IsOpen()) throw TLineError{"External ID is not open"};
  };
  // The link of an external id; an id the index cannot hold is unknown.
  const auto externalLink = [&](const std::string& id) {
    const std::int32_t width = FexternalID->Stringlength();
    std::int64_t number = 0;
    // For width 0 or 255 the id must parse as an integer, and for width 0 it must also fit in 32
    // bits. Other widths take the text as is.
    const bool integerIds = width == 0 || width == 255;
    if (integerIds && (!TryParseInt64(id, number) ||
                       (width == 0 && (number < INT32_MIN || number > INT32_MAX)))) {
      throw TLineError{"External ID could not be converted to link ID"};
    }
    const std::int32_t link = ExternalID2Link(id);
    if (link == 0) throw TLineError{"External ID could not be converted to link ID"};
    if (!validLink(link)) throw TLineError{"Invalid links"};
    return link;
  };
  const auto numberedLink = [&](const std::string& text) {
    const std::int32_t link = IntegerField(text);
    if (!validLink(link)) throw TLineError{"Invalid links"};
    return link;
  };
  const auto mandatory = [&](std::int32_t link1, std::int32_t link2) {
    switch (TurnMandatory_raw(index, link1, link2)) {
      case 1:
        throw TLineError{"Links are parallel"};
      case 2:
        throw TLineError{"Links are not connected"};
      default:
        break;
    }
  };

  std::vector<std::pair<std::int32_t, std::string>> errors;
  std::int32_t lineNumber = 0;
  while (!reader.Eof()) {
    const std::string line = reader.ReadLine();
    ++lineNumber;
    const std::vector<std::string> fields = SplitTurnLine(line);
    try {
      // Empty lines and lines whose first field starts with // are skipped, with no error and no
      // progress update.
      if (fields.empty() || fields[0].starts_with("//")) continue;
      const std::int32_t type = IntegerField(fields[0]);
      switch (type) {
        case 0:
        case 1:
        case 5:
        case 6: {
          // Types 0 and 5 read external ids, and 1 and 6 read link numbers. All four take a link
          // sequence with the value last.
          const bool external = type == 0 || type == 5;
          if (external) checkExternal();
          // From 4 fields (type, two links, value) up to kMaxLinks links plus the type and value.
          CheckFieldCount(fields, 4, 2 + TTurnRestrictions::kMaxLinks);
          TTurnRestriction item;
          for (std::size_t k = 1; k + 1 < fields.size(); ++k)
            item.links.Add(external ? externalLink(fields[k]) : numberedLink(fields[k]));
          item.value = ValueField(fields.back());
          if (!ApplySequence(*this, set, item)) {
            throw TLineError{"Invalid link sequence for turn"};
          }
          break;
        }
        case 2: {
          CheckFieldCount(fields, 3, 3);
          const TFloatPoint p{FloatField(fields[1]), FloatField(fields[2])};
          try {
            CheckCoordinate(p);
          } catch (const ECoordinateCheck& e) {
            throw TLineError{e.what()};
          }
          std::int32_t node = 0;
          // A nearestNode result out of range is not a line error: it ends the import without a
          // report.
          if (nearestNode) {
            node = nearestNode(p);
            if (node < 0 || node > FNodeCount) {
              throw EOutOfRange(
                  Format("Nearest node must be between 0 and %d: %d", FNodeCount, node));
            }
          } else {
            // Without a callback every node is scanned, and on equal distances the lowest node
            // number wins.
            double best = 0;
            for (std::int32_t n = 1; n <= FNodeCount; ++n) {
              const double distance = DistanceToNode(p, n);
              if (node == 0 || distance < best) {
                node = n;
                best = distance;
              }
            }
          }
          if (node == 0) throw TLineError{"No node found"};
          const std::int32_t result = TurnStandard_raw(index, node);
          if (result == 1) throw TLineError{"Degree for node should be >=4"};
          if (result == 2) throw TLineError{"Degree for node should be even"};
          break;
        }
        case 3: {
          checkExternal();
          CheckFieldCount(fields, 3, 3);
          // Resolved in its own statement because the order in which call arguments are evaluated
          // is unspecified. This way an error in field 1 is the one reported.
          const std::int32_t link1 = externalLink(fields[1]);
          mandatory(link1, externalLink(fields[2]));
          break;
        }
        case 4: {
          CheckFieldCount(fields, 3, 3);
          const std::int32_t link1 = numberedLink(fields[1]);
          mandatory(link1, numberedLink(fields[2]));
          break;
        }
        default:
          // Unknown positive types are skipped without error; negative types are reported.
          if (type < 0) throw TLineError{Format("Invalid turn type %d", type)};
          break;  // types of later versions
      }
    } catch (const TLineError& e) {
      // Line numbers count every line read, blank and comment lines included.
      errors.emplace_back(lineNumber, e.message);
    }
    ProgressExecute(static_cast<double>(reader.Position()));
  }

  // The report is written even when there are no errors, holding just the header. The function
  // returns the error count.
  ReplaceFile(fDirectory + "turn_report.txt", [&](const std::string& temporary) {
    TTextFileWriter report(temporary, 1252);
    report.writeln("\"Linenumber\",\"Error message\"");
    for (const auto& [number, message] : errors)
      report.writeln(Format("%d,%s", number, Quoted(message)));
    report.Close();
  });
  ProgressExecuteZero();
  return static_cast<std::int32_t>(errors.size());
}

void TNetwork::TurnExportTxt(std::int32_t index, const std::string& filename) const {
  TurnList(index).ExportTxt(filename);
}

void TNetwork::TurnExportTxt2(std::int32_t index, const std::string& filename) const {
  const TTurnRestrictions& set = TurnList(index);
  CheckExternalOpen();
  const std::int32_t width = FexternalID->Stringlength();
  const bool textIds = width != 0 && width != 255;
  ReplaceFile(filename, [&](const std::string& temporary) {
    TTextFileWriter out(temporary, 1252);
    out.writeln(kTurnFileHeader);
    TIntegerList list;
    std::string line;
    for (std::int32_t link = 1; link <= FLinkCount; ++link) {
      if (!set.GetList(link, list)) continue;
      for (const std::int32_t pos : list) {
        const TTurnRestriction& item = set.GetTR(pos);
        // Two-link rules are written as type 0 and longer ones as type 5, the external-id types
        // TurnImportTxt reads.
        line = item.links.Count() == 2 ? "0 " : "5 ";
        for (const std::int32_t k : item.links) {
          const std::string id = Link2ExternalID(k);
          // Text ids are quoted with doubled quotes so SplitTurnLine reads them back; numeric ids
          // are written bare.
          line += textIds ? Quoted(id) : id;
          line += ' ';
        }
        line += TurnValueText(item.value);
        out.writeln(line);
      }
    }
    out.Close();
    // When the writer reports replaced characters, the export fails rather than leave altered ids.
    if (out.Replaced()) {
      throw Exception(Format("External ids of %s cannot be written in code page 1252", filename));
    }
  });
}

// ---- binary files

void TNetwork::TurnExportBin(std::int32_t index, const std::string& filename) const {
  TurnList(index).ExportBin(filename);
}

void TNetwork::TurnImportBin(std::int32_t index, const std::string& filename) {
  TTurnRestrictions& set = TurnList(index);
  // Every record is checked before any is added, so one non-valid link means nothing from the file
  // is added.
  const std::vector<TTurnRestriction> records = TTurnRestrictions::ReadBin(filename, FLinkCount);
  for (std::size_t r = 0; r < records.size(); ++r) {
    for (const std::int32_t link : records[r].links) {
      if (LengthOf(link) == 0) {
        throw Exception(Format("Turn restriction file %s: link %d of record %d is a non-valid link",
                               filename, link, static_cast<std::int64_t>(r) + 1));
      }
    }
  }
  for (const TTurnRestriction& item : records)
    set.Add(item);
}

// ---- GIS output

void TNetwork::TurnExportGIS(std::int32_t index, const std::string& filename, TGISFormat GF) {
  const TTurnRestrictions& set = TurnList(index);
  TIntegerList list;
  // Every link must have a polyline before anything is written.
  for (std::int32_t link = 1; link <= FLinkCount; ++link) {
    if (!set.GetList(link, list)) continue;
    for (const std::int32_t pos : list) {
      for (const std::int32_t k : set.GetTR(pos).links)
        CheckLink(k);
    }
  }

  std::unique_ptr<TGISWriter> writer = GISoutputInit(filename, GF);
  if (GF == gfArray) writer->GISarray = &FGISarray;
  writer->SetOptimizePLinesSections(true);
  writer->StartHeader(3, otPline);
  writer->AddField("Length", gfInteger, 8, 0);
  writer->AddField("TurnCost", gfFloat, 0, 0);
  writer->AddField("Links", gfChar, 250, 0);
  TFloatPointArrayEx polyline;
  TFloatPointArrayEx section;
  for (std::int32_t link = 1; link <= FLinkCount; ++link) {
    if (!set.GetList(link, list)) continue;
    for (const std::int32_t pos : list) {
      const TTurnRestriction& item = set.GetTR(pos);
      const std::int32_t n = item.links.Count();
      std::string joined;
      for (const std::int32_t k : item.links) {
        if (!joined.empty()) joined += ',';
        joined += std::to_string(k);
      }
      RequireRoom(*writer, kNetworkExportFull);
      // Each rule is one polyline object with one section per link.
      writer->AddObject(n, false, Format("%d,%s,%s", n, FormatGeneral(item.value), Quoted(joined)));
      TFloatPoint previousEnd;
      for (std::int32_t i = 0; i < n; ++i) {
        const std::int32_t k = item.links[i];
        GetGISSection(k, polyline);
        // The fraction of 10 metres, at most a quarter of the link.
        const double e = std::min(0.25, 10 / (static_cast<double>(LengthOf(k)) * 1000));
        if (i == 0) {
          std::int32_t shared = SharedNode(*this, k, item.links[1]);
          if (shared == 0) shared = ToNodeOf(k);
          // The first link is drawn from its middle to within e of the node it shares with the
          // next link. With no shared node, its to-node end is used.
          section = ExtractSection(polyline, 0.5, shared == ToNodeOf(k) ? 1 - e : e);
        } else {
          std::int32_t entered = SharedNode(*this, item.links[i - 1], k);
          if (entered == 0) entered = FromNodeOf(k);
          const bool forward = entered == FromNodeOf(k);
          // The last link runs from just past the entered node to its middle. Links in between are
          // drawn whole, reversed when entered at their to-node.
          if (i == n - 1) {
            section = ExtractSection(polyline, forward ? e : 1 - e, 0.5);
          } else {
            section = polyline;
            if (!forward) SwapList(section);
          }
          // Each section begins where the one before ended, so the parts join into one line.
          section.Pnt.insert(section.Pnt.begin(), previousEnd);
          ++section.Count;
        }
        previousEnd = section.Pnt[static_cast<std::size_t>(section.Count) - 1];
        writer->AddSection(0, section);
      }
    }
  }
  writer->Close();
  if (GF == gfGeoJSON) FGeoJSON = writer->GeoJSON;
}

}  // namespace kvnet
