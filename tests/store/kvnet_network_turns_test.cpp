// Turn restrictions of TNetwork: the two-link and sequence rules, mandatory turns, only straight
// on, automatic turn costs (values worked out by hand from the road-class costs and the factors),
// the text import with its report, the text, binary and GIS files, and the Baltimore turn file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "foundation/kvnet_bitarray.h"
#include "foundation/kvnet_exceptions.h"
#include "gisout/kvnet_gisarray.h"
#include "import/kvnet_import.h"
#include "import/kvnet_importattributes.h"
#include "store/kvnet_network.h"
#include "store/kvnet_roadclassspeed.h"
#include "store/kvnet_turn.h"
#include "support/kvnet_test_gdal.h"
#include "support/kvnet_test_networks.h"

namespace kvnet {
namespace {

using test::NodeAt;
using test::ParseLinks;
using test::ReadFileBytes;
using test::TNetworkDir;
using test::TSupportLink;
using test::WriteFileBytes;

using TRules = std::map<std::vector<std::int32_t>, float>;

constexpr std::uint16_t kFT = 0x0200;  // one-way from-node -> to-node
constexpr std::uint16_t kTF = 0x0400;  // one-way to-node -> from-node

const std::string kHeader = "// KV Net Turn Restriction File, Version 2.33+\r\n";
const std::string kReportHeader = "\"Linenumber\",\"Error message\"\r\n";

// Every reachable restriction of a set, read through the lookups.
TRules Rules(const TNetwork& net, std::int32_t index = 0) {
  TRules rules;
  const TTurnRestrictions& set = net.TurnList(index);
  TIntegerList list;
  for (std::int32_t link = 1; link <= net.LinkCount(); ++link) {
    if (!set.GetList(link, list)) continue;
    for (const std::int32_t pos : list) {
      const TTurnRestriction& item = set.GetTR(pos);
      rules[std::vector<std::int32_t>(item.links.begin(), item.links.end())] = item.value;
    }
  }
  return rules;
}

// A network written from links and opened; with ids, text external ids (the id of link k is
// ids[k - 1]) or, with integerIds, the ids 1000 + k.
struct TTurnNetwork {
  explicit TTurnNetwork(const std::vector<TSupportLink>& links,
                        const std::vector<std::string>& ids = {}, bool integerIds = false)
      : dir(links) {
    if (!ids.empty() || integerIds) {
      TImportAttributes attributes;
      attributes.SetDirectory(dir.Path());
      const auto count = static_cast<std::int32_t>(links.size());
      attributes.OnReadExternalIDString = [&](TImportAttributes&, std::int32_t link,
                                              std::string& id, bool& last) {
        id = ids[static_cast<std::size_t>(link) - 1];
        last = link == count;
      };
      attributes.OnReadExternalIDInt = [&](TImportAttributes&, std::int32_t link, std::int64_t& id,
                                           bool& last) {
        id = 1000 + link;
        last = link == count;
      };
      if (integerIds) {
        attributes.ExecuteExternalIDintEvent(false);
      } else {
        attributes.ExecuteExternalIDStringEvent(8);
      }
    }
    net.SetDirectory(dir.Path());
    net.Open(true, true, false, ids.empty() && !integerIds ? 0 : 1);
  }
  std::int32_t Node(double x, double y) const { return NodeAt(net, x, y); }

  TNetworkDir dir;
  TNetwork net;
};

// A four-way junction O at (0, 0): link 1 leaves north, 2 comes from the west, 3 leaves south,
// 4 comes from the east (100 m each). Leaving directions counter-clockwise from north: 1, 2, 3, 4.
std::vector<TSupportLink> CrossLinks(std::vector<std::uint16_t> attributes = {}) {
  auto links = ParseLinks("0 0, 0 100; -100 0, 0 0; 0 0, 0 -100; 100 0, 0 0");
  for (std::size_t i = 0; i < attributes.size(); ++i)
    links[i].attribute = attributes[i];
  return links;
}

// A T-junction O at (0, 0): stem 1 from the south, through road 2 from the west and 3 to the
// east (turning left from the stem reaches 2), then 4 from (100, 0) to (200, 0) and a non-valid
// link 5.
std::vector<TSupportLink> TLinks(std::vector<std::uint16_t> attributes = {}) {
  auto links = ParseLinks("0 -100, 0 0; -100 0, 0 0; 0 0, 100 0; 100 0, 200 0; 50 50");
  for (std::size_t i = 0; i < attributes.size(); ++i)
    links[i].attribute = attributes[i];
  return links;
}

// Costs by road class: 3 -> 2, 4 -> 3, 6 -> 1, 7 -> 0.5.
TRoadClassTurnCost ClassCosts() {
  TRoadClassTurnCost rctc;
  rctc.Put(3, 2);
  rctc.Put(4, 3);
  rctc.Put(6, 1);
  rctc.Put(7, 0.5f);
  return rctc;
}

template <class E>
void ExpectRaises(const std::function<void()>& call, const std::string& message) {
  try {
    call();
    ADD_FAILURE() << "no exception, expected: " << message;
  } catch (const E& e) {
    EXPECT_EQ(std::string(e.what()), message);
  }
}

TEST(NetworkTurns, SetsAreCreatedCountedClearedAndSwapped) {
  TTurnNetwork t(TLinks());
  EXPECT_EQ(t.net.TurnListCount(), 1);
  t.net.CreateArrayTurn(3);
  t.net.CreateArrayTurn(2);
  EXPECT_EQ(t.net.TurnListCount(), 3);
  EXPECT_EQ(t.net.TurnList(2).Size(), t.net.LinkCount());
  EXPECT_THROW(t.net.CreateArrayTurn(-1), EOutOfRange);

  t.net.TurnRestriction(2, 1, 3, 4);
  t.net.TurnRestrictionComplex(2, 2, 3, 4, 0, 0, 0, -1);
  EXPECT_EQ(t.net.TurnCount(2), 2);
  t.net.TurnSwap(2);
  EXPECT_EQ(Rules(t.net, 2), (TRules{{{3, 1}, -1}, {{4, 3, 2}, -1}}));
  t.net.TurnReset(2);
  EXPECT_EQ(t.net.TurnCount(2), 0);
  t.net.TurnRestriction(2, 1, 3, 4);
  t.net.TurnClear(2);
  EXPECT_TRUE(Rules(t.net, 2).empty());
  ExpectRaises<EOutOfRange>([&] { t.net.TurnCount(3); }, "Turn index must be between 0 and 2");
}

TEST(NetworkTurns, TwoLinkRuleSkipsProhibitionsTheOnewayBitsAlreadyMake) {
  struct TCase {
    const char* name;
    std::vector<std::uint16_t> attributes;
    std::int32_t link1, link2;
    float cost;
    bool stored;
  };
  const TCase cases[] = {
      {"open turn", {}, 1, 3, -1, true},
      {"cost", {}, 1, 3, 2.5f, true},
      // 2 may only be driven away from O: arriving on it is impossible anyway.
      {"cannot arrive", {0, kTF}, 2, 3, -1, false},
      {"cannot arrive, cost", {0, kTF}, 2, 3, 4, true},
      {"leaving on 2 is allowed", {0, kTF}, 1, 2, -1, true},
      // 3 may only be driven towards O: leaving on it is impossible anyway.
      {"cannot leave", {0, 0, kTF}, 1, 3, -1, false},
      {"cannot leave, cost", {0, 0, kTF}, 1, 3, 1, true},
      {"not connected", {}, 1, 4, -1, false},
      {"not connected, cost", {}, 1, 4, 3, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TTurnNetwork t(TLinks(c.attributes));
    EXPECT_EQ(t.net.TurnRestriction(0, c.link1, c.link2, c.cost), c.stored);
    EXPECT_EQ(Rules(t.net), (c.stored ? TRules{{{c.link1, c.link2}, c.cost}} : TRules{}));
  }

  TTurnNetwork t(TLinks());
  t.net.TurnRestriction(0, 1, 3, 2);
  t.net.TurnRestriction(0, 1, 3, 0);  // removes
  EXPECT_TRUE(Rules(t.net).empty());
  const std::vector<std::tuple<const char*, std::function<void()>, std::string>> errors = {
      {"link 0", [&] { t.net.TurnRestriction(0, 0, 2, -1); }, "Link-ID must be >=1: 0"},
      {"link 6", [&] { t.net.TurnRestriction(0, 1, 6, -1); }, "Link-ID must be <=5: 6"},
      {"non-valid", [&] { t.net.TurnRestriction(0, 4, 5, -1); }, "Link 5 is a non-valid link"},
      {"index", [&] { t.net.TurnRestriction(1, 1, 3, -1); }, "Turn index must be between 0 and 0"},
  };
  for (const auto& [name, call, message] : errors) {
    SCOPED_TRACE(name);
    try {
      call();
      ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
  for (const float cost :
       {std::numeric_limits<float>::quiet_NaN(), -5.0f, std::numeric_limits<float>::infinity()}) {
    EXPECT_THROW(t.net.TurnRestriction(0, 1, 3, cost), EInvalidParameter) << cost;
    EXPECT_THROW(t.net.TurnRestrictionComplex(0, 2, 3, 4, 0, 0, 0, cost), EInvalidParameter);
  }
  EXPECT_EQ(t.net.TurnCount(0), 1);  // only the entry removed above
}

TEST(NetworkTurns, SequenceRuleNeedsConnectedLinksAndEndsAtTheFirstZero) {
  struct TCase {
    const char* name;
    std::vector<std::uint16_t> attributes;
    std::vector<std::int32_t> links;  // link1..link6
    bool stored;
  };
  const TCase cases[] = {
      {"three links", {}, {2, 3, 4, 0, 0, 0}, true},
      {"trailing zeros", {}, {1, 3, 0, 0, 0, 0}, true},
      {"gap between 1 and 4", {}, {1, 4, 0, 0, 0, 0}, false},
      {"2 -> 3 forbidden by one-way", {0, kTF}, {2, 3, 4, 0, 0, 0}, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TTurnNetwork t(TLinks(c.attributes));
    const auto& l = c.links;
    EXPECT_EQ(t.net.TurnRestrictionComplex(0, l[0], l[1], l[2], l[3], l[4], l[5], -1), c.stored);
    std::vector<std::int32_t> sequence;
    for (const std::int32_t link : l) {
      if (link != 0) sequence.push_back(link);
    }
    EXPECT_EQ(Rules(t.net), (c.stored ? TRules{{sequence, -1}} : TRules{}));
  }
  TTurnNetwork t(TLinks());
  ExpectRaises<EInvalidParameter>([&] { t.net.TurnRestrictionComplex(0, 2, 3, 0, 4, 0, 0, -1); },
                                  "Turn restriction link 4 follows a link 0");
  ExpectRaises<Exception>([&] { t.net.TurnRestrictionComplex(0, 2, 3, 4, 5, 0, 0, -1); },
                          "Link 5 is a non-valid link");
  EXPECT_EQ(t.net.TurnCount(0), 0);
}

TEST(NetworkTurns, StandardForbidsAllButStraightOn) {
  TTurnNetwork cross(CrossLinks());
  const std::int32_t o = cross.Node(0, 0);
  cross.net.TurnStandard(0, o);
  const TRules eight = {{{1, 2}, -1}, {{1, 4}, -1}, {{2, 1}, -1}, {{2, 3}, -1},
                        {{3, 2}, -1}, {{3, 4}, -1}, {{4, 1}, -1}, {{4, 3}, -1}};
  EXPECT_EQ(Rules(cross.net), eight);

  // 2 may only be driven towards O: turns onto it are forbidden anyway.
  TTurnNetwork oneway(CrossLinks({0, kFT}));
  EXPECT_EQ(oneway.net.TurnStandard_raw(0, oneway.Node(0, 0)), 0);
  TRules six = eight;
  six.erase({1, 2});
  six.erase({3, 2});
  EXPECT_EQ(Rules(oneway.net), six);

  TTurnNetwork t(TLinks());
  EXPECT_EQ(t.net.TurnStandard_raw(0, t.Node(0, 0)), 1);
  ExpectRaises<EWrongDegree>([&] { t.net.TurnStandard(0, t.Node(0, 0)); },
                             "Degree for node should be >=4");
  TTurnNetwork star(ParseLinks("0 0, 0 10; 0 0, -10 0; 0 0, 0 -10; 0 0, 10 0; 0 0, 10 10"));
  ExpectRaises<EWrongDegree>([&] { star.net.TurnStandard(0, star.Node(0, 0)); },
                             "Degree for node should be even");
  EXPECT_TRUE(Rules(star.net).empty());
}

TEST(NetworkTurns, MandatoryTurnForbidsTheOthersAndClearsItsOwnRule) {
  TTurnNetwork t(TLinks());
  t.net.TurnRestriction(0, 1, 3, 5);
  t.net.TurnRestriction(0, 3, 1, 2);
  t.net.TurnMandatory(0, 1, 3);  // from the stem only right
  EXPECT_EQ(Rules(t.net), (TRules{{{1, 2}, -1}, {{3, 1}, 2}}));

  EXPECT_EQ(t.net.TurnMandatory_raw(0, 1, 4), 2);
  ExpectRaises<ENotConnected>([&] { t.net.TurnMandatory(0, 1, 4); },
                              "Link 1 and 4 are not connected");
  TTurnNetwork pair(ParseLinks("0 0, 100 0; 100 0, 50 50, 0 0; 100 0, 200 0"));
  EXPECT_EQ(pair.net.TurnMandatory_raw(0, 1, 2), 1);
  ExpectRaises<EParallelLinks>([&] { pair.net.TurnMandatory(0, 1, 2); },
                               "Link 1 and 2 are parallel");
  EXPECT_TRUE(Rules(pair.net).empty());
}

// Right-hand traffic: stem S -> left L (cL + cR) x TJunctionCrossing, S -> right R and R -> S
// cL x TJunction; left-hand traffic: S -> L cR x TJunction, S -> R (cR + cL) x
// TJunctionCrossing, L -> S cR x TJunction. Here S = 1 (class 6), L = 2 (class 3, cost 2),
// R = 3 (class 4, cost 3), TJunction 2, TJunctionCrossing 10.
TEST(NetworkTurns, AutoProcessTJunction) {
  struct TCase {
    const char* name;
    std::uint16_t right;  // attribute of link 3
    bool leftHand;
    TRules expected;
  };
  const TCase cases[] = {
      {"right-hand", 4, false, {{{1, 2}, 50}, {{1, 3}, 4}, {{3, 1}, 4}}},
      {"left-hand", 4, true, {{{1, 2}, 6}, {{1, 3}, 50}, {{2, 1}, 6}}},
      // R may only be driven towards O: nothing turns onto it.
      {"R towards O only", 4 | kTF, false, {{{1, 2}, 50}, {{3, 1}, 4}}},
      // R may only be driven away from O: its class cost counts 0 and nothing comes from it.
      {"R away from O only", 4 | kFT, false, {{{1, 2}, 20}, {{1, 3}, 4}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TTurnNetwork t(TLinks({6, 3, c.right, 6}));
    t.net.TurnAutoProcessParams(2, 10, 1, 1.5, 1.5, 1, 2, 4.5);
    t.net.TurnAutoProcess(0, c.leftHand, ClassCosts(), nullptr);
    EXPECT_EQ(Rules(t.net), c.expected);
  }
}

// Four-way junction, links sorted counter-clockwise A, B, C, D (reversed in left-hand traffic)
// with class costs a, b, c, d. Equal costs w: next link w x Fast, opposite w x Straight,
// previous w x Slow. Otherwise, A-C being the heavier road: A->D and D->A c x Normal, B->C and
// C->B a x Normal, B->D and D->B (a + c) x NormalCrossingStraight, B->A (a + c + d) and D->C
// (a + b + c) x NormalCrossingTurn. Factors: Normal 1, NormalCrossingTurn 3,
// NormalCrossingStraight 5, Fast 1, Straight 2, Slow 4.5.
TEST(NetworkTurns, AutoProcessFourWayJunction) {
  struct TCase {
    const char* name;
    std::vector<std::uint16_t> classes;
    bool leftHand;
    TRules expected;
  };
  const TCase cases[] = {
      {"equal, right-hand",
       {6, 6, 6, 6},
       false,
       {{{1, 2}, 1},
        {{2, 3}, 1},
        {{3, 4}, 1},
        {{4, 1}, 1},
        {{1, 3}, 2},
        {{2, 4}, 2},
        {{3, 1}, 2},
        {{4, 2}, 2},
        {{1, 4}, 4.5},
        {{2, 1}, 4.5},
        {{3, 2}, 4.5},
        {{4, 3}, 4.5}}},
      {"equal, left-hand",
       {6, 6, 6, 6},
       true,
       {{{4, 3}, 1},
        {{3, 2}, 1},
        {{2, 1}, 1},
        {{1, 4}, 1},
        {{4, 2}, 2},
        {{3, 1}, 2},
        {{2, 4}, 2},
        {{1, 3}, 2},
        {{4, 1}, 4.5},
        {{3, 4}, 4.5},
        {{2, 3}, 4.5},
        {{1, 2}, 4.5}}},
      // a = 2, b = 1, c = 3, d = 0.5.
      {"north-south heavier",
       {3, 6, 4, 7},
       false,
       {{{1, 4}, 3},
        {{2, 3}, 2},
        {{3, 2}, 2},
        {{4, 1}, 3},
        {{2, 4}, 25},
        {{4, 2}, 25},
        {{2, 1}, 16.5},
        {{4, 3}, 18}}},
      // b + d > a + c: A, B, C, D become 2, 3, 4, 1 with a = 2, b = 0.5, c = 3, d = 1.
      {"east-west heavier",
       {6, 3, 7, 4},
       false,
       {{{2, 1}, 3},
        {{3, 4}, 2},
        {{4, 3}, 2},
        {{1, 2}, 3},
        {{3, 1}, 25},
        {{1, 3}, 25},
        {{3, 2}, 18},
        {{1, 4}, 16.5}}},
      // a = 3, b = 2, c = 1, d = 0.5: the road A-C is not heavier than both others.
      {"no main road", {4, 3, 6, 7}, false, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TTurnNetwork t(CrossLinks(c.classes));
    t.net.TurnAutoProcessParams(1, 1.5, 1, 3, 5, 1, 2, 4.5);
    t.net.TurnAutoProcess(0, c.leftHand, ClassCosts(), nullptr);
    EXPECT_EQ(Rules(t.net), c.expected);
  }
}

TEST(NetworkTurns, AutoProcessKeepsProhibitionsSkipsNodesAndCallsEvents) {
  TTurnNetwork cross(CrossLinks({6, 6, 6, 6}));
  const std::int32_t o = cross.Node(0, 0);
  cross.net.TurnRestriction(0, 1, 2, -1);
  cross.net.TurnRestriction(0, 2, 3, 7);
  cross.net.TurnAutoProcess(0, false, ClassCosts(), nullptr);
  TRules rules = Rules(cross.net);
  EXPECT_EQ(rules.size(), 12U);
  EXPECT_EQ((rules[{1, 2}]), -1);  // stays forbidden
  EXPECT_EQ((rules[{2, 3}]), 1);   // a cost is replaced

  TTurnNetwork skipped(CrossLinks({6, 6, 6, 6}));
  TBitArray skip(skipped.net.NodeCount() + 1);
  skip.SetBit2(skipped.Node(0, 0), true);
  skipped.net.TurnAutoProcess(0, false, ClassCosts(), &skip);
  EXPECT_TRUE(Rules(skipped.net).empty());
  TBitArray wrong(skipped.net.NodeCount());
  ExpectRaises<EInvalidParameter>(
      [&] { skipped.net.TurnAutoProcess(0, false, ClassCosts(), &wrong); },
      "SkipNodes must hold 6 bits, not 5");
  ExpectRaises<EInvalidParameter>(
      [&] { skipped.net.TurnAutoProcessParams(1, 1, 1, 1, 1, -1, 1, 1); },
      "Turn factors must be finite and >= 0, not -1");
  EXPECT_EQ(skipped.net.cFast, 1.0);
  skipped.net.cSlow = std::numeric_limits<double>::quiet_NaN();
  EXPECT_THROW(skipped.net.TurnAutoProcess(0, false, ClassCosts(), nullptr), EInvalidParameter);
  skipped.net.cSlow = 4.5;
  TRoadClassTurnCost big;  // 3 x 1e38 x 4.5 is beyond the single range
  big.Put(6, 1e38f);
  EXPECT_THROW(skipped.net.TurnAutoProcess(0, false, big, nullptr), EInvalidParameter);
  EXPECT_TRUE(Rules(skipped.net).empty());

  std::vector<std::vector<std::int32_t>> calls;
  cross.net.TurnClear(0);
  cross.net.onTurn = [&](TNetwork& sender, std::int32_t node, const TIntegerArray& links) {
    EXPECT_EQ(&sender, &cross.net);
    std::vector<std::int32_t> call = {node};
    call.insert(call.end(), links.begin(), links.end());
    calls.push_back(call);
  };
  cross.net.TurnAutoProcess(0, false, ClassCosts(), nullptr);
  cross.net.TurnAutoProcess(0, true, ClassCosts(), nullptr);
  EXPECT_EQ(calls,
            (std::vector<std::vector<std::int32_t>>{{o, 0, 1, 2, 3, 4}, {o, 0, 4, 3, 2, 1}}));
  EXPECT_TRUE(Rules(cross.net).empty());

  TTurnNetwork t(TLinks({6, 3, 4, 6}));
  calls.clear();
  t.net.onTurnT = [&](TNetwork&, std::int32_t node, std::int32_t stem, std::int32_t right,
                      std::int32_t left) {
    calls.push_back({node, stem, right, left});
  };
  t.net.TurnAutoProcess(0, false, ClassCosts(), nullptr);
  EXPECT_EQ(calls, (std::vector<std::vector<std::int32_t>>{{t.Node(0, 0), 1, 3, 2}}));
  EXPECT_TRUE(Rules(t.net).empty());
}

// A network for the text files: the cross at O (links 1-4), a T-junction at P (300, 0) with
// stem 7, a parallel pair 8/9 from N (0, 100) to M (0, 200), a non-valid link 10 and a node Z
// of degree 5 at (1000, 1000). Text ids "L<k>", some with a space, comma or quote.
std::vector<TSupportLink> FileLinks() {
  return ParseLinks(
      "0 0, 0 100; -100 0, 0 0; 0 0, 0 -100; 100 0, 0 0;"
      "100 0, 300 0; 300 0, 500 0; 300 -100, 300 0;"
      "0 100, 0 200; 0 100, 50 150, 0 200; 50 50;"
      "1000 1000, 1000 1100; 1000 1000, 900 1000; 1000 1000, 1000 900; 1000 1000, 1100 1000;"
      "1000 1000, 1100 1100");
}

std::vector<std::string> FileIds() {
  return {"L1",   "a,2", "L3",  "L4",  "L5",  "L6",  "L7", "M 8",
          "q\"9", "L10", "L11", "L12", "L13", "L14", "L15"};
}

TEST(NetworkTurns, TextImportReportsEveryBadLineAndGoesOn) {
  TTurnNetwork t(FileLinks(), FileIds());
  const std::string file = t.dir.File("turns.txt");
  WriteFileBytes(file,
                 "// KV Net Turn Restriction File, Version 2.33+\r\n"
                 "1 1 2 -1\r\n"
                 "1 1\r\n"
                 "6 1 2 3 4 1 2 3 -1\r\n"
                 "1 0 2 -1\r\n"
                 "1 1 99 -1\r\n"
                 "1 1 10 -1\r\n"
                 "1 1 x -1\r\n"
                 "1 1 2 -5\r\n"
                 "1 1 2 NaN\r\n"
                 "1 1 6 -1\r\n"
                 "x 1 2\r\n"
                 "-3 1 2\r\n"
                 "9 whatever comes later\r\n"
                 "\r\n"
                 "0 L1 nosuch -1\r\n"
                 "5 \"a,2\" L1 \"M 8\" 2.5\r\n"
                 "2 abc 0\r\n"
                 "2 1e9 0\r\n"
                 "2 300 0\r\n"
                 "2 1000 1000\r\n"
                 "2 1,1\r\n"
                 "3 \"M 8\" \"q\"\"9\"\r\n"
                 "4 1 6\r\n"
                 "4 0 2\r\n"
                 "3 L1\r\n"
                 "4 7 5 9\r\n"
                 "4 7 5\r\n"
                 "1 3 4 0.0001\r\n"
                 "0 L1 L10 -1\r\n"
                 "// the end\r\n");
  EXPECT_EQ(t.net.TurnImportTxt(0, file), 22);
  EXPECT_EQ(ReadFileBytes(t.dir.File("turn_report.txt")),
            kReportHeader +
                "3,\"Not enough parameters\"\r\n"
                "4,\"Too many parameters\"\r\n"
                "5,\"Invalid links\"\r\n"
                "6,\"Invalid links\"\r\n"
                "7,\"Invalid links\"\r\n"
                "8,\"'x' is not a valid integer value\"\r\n"
                "9,\"Turn value must be -1, 0 or above 0: -5\"\r\n"
                "10,\"Turn value must be -1, 0 or above 0: NaN\"\r\n"
                "11,\"Invalid link sequence for turn\"\r\n"
                "12,\"'x' is not a valid integer value\"\r\n"
                "13,\"Invalid turn type -3\"\r\n"
                "16,\"External ID could not be converted to link ID\"\r\n"
                "18,\"'abc' is not a valid floating point value\"\r\n"
                "19,\"Coordinates (1000000000 , 0) are beyond search area\"\r\n"
                "20,\"Degree for node should be >=4\"\r\n"
                "21,\"Degree for node should be even\"\r\n"
                "23,\"Links are parallel\"\r\n"
                "24,\"Links are not connected\"\r\n"
                "25,\"Invalid links\"\r\n"
                "26,\"Not enough parameters\"\r\n"
                "27,\"Too many parameters\"\r\n"
                "30,\"Invalid links\"\r\n");
  // Line 22 forbids all but straight on at O; line 29 then gives 3 -> 4 a cost; line 28 leaves
  // only 7 -> 5 at P.
  EXPECT_EQ(Rules(t.net), (TRules{{{1, 2}, -1},
                                  {{1, 4}, -1},
                                  {{2, 1}, -1},
                                  {{2, 3}, -1},
                                  {{3, 2}, -1},
                                  {{3, 4}, 0.0001f},
                                  {{4, 1}, -1},
                                  {{4, 3}, -1},
                                  {{2, 1, 8}, 2.5},
                                  {{7, 6}, -1}}));

  // The same with a nearest-node function of the caller's.
  std::vector<TFloatPoint> asked;
  WriteFileBytes(file, "2 5 -5\r\n");
  EXPECT_EQ(t.net.TurnImportTxt(0, file,
                                [&](const TFloatPoint& p) {
                                  asked.push_back(p);
                                  return t.Node(300, 0);
                                }),
            1);
  EXPECT_EQ(asked, (std::vector<TFloatPoint>{{5, -5}}));
  EXPECT_EQ(ReadFileBytes(t.dir.File("turn_report.txt")),
            kReportHeader + "1,\"Degree for node should be >=4\"\r\n");
  ExpectRaises<EOutOfRange>(
      [&] { t.net.TurnImportTxt(0, file, [](const TFloatPoint&) { return 99; }); },
      "Nearest node must be between 0 and " + std::to_string(t.net.NodeCount()) + ": 99");
}

TEST(NetworkTurns, TextImportWithoutIdsCommentsOnlyAndMissingFiles) {
  TTurnNetwork t(FileLinks());
  const std::string file = t.dir.File("turns.txt");
  WriteFileBytes(file, "// only\r\n  // comments\r\n\r\n");
  EXPECT_EQ(t.net.TurnImportTxt(0, file), 0);
  EXPECT_EQ(ReadFileBytes(t.dir.File("turn_report.txt")), kReportHeader);

  WriteFileBytes(file, "0 L1 L2 -1\n3 L1 L2\n5 L2 L1 L8 -1\n4 2 1\n");
  EXPECT_EQ(t.net.TurnImportTxt(0, file), 3);
  EXPECT_EQ(ReadFileBytes(t.dir.File("turn_report.txt")), kReportHeader +
                                                              "1,\"External ID is not open\"\r\n"
                                                              "2,\"External ID is not open\"\r\n"
                                                              "3,\"External ID is not open\"\r\n");
  EXPECT_EQ(Rules(t.net), (TRules{{{2, 3}, -1}, {{2, 4}, -1}}));  // line 4: only 2 -> 1

  ExpectRaises<EFileMissing>([&] { t.net.TurnImportTxt(0, t.dir.File("none.txt")); },
                             "File is missing: " + t.dir.File("none.txt"));
  ExpectRaises<EOutOfRange>([&] { t.net.TurnImportTxt(1, file); },
                            "Turn index must be between 0 and 0");
}

// Value 0 removes the rule of a sequence, in file lines, binary records and calls alike; a later
// line or call may store it again. Values that are not -1, 0 or above 0 stay refused.
TEST(NetworkTurns, ZeroRemovesARuleInFilesAndCalls) {
  TTurnNetwork t(FileLinks(), FileIds());
  t.net.CreateArrayTurn(2);
  const std::string file = t.dir.File("turns.txt");
  WriteFileBytes(file,
                 "1 1 2 -1\r\n"
                 "6 2 1 8 2.5\r\n"
                 "1 3 4 7\r\n"
                 "1 5 6 -1\r\n"
                 "1 1 2 0\r\n"                 // removes 1 -> 2
                 "6 2 1 8 0.000\r\n"           // removes 2 -> 1 -> 8
                 "5 \"a,2\" L1 \"M 8\" 4\r\n"  // stores it again
                 "0 L3 L4 0\r\n"               // removes 3 -> 4, by ids
                 "1 6 7 0\r\n"                 // not held: nothing happens
                 "1 5 6 -0\r\n"                // removes 5 -> 6
                 "1 5 6 1e-50\r\n"             // a single cannot hold it: refused, not a removal
                 "1 1 2 -0.5\r\n"
                 "1 1 2 inf\r\n"
                 "1 1 6 0\r\n");  // not connected
  EXPECT_EQ(t.net.TurnImportTxt(0, file), 4);
  EXPECT_EQ(ReadFileBytes(t.dir.File("turn_report.txt")),
            kReportHeader +
                "11,\"Turn value must be -1, 0 or above 0: 1e-50\"\r\n"
                "12,\"Turn value must be -1, 0 or above 0: -0.5\"\r\n"
                "13,\"Turn value must be -1, 0 or above 0: inf\"\r\n"
                "14,\"Invalid link sequence for turn\"\r\n");
  EXPECT_EQ(Rules(t.net), (TRules{{{2, 1, 8}, 4}}));
  // Removed rules are not exported.
  t.net.TurnExportTxt(0, t.dir.File("numbers.txt"));
  EXPECT_EQ(ReadFileBytes(t.dir.File("numbers.txt")), kHeader + "6 2 1 8    4.000\r\n");

  // Binary records through the network: the same removal.
  WriteFileBytes(t.dir.File("turns.bin"), test::TurnRecord(0, {2, 1, 8}) +
                                              test::TurnRecord(0.5f, {5, 6}) +
                                              test::TurnRecord(-1, {7, 5, 4, 1, 9, 8}));
  t.net.TurnImportBin(0, t.dir.File("turns.bin"));
  EXPECT_EQ(Rules(t.net), (TRules{{{5, 6}, 0.5f}, {{7, 5, 4, 1, 9, 8}, -1}}));

  // Calls.
  EXPECT_TRUE(t.net.TurnRestrictionComplex(0, 7, 5, 4, 1, 9, 8, 0));
  EXPECT_TRUE(t.net.TurnRestriction(0, 7, 5, 2));
  EXPECT_TRUE(t.net.TurnRestriction(0, 5, 6, 0));
  EXPECT_EQ(Rules(t.net), (TRules{{{7, 5}, 2}}));
  t.net.TurnList(0).AddSimple(7, 5, 0);
  EXPECT_TRUE(Rules(t.net).empty());
  EXPECT_TRUE(t.net.TurnRestrictionComplex(0, 7, 5, 4, 1, 9, 8, 3));
  EXPECT_EQ(Rules(t.net), (TRules{{{7, 5, 4, 1, 9, 8}, 3}}));
}

// Rules with costs that three decimals cannot hold, on two, three and six links.
void AddFileRules(TNetwork& net, std::int32_t index) {
  net.TurnRestriction(index, 1, 2, -1);
  net.TurnRestriction(index, 3, 4, 0.0001f);
  net.TurnRestriction(index, 4, 5, 1234.5678f);
  net.TurnRestrictionComplex(index, 2, 1, 8, 0, 0, 0, 2.5f);
  net.TurnRestrictionComplex(index, 7, 5, 4, 1, 9, 8, 3e-7f);
  net.TurnRestriction(index, 6, 7, 9);
  net.TurnRestriction(index, 6, 7, 0);  // removed: not written
}

TEST(NetworkTurns, TextAndBinaryFilesRoundTrip) {
  for (const bool integerIds : {false, true}) {
    SCOPED_TRACE(integerIds ? "integer ids" : "text ids");
    TTurnNetwork t(FileLinks(), integerIds ? std::vector<std::string>{} : FileIds(), integerIds);
    t.net.CreateArrayTurn(4);
    AddFileRules(t.net, 0);
    const TRules rules = Rules(t.net);
    ASSERT_EQ(rules.size(), 5U);

    t.net.TurnExportTxt(0, t.dir.File("numbers.txt"));
    EXPECT_EQ(t.net.TurnImportTxt(1, t.dir.File("numbers.txt")), 0);
    EXPECT_EQ(Rules(t.net, 1), rules);

    t.net.TurnExportTxt2(0, t.dir.File("ids.txt"));
    const std::string ids = ReadFileBytes(t.dir.File("ids.txt"));
    EXPECT_EQ(ids.substr(0, kHeader.size()), kHeader);
    // By last link: 1 -> 2 first; text ids are quoted.
    const std::string first =
        ids.substr(kHeader.size(), ids.find("\r\n", kHeader.size()) - kHeader.size());
    EXPECT_EQ(first, integerIds ? "0 1001 1002 -1" : "0 \"L1\" \"a,2\" -1");
    EXPECT_EQ(t.net.TurnImportTxt(2, t.dir.File("ids.txt")), 0);
    EXPECT_EQ(Rules(t.net, 2), rules);

    t.net.TurnExportBin(0, t.dir.File("turns.bin"));
    t.net.TurnImportBin(3, t.dir.File("turns.bin"));
    EXPECT_EQ(Rules(t.net, 3), rules);
  }

  // An id that the file's code page cannot hold would not find its link again: refused, and no
  // file is left.
  std::vector<std::string> greek = FileIds();
  greek[1] = "\xce\xa9";
  TTurnNetwork g(FileLinks(), greek);
  g.net.TurnRestriction(0, 1, 2, -1);
  const std::string file = g.dir.File("ids.txt");
  ExpectRaises<Exception>([&] { g.net.TurnExportTxt2(0, file); },
                          "External ids of " + file + " cannot be written in code page 1252");
  EXPECT_FALSE(std::filesystem::exists(file));

  TTurnNetwork t(FileLinks());
  ExpectRaises<Exception>([&] { t.net.TurnExportTxt2(0, t.dir.File("ids.txt")); },
                          "External ID is not open");
  t.net.TurnExportTxt(0, t.dir.File("empty.txt"));
  EXPECT_EQ(ReadFileBytes(t.dir.File("empty.txt")), kHeader);
  // A binary record on the non-valid link 10 is refused, and nothing of the file is added.
  TTurnRestrictions other(t.net.LinkCount());
  other.AddSimple(1, 2, -1);
  other.AddSimple(1, 10, -1);
  other.ExportBin(t.dir.File("bad.bin"));
  ExpectRaises<Exception>([&] { t.net.TurnImportBin(0, t.dir.File("bad.bin")); },
                          "Turn restriction file " + t.dir.File("bad.bin") +
                              ": link 10 of record 2 is a non-valid link");
  EXPECT_EQ(t.net.TurnCount(0), 0);
}

// Each restriction is drawn from the middle of its first link to the middle of its last, 10 m
// (at most a quarter of a link) short of each junction it passes.
TEST(NetworkTurns, GISExportDrawsEachRestriction) {
  TTurnNetwork t(FileLinks());
  t.net.TurnRestriction(0, 2, 1, -1);
  t.net.TurnRestrictionComplex(0, 2, 1, 8, 0, 0, 0, 2.5f);
  t.net.TurnRestriction(0, 5, 6, 0.0001f);  // 200 m links at P (300, 0)
  t.net.TurnRestriction(0, 4, 3, 3);        // E -> O is digitised towards O; 3 leaves O
  struct TExpected {
    std::string links;
    double cost;
    std::vector<TFloatPoint> line;
  };
  // Ordered by last link.
  const std::vector<TExpected> expected = {
      {"2,1", -1, {{-50, 0}, {-10, 0}, {0, 10}, {0, 50}}},
      {"4,3", 3, {{50, 0}, {10, 0}, {0, -10}, {0, -50}}},
      {"5,6", 0.0001, {{200, 0}, {290, 0}, {310, 0}, {400, 0}}},
      {"2,1,8", 2.5, {{-50, 0}, {-10, 0}, {0, 0}, {0, 100}, {0, 110}, {0, 150}}},
  };

  t.net.TurnExportGIS(0, "", gfArray);
  const TGISArray& rows = t.net.GISarray();
  ASSERT_EQ(rows.RecCount, 4);

  KVNET_REQUIRE_OGRINFO();
  for (const auto& [format, extension] :
       {std::pair{gfSHP, ".shp"}, std::pair{gfMIF, ".mif"}, std::pair{gfCSV, ".csv"}}) {
    SCOPED_TRACE(extension);
    const std::string base = t.dir.File("turns");
    t.net.TurnExportGIS(0, base, format);
    const test::TOgrLayer layer = test::OgrLayer(base + extension);
    ASSERT_TRUE(layer.opened) << layer.messages;
    ASSERT_EQ(layer.features.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      SCOPED_TRACE(expected[i].links);
      const auto& values = layer.features[i].values;
      EXPECT_EQ(
          std::stoi(values.at("Length")),
          static_cast<int>(std::count(expected[i].links.begin(), expected[i].links.end(), ',')) +
              1);
      EXPECT_NEAR(std::stod(values.at("TurnCost")), expected[i].cost, 1e-7);
      EXPECT_EQ(values.at("Links"), expected[i].links);
      if (format == gfCSV) continue;  // no geometry
      // Link lengths are singles: the cut points lie within a micrometre of the round ones.
      const std::vector<TFloatPoint> line = test::LinePoints(layer.features[i].geometry);
      ASSERT_EQ(line.size(), expected[i].line.size()) << layer.features[i].geometry;
      for (std::size_t k = 0; k < line.size(); ++k) {
        EXPECT_NEAR(line[k].x, expected[i].line[k].x, 1e-6) << layer.features[i].geometry;
        EXPECT_NEAR(line[k].y, expected[i].line[k].y, 1e-6) << layer.features[i].geometry;
      }
    }
  }
}

// The Baltimore layer with its text ids and the turn file that comes with it (forbidden pairs,
// type 0, and mandatory turns, type 3, by ext_id), checked against a reading of the file here.
TEST(NetworkTurns, BaltimoreTurnFileImports) {
  KVNET_REQUIRE_DATA_SET(data, "baltimore");
  const test::TTempDir dir;
  TImport import;
  import.SetDirectory(dir.Path().string());
  import.Add(data + "/link.shp");
  import.Execute();
  TImportAttributes attributes;
  attributes.SetDirectory(dir.Path().string());
  attributes.Add(data + "/link.dbf");
  attributes.ExecuteAttribute(0, "attribute4", fkDBF);
  attributes.ExecuteExternalIDstring(0, "ext_id", fkDBF);
  TNetwork net;
  net.SetDirectory(dir.Path().string());
  net.Open(true, true, false, 1);

  std::ifstream in(data + "/turn.txt");
  std::string line;
  TRules forbidden;
  std::vector<std::pair<std::int32_t, std::int32_t>> mandatory;
  std::int32_t sameLink = 0;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string type;
    std::string id1;
    std::string id2;
    if (!(fields >> type) || type.starts_with("//")) continue;
    ASSERT_TRUE(fields >> id1 >> id2) << line;
    const std::int32_t link1 = net.ExternalID2Link(id1);
    const std::int32_t link2 = net.ExternalID2Link(id2);
    ASSERT_TRUE(link1 > 0 && link2 > 0) << line;
    if (type == "0") {
      std::string value;
      ASSERT_TRUE(fields >> value) << line;
      ASSERT_EQ(value, "-1") << line;
      if (link1 == link2) {
        ++sameLink;  // a U-turn: the sets hold no rule from a link onto itself
      } else {
        forbidden[{link1, link2}] = -1;
      }
    } else {
      ASSERT_EQ(type, "3") << line;
      mandatory.emplace_back(link1, link2);
    }
  }
  ASSERT_FALSE(forbidden.empty());

  EXPECT_EQ(net.TurnImportTxt(0, data + "/turn.txt"), 0);
  EXPECT_EQ(ReadFileBytes(dir.File("turn_report.txt")), kReportHeader);
  TRules rules = Rules(net);
  for (const auto& [link1, link2] : mandatory)
    EXPECT_EQ(rules.count({link1, link2}), 0U) << link1 << " " << link2;
  for (const auto& [links, value] : forbidden)
    EXPECT_EQ(rules[links], value) << links[0] << " " << links[1];
  if (mandatory.empty()) {
    EXPECT_EQ(net.TurnCount(0), static_cast<std::int32_t>(forbidden.size()));
  }
  RecordProperty("same-link lines", sameLink);
}

}  // namespace
}  // namespace kvnet
