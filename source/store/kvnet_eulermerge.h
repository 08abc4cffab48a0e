// The last step of TNetwork::Euler: closed walks that share a node are merged into one.
#pragma once

#include <cstdint>
#include <vector>

namespace kvnet {

// A closed walk: its signed link entries and the node each entry reaches (the same length).
struct TEulerCycle {
  std::vector<std::int32_t> links;
  std::vector<std::int32_t> nodes;
};

// While two walks share a node, the first such pair (i before I, in list order) is merged: j is
// the first position of walk i whose node lies on I, and k the first position of that node on I;
// the entries k + 1 .. end of I, followed by 0 .. k, go into walk i after position j, and I is
// deleted. Nodes lie in 1..nodeCount.
//
// Done plainly, each merge scans the walks after i and walk i itself again, which is quadratic
// in the number of walks. Here every node lists the walks it lies on, so the walks to merge into
// i come from a queue ordered by index, and each merge reads the walk merged in a bounded number
// of times; the positions in walk i are kept as order labels of a linked list, so that "first
// position" is a comparison of labels. Walk i is labelled afresh only when merges at one place
// have used up the room between two labels (some dozens of merges nested there). The result is
// the same. At most 2^31 - 1 entries in all.
void MergeEulerCycles(std::vector<TEulerCycle>& cycles, std::int32_t nodeCount);

}  // namespace kvnet
