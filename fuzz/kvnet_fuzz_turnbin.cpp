// The binary turn file reader. Each input is a binary turn file, imported into set 0 of the
// shared small network. The rules a file it accepts leaves in the set (a record with value 0
// removes its sequence, which is then not exported) must come back unchanged through the binary
// and text exports, and the swap and GIS exports must run on any sequence the file gave (its
// links need not be connected).
#include <cstdlib>

#include "foundation/kvnet_exceptions.h"
#include "kvnet_fuzz_turn_common.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kvnet;
  TNetwork& net = fuzz::TurnNetwork();
  fuzz::ClearTurnSets(net);
  const std::string input =
      fuzz::WriteFile("turn.bin", std::string_view(reinterpret_cast<const char*>(data), size));
  try {
    net.TurnImportBin(0, input);
  } catch (const Exception&) {
    return 0;
  }
  const auto rules = fuzz::TurnRules(net, 0);
  const std::string copy = (fuzz::Folder() / "copy.bin").string();
  net.TurnExportBin(0, copy);
  net.TurnImportBin(1, copy);
  if (fuzz::TurnRules(net, 1) != rules) std::abort();
  // The text files keep every cost exactly; the sequence rule may refuse unconnected links.
  const std::string numbers = (fuzz::Folder() / "numbers.txt").string();
  net.TurnExportTxt(0, numbers);
  net.TurnImportTxt(2, numbers);
  for (const auto& [links, value] : fuzz::TurnRules(net, 2)) {
    const auto found = rules.find(links);
    if (found == rules.end() || found->second != value) std::abort();
  }
  net.TurnSwap(1);
  net.TurnExportGIS(0, "", gfArray);
  net.TurnExportTxt2(0, (fuzz::Folder() / "ids.txt").string());
  return 0;
}
