// Shared by the turn-restriction fuzz programs: a small network opened once per process (a
// four-way junction, a T-junction, a parallel pair, a non-valid link and a node of degree 5,
// with text ids), and the rules of a set as the lookups give them. Two sets that should hold the
// same rules and do not are a finding: the program traps.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "import/kvnet_importattributes.h"
#include "kvnet_fuzz_support.h"
#include "store/kvnet_network.h"
#include "store/kvnet_turn.h"
#include "support/kvnet_network_writer.h"

namespace kvnet::fuzz {

// Ids of the links; the first four are those of the Baltimore turn file, so that its lines name
// links of this network.
inline const std::vector<std::string>& TurnNetworkIds() {
  static const std::vector<std::string> ids = {
      "98040438_11", "6003340_1", "290724804_1", "6016920_1", "L5",  "L6",  "L7", "M 8",
      "q\"9",        "L10",       "L11",         "L12",       "L13", "L14", "L15"};
  return ids;
}

inline TNetwork& TurnNetwork() {
  static TNetwork net;
  static const bool opened = [] {
    const auto path = TemplateFolder().string();
    const auto links = test::ParseLinks(
        "0 0, 0 100; -100 0, 0 0; 0 0, 0 -100; 100 0, 0 0;"
        "100 0, 300 0; 300 0, 500 0; 300 -100, 300 0;"
        "0 100, 0 200; 0 100, 50 150, 0 200; 50 50;"
        "1000 1000, 1000 1100; 1000 1000, 900 1000; 1000 1000, 1000 900; 1000 1000, 1100 1000;"
        "1000 1000, 1100 1100");
    test::WriteNetwork(path, links);
    TImportAttributes attributes;
    attributes.SetDirectory(path);
    attributes.OnReadExternalIDString = [](TImportAttributes&, std::int32_t link, std::string& id,
                                           bool& last) {
      id = TurnNetworkIds()[static_cast<std::size_t>(link) - 1];
      last = link == static_cast<std::int32_t>(TurnNetworkIds().size());
    };
    attributes.ExecuteExternalIDStringEvent(12);
    net.SetDirectory(path);
    net.Open(true, true, false, 3);
    net.CreateArrayTurn(4);
    return true;
  }();
  (void)opened;
  return net;
}

inline std::map<std::vector<std::int32_t>, float> TurnRules(const TNetwork& net,
                                                            std::int32_t index) {
  std::map<std::vector<std::int32_t>, float> rules;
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

inline void ClearTurnSets(TNetwork& net) {
  for (std::int32_t i = 0; i < net.TurnListCount(); ++i)
    net.TurnClear(i);
}

}  // namespace kvnet::fuzz
