// The turn-restriction text import. Each input is a turn text file, imported into set 0 of the
// shared small network. What it left stored (a line with value 0 removes the rule of its
// sequence, which is then not exported) must come back unchanged through the text exports: the
// file with link numbers and the file with ids, each imported into a fresh set, give the same
// rules without a report line. The binary, swap and GIS exports run on the result too.
#include <cstdlib>

#include "foundation/kvnet_exceptions.h"
#include "kvnet_fuzz_turn_common.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kvnet;
  TNetwork& net = fuzz::TurnNetwork();
  fuzz::ClearTurnSets(net);
  const std::string input =
      fuzz::WriteFile("turn.txt", std::string_view(reinterpret_cast<const char*>(data), size));
  try {
    net.TurnImportTxt(0, input);
  } catch (const Exception&) {
    return 0;
  }
  const auto rules = fuzz::TurnRules(net, 0);
  const std::string numbers = (fuzz::Folder() / "numbers.txt").string();
  const std::string ids = (fuzz::Folder() / "ids.txt").string();
  net.TurnExportTxt(0, numbers);
  net.TurnExportTxt2(0, ids);
  if (net.TurnImportTxt(1, numbers) != 0 || fuzz::TurnRules(net, 1) != rules) std::abort();
  if (net.TurnImportTxt(2, ids) != 0 || fuzz::TurnRules(net, 2) != rules) std::abort();
  net.TurnExportBin(0, (fuzz::Folder() / "turn.bin").string());
  net.TurnImportBin(3, (fuzz::Folder() / "turn.bin").string());
  if (fuzz::TurnRules(net, 3) != rules) std::abort();
  net.TurnSwap(3);
  net.TurnExportGIS(0, "", gfArray);
  return 0;
}
