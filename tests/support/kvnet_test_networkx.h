// Shortest-path costs from networkx, run by the system's Python: the oracle that shares no code
// with the library. Tests hand over a directed graph as arcs and ask for the costs between pairs
// of its vertices.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace kvnet::test {

struct TArc {
  std::int64_t from;
  std::int64_t to;
  double weight;
};

// The Python that has networkx (Debian's python3-networkx): the system's, not one on PATH.
inline constexpr const char* kSystemPython = "/usr/bin/python3";

// Dijkstra costs of networkx for each (source, target) pair: the cost, or infinity when the
// target cannot be reached. nullopt when the system's Python or its networkx is missing; why is
// then in *reason (for the test's skip message). Throws when the oracle runs and fails.
std::optional<std::vector<double>> NetworkxCosts(
    std::span<const TArc> arcs, std::span<const std::pair<std::int64_t, std::int64_t>> pairs,
    std::string* reason = nullptr);

}  // namespace kvnet::test
