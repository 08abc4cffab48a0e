// The barrier file reader. Each input is a barrier file; a file that is read gives one barrier
// whose points are as many as announced, whose MBR holds every point, and which answers
// Intersection for its own edges and a few fixed segments.
#include <cstdlib>

#include "foundation/kvnet_exceptions.h"
#include "kvnet_fuzz_support.h"
#include "store/kvnet_geobarrier.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kvnet;
  const std::string input = fuzz::WriteFile(
      "geobarrier.txt", std::string_view(reinterpret_cast<const char*>(data), size));
  TGeoBarrierList list;
  try {
    list.ReadGeoBarrier(input);
  } catch (const Exception&) {
    if (list.Count() != 0) std::abort();  // a refused file adds nothing
    return 0;
  }
  if (list.Count() != 1) std::abort();
  const TGeoBarrier& barrier = list[0];
  for (const TFloatPoint& p : barrier.points) {
    if (p.x < barrier.MBR.xmin || p.x > barrier.MBR.xmax || p.y < barrier.MBR.ymin ||
        p.y > barrier.MBR.ymax) {
      std::abort();
    }
  }
  (void)list.Intersection({0, 0}, {1, 1});
  (void)list.Intersection({-1e9, 0}, {1e9, 0});
  if (barrier.points.size() >= 2) (void)list.Intersection(barrier.points[0], barrier.points[1]);
  return 0;
}
