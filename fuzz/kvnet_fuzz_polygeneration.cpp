// The reader of the point-cloud exchange text. A text that is read must come back unchanged
// through another export and import; a refused text leaves the object as it was.
#include <cstdlib>

#include "foundation/kvnet_exceptions.h"
#include "kvnet_fuzz_support.h"
#include "store/kvnet_polygeneration.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kvnet;
  const std::string input(reinterpret_cast<const char*>(data), size);
  TPolyGeneration pg;
  pg.StartPoints = {{1, 2}};
  try {
    pg.ImportFromString(input);
  } catch (const Exception&) {
    if (pg.StartPoints.size() != 1 || pg.CoordCostSiteList.Count() != 0) std::abort();
    return 0;
  }
  const std::string file = fuzz::WriteFile("polygeneration.txt", "");
  pg.Export2Txt(file);
  TPolyGeneration back;
  back.ImportFromText(file);
  if (back.StartPoints.size() != pg.StartPoints.size() ||
      back.CoordCostSiteList.Count() != pg.CoordCostSiteList.Count()) {
    std::abort();
  }
  for (std::int32_t i = 0; i < pg.CoordCostSiteList.Count(); ++i) {
    if (back.CoordCostSiteList[i].Site != pg.CoordCostSiteList[i].Site) std::abort();
  }
  back.Export2Txt(file + "2");
  TPolyGeneration again;
  again.ImportFromText(file + "2");
  if (again.StartPoints != back.StartPoints) std::abort();
  return 0;
}
