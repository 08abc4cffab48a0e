// Point clouds of service areas: each point with the cost and the facility that reaches it most
// cheaply, and the facilities' own coordinates. The polygon builders (Voronoi areas, alpha
// shapes) read them; Export2Txt and ImportFromText exchange them as text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/kvnet_baselist.h"
#include "foundation/kvnet_types.h"

namespace kvnet {

// The facility (or site) of a node or point that no facility reaches.
inline constexpr std::uint16_t kNoFacility = 65535;

// One value per facility, kNoFacility for none.
using TWordArray = std::vector<std::uint16_t>;

// What a TCoordCostSite holds besides its cost and site.
enum TCoordCostSiteInfo : std::uint16_t { ciNode = 0, ciLocation = 1, ciPoint = 2 };

struct TCoordCostSite {
  float Cost = 0;
  std::int32_t Site = 0;  // position of the facility in the caller's lists
  std::uint16_t infotype = ciPoint;
  std::int32_t Node = 0;
  TLocation Location;
  TFloatPoint P;
};

// Ordered by the point's y, then x.
class TCoordCostSiteList : public TBaseListSort<TCoordCostSite> {
 public:
  bool IsEqual(const TCoordCostSite& a, const TCoordCostSite& b) const override {
    return a.P.y == b.P.y && a.P.x == b.P.x;
  }
  bool IsLess(const TCoordCostSite& a, const TCoordCostSite& b) const override {
    return a.P.y < b.P.y || (a.P.y == b.P.y && a.P.x < b.P.x);
  }
  bool IsGreater(const TCoordCostSite& a, const TCoordCostSite& b) const override {
    return IsLess(b, a);
  }
  // Smallest and largest x of the points (0 for an empty list).
  double xmin() const;
  double xmax() const;
};

class TPolyGeneration {
 public:
  TCoordCostSiteList CoordCostSiteList;
  std::vector<TFloatPoint> StartPoints;

  // Text exchange: the number of start points, one "x y" line each, the number of sites, one
  // "Cost Site x y" line each. Integers in decimal; reals in 23 characters of scientific
  // notation (" 1.50000000000000E+0000"), CR LF line ends.
  void Export2Txt(const std::string& filename) const;
  // Reads that text back (sites with Cost, Site and P). Raises Exception with the line number on
  // a malformed or truncated file; the object is changed only when the whole file is read.
  void ImportFromText(const std::string& filename);
  // The same on text in memory (the file readers' common part).
  void ImportFromString(const std::string& text);
};

// A real in the exchange format: sign or blank, d.dddddddddddddd, E, sign, four digits.
std::string FormatPolyReal(double value);

}  // namespace kvnet
