/*
 * Gets shortest-path costs from networkx to serve as an oracle that shares no code with the
 * library. It first checks that the system's Python imports networkx. It then writes the arcs, the
 * pairs and the script into a TTempDir, runs the script and reads back one cost per pair, in pair
 * order. The folder is removed when the function returns or throws.
 */
#include "support/kvnet_test_networkx.h"

#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>
#include <stdexcept>

#include "support/kvnet_test_support.h"

namespace kvnet::test {

namespace {

// Reads "arcs" (from to weight per line) and "pairs" (source target), writes one cost per pair
// ("inf" when unreachable), with 17 significant digits. Parallel arcs keep the cheapest.
constexpr const char* kScript = R"(import sys
import networkx as nx
folder = sys.argv[1]
g = nx.DiGraph()
with open(folder + '/arcs') as f:
    for line in f:
        a, b, w = line.split()
        w = float(w)
        if not g.has_edge(a, b) or g[a][b]['weight'] > w:
            g.add_edge(a, b, weight=w)
pairs = [line.split() for line in open(folder + '/pairs')]
cache = {}
with open(folder + '/costs', 'w') as out:
    for s, t in pairs:
        if s not in cache:
            cache[s] = nx.single_source_dijkstra_path_length(g, s) if s in g else {}
        c = cache[s].get(t)
        out.write('inf\n' if c is None else '%.17g\n' % c)
)";

}  // namespace

std::optional<std::vector<double>> NetworkxCosts(
    std::span<const TArc> arcs, std::span<const std::pair<std::int64_t, std::int64_t>> pairs,
    std::string* reason) {
  // Turns a missing tool into nullopt plus a reason, so the caller can skip the test instead of
  // catching an exception.
  const auto skip = [&](const std::string& why) -> std::optional<std::vector<double>> {
    if (reason != nullptr) *reason = why;
    return std::nullopt;
  };
  if (std::system((std::string(kSystemPython) + " -c 'import networkx' 2>/dev/null").c_str()) !=
      0) {
    return skip(std::string(kSystemPython) + " with networkx (python3-networkx) not found");
  }
  const TTempDir dir;
  {
    std::ofstream script(dir.File("oracle.py"));
    script << kScript;
    std::ofstream out(dir.File("arcs"));
    // Seventeen significant digits let each double weight reach Python unchanged.
    out.precision(17);
    for (const TArc& arc : arcs)
      out << arc.from << ' ' << arc.to << ' ' << arc.weight << '\n';
    std::ofstream list(dir.File("pairs"));
    for (const auto& [s, t] : pairs)
      list << s << ' ' << t << '\n';
    // The streams are checked after all the writes, so any failed write raises a single error.
    if (!out || !list || !script) throw std::runtime_error("networkx oracle: cannot write input");
  }
  const std::string command =
      std::string(kSystemPython) + " " + dir.File("oracle.py") + " " + dir.Path().string();
  if (std::system(command.c_str()) != 0) {
    throw std::runtime_error("networkx oracle failed: " + command);
  }
  std::ifstream in(dir.File("costs"));
  std::vector<double> costs;
  std::string word;
  // "inf" stands for an unreachable target, and for any target of a source that has no arcs.
  while (in >> word) {
    costs.push_back(word == "inf" ? std::numeric_limits<double>::infinity() : std::stod(word));
  }
  // Throwing on a count mismatch keeps each returned cost aligned with its pair.
  if (costs.size() != pairs.size()) {
    throw std::runtime_error("networkx oracle: " + std::to_string(costs.size()) + " costs for " +
                             std::to_string(pairs.size()) + " pairs");
  }
  return costs;
}

}  // namespace kvnet::test
