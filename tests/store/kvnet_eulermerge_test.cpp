// The merge of closed walks against the rule read plainly: many random sets of walks over few
// nodes, so that walks share nodes in every pattern (repeated nodes, chains of merges, walks that
// share only through a walk merged before them).
#include "store/kvnet_eulermerge.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "foundation/kvnet_exceptions.h"

namespace kvnet {
namespace {

// Repeat until no change: the first pair (i before I) that shares a node, j the first position
// of i whose node lies on I, k the first position of that node on I; walk i takes I's entries
// k + 1 .. end and 0 .. k after position j, and I goes.
void ReferenceMerge(std::vector<TEulerCycle>& cycles) {
  for (bool changed = true; changed;) {
    changed = false;
    for (std::size_t i = 0; i < cycles.size() && !changed; ++i) {
      for (std::size_t other = i + 1; other < cycles.size() && !changed; ++other) {
        const TEulerCycle& add = cycles[other];
        for (std::size_t j = 0; j < cycles[i].nodes.size() && !changed; ++j) {
          for (std::size_t k = 0; k < add.nodes.size(); ++k) {
            if (add.nodes[k] != cycles[i].nodes[j]) continue;
            const auto rotated = [&](const std::vector<std::int32_t>& v) {
              std::vector<std::int32_t> r(v.begin() + static_cast<long>(k) + 1, v.end());
              r.insert(r.end(), v.begin(), v.begin() + static_cast<long>(k) + 1);
              return r;
            };
            const auto links = rotated(add.links);
            const auto nodes = rotated(add.nodes);
            const auto at = static_cast<long>(j) + 1;
            cycles[i].links.insert(cycles[i].links.begin() + at, links.begin(), links.end());
            cycles[i].nodes.insert(cycles[i].nodes.begin() + at, nodes.begin(), nodes.end());
            cycles.erase(cycles.begin() + static_cast<long>(other));
            changed = true;
            break;
          }
        }
      }
    }
  }
}

TEST(EulerMerge, MergesInTheOrderOfThePlainRule) {
  std::mt19937 rng(20261213);
  struct TShape {
    std::int32_t nodes;
    std::int32_t cycles;
    std::int32_t longest;
  };
  // Few nodes: long chains of merges; many nodes: some walks stay apart.
  const TShape shapes[] = {{2, 6, 3}, {5, 12, 6}, {12, 25, 5}, {40, 30, 8}, {200, 60, 4}};
  std::int32_t entry = 0;
  for (const TShape& shape : shapes) {
    for (int round = 0; round < 150; ++round) {
      std::vector<TEulerCycle> cycles(1 + rng() % static_cast<unsigned>(shape.cycles));
      for (TEulerCycle& c : cycles) {
        const auto length = 1 + rng() % static_cast<unsigned>(shape.longest);
        for (unsigned p = 0; p < length; ++p) {
          c.links.push_back(++entry);  // unique, so that any misplaced entry shows
          c.nodes.push_back(1 + static_cast<std::int32_t>(rng() % shape.nodes));
        }
      }
      std::vector<TEulerCycle> expected = cycles;
      ReferenceMerge(expected);
      MergeEulerCycles(cycles, shape.nodes);
      ASSERT_EQ(cycles.size(), expected.size()) << shape.nodes << " nodes, round " << round;
      for (std::size_t c = 0; c < cycles.size(); ++c) {
        ASSERT_EQ(cycles[c].links, expected[c].links) << shape.nodes << " nodes, round " << round;
        ASSERT_EQ(cycles[c].nodes, expected[c].nodes) << shape.nodes << " nodes, round " << round;
      }
    }
  }
}

// Many insertions at one place use up the room between two order labels; the walk is then
// labelled afresh, and later merges still find the first shared position among the entries
// inserted there.
TEST(EulerMerge, ManyMergesAtOnePlaceKeepTheOrder) {
  std::vector<TEulerCycle> cycles;
  cycles.push_back({{1, 2}, {1, 2}});
  std::int32_t entry = 2;
  const auto own = [](std::int32_t c) { return 3 + c; };  // a node of walk c alone
  for (std::int32_t c = 0; c < 200; ++c) {
    // Through node 1: each goes in right after the first entry, before the one before it.
    cycles.push_back({{entry + 1, entry + 2}, {own(c), 1}});
    entry += 2;
  }
  // Through two of those nodes: the one inserted later lies earlier in the merged walk.
  cycles.push_back({{entry + 1, entry + 2, entry + 3}, {own(60), own(150), 2}});
  cycles.push_back({{entry + 4, entry + 5}, {own(100), own(190)}});
  std::vector<TEulerCycle> expected = cycles;
  ReferenceMerge(expected);
  MergeEulerCycles(cycles, own(200));
  ASSERT_EQ(cycles.size(), 1u);
  EXPECT_EQ(cycles[0].links, expected[0].links);
  EXPECT_EQ(cycles[0].nodes, expected[0].nodes);
}

TEST(EulerMerge, RefusesWalksThatDoNotFitTheNetwork) {
  std::vector<TEulerCycle> uneven{{{1, 2}, {1}}, {{3}, {1}}};
  EXPECT_THROW(MergeEulerCycles(uneven, 5), Exception);
  std::vector<TEulerCycle> outside{{{1}, {6}}, {{2}, {1}}};
  EXPECT_THROW(MergeEulerCycles(outside, 5), Exception);
}

}  // namespace
}  // namespace kvnet
