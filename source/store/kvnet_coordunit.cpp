/*
 * Maps coordinate units to their configuration names, kilometre factors and MapInfo names, and
 * measures distances in a unit. Planar units use the Euclidean distance; angular units use the
 * haversine central angle. Names and factors come from one table indexed by the enumeration, and a
 * compile-time check ties the table to the enumeration. The two-cosine UnitDistance does the work;
 * the other overload computes both cosines with LatitudeCosine and calls it.
 */
#include "store/kvnet_coordunit.h"

#include <cmath>
#include <numbers>

#include "foundation/kvnet_exceptions.h"

namespace kvnet {

namespace {

// One row per unit: its configuration name and its kilometres per unit, which is kEarthRadiusKm
// for the angular units, so that an angle in radians times it gives kilometres.
struct TUnitRow {
  const char* name;
  double distFactor;
};

// Indexed by TCoordinateUnit.
constexpr TUnitRow kUnits[] = {
    {"", 0},
    {"Radians", kEarthRadiusKm},
    {"Degrees", kEarthRadiusKm},
    {"Grad", kEarthRadiusKm},
    {"Mm", 1e-06},
    {"Cm", 1e-05},
    {"Dm", 0.0001},
    {"Meter", 0.001},
    {"Km", 1.0},
    {"Points", 3.527777777777778e-07},
    {"Inch", 2.54e-05},
    {"Link", 0.0002011684026},
    {"Feet", 0.0003048},
    {"Survey Feet", 0.00030480061},
    {"Yard", 0.0009144},
    {"Chain", 0.02011684026},
    {"Rod", 0.005029210065},
    {"Miles", 1.609344},
    {"Nautical Miles", 1.853184},
};
constexpr int kUnitCount = static_cast<int>(std::size(kUnits));
// Adding a unit to the enumeration without a row here stops the build.
static_assert(kUnitCount == cuNmi + 1);

// Only ASCII letters are folded, so "METER" matches "Meter"; every other byte must be equal, and
// strings of different length never match.
bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::string CoordinateUnitName(TCoordinateUnit unit) {
  // Row 0 has the empty name, so cuUnknown and values beyond the table both give an empty string.
  return unit < kUnitCount ? kUnits[unit].name : "";
}

TCoordinateUnit CoordinateUnitFromName(std::string_view name) {
  // Starts at 1 to skip the row of cuUnknown; a name that matches no row also ends in cuUnknown.
  for (int u = 1; u < kUnitCount; ++u) {
    if (EqualsIgnoreCase(name, kUnits[u].name)) return static_cast<TCoordinateUnit>(u);
  }
  return cuUnknown;
}

double DistFactor(TCoordinateUnit unit) {
  // Values beyond the table are rejected along with cuUnknown, because indexing kUnits with them
  // would read past its end.
  if (unit == cuUnknown || unit >= kUnitCount) {
    throw Exception("Undefined coordinate in DistFactor");
  }
  return kUnits[unit].distFactor;
}

bool IsAngularUnit(TCoordinateUnit unit) {
  return unit == cuRad || unit == cuDeg || unit == cuGrad;
}

double RadiansPerUnit(TCoordinateUnit unit) {
  switch (unit) {
    case cuDeg:
      return std::numbers::pi / 180.0;
    case cuGrad:
      return std::numbers::pi / 200.0;
    default:
      return 1.0;
  }
}

// Example: from (0, 0) to (pi/2, 0) on the equator, sy = 0 and sx = sin(-pi/4), so s = sqrt(0.5)
// and the angle is 2 * asin(0.7071) = pi/2.
double HaversineAngle(double x1, double y1, double x2, double y2) {
  const double sy = std::sin((y1 - y2) / 2);
  const double sx = std::sin((x1 - x2) / 2);
  double s = std::sqrt(sy * sy + std::cos(y1) * std::cos(y2) * sx * sx);
  // Rounding can push s just above 1 for nearly antipodal points, where asin would return NaN.
  if (s > 1) s = 1;
  return 2 * std::asin(s);
}

double LatitudeCosine(TCoordinateUnit unit, double y) {
  // For degrees, y = 60 gives cos(pi/3) = 0.5.
  return IsAngularUnit(unit) ? std::cos(y * RadiansPerUnit(unit)) : 1;
}

double UnitDistance(TCoordinateUnit unit, const TFloatPoint& p1, double cos1, const TFloatPoint& p2,
                    double cos2) {
  if (IsAngularUnit(unit)) {
    // Differences are taken before the conversion to radians: short distances keep their digits.
    const double f = RadiansPerUnit(unit);
    const double sy = std::sin((p1.y - p2.y) * f / 2);
    const double sx = std::sin((p1.x - p2.x) * f / 2);
    double s = std::sqrt(sy * sy + cos1 * cos2 * sx * sx);
    if (s > 1) s = 1;
    return 2 * std::asin(s);
  }
  // In a planar unit the distance is in the unit itself, and cos1 and cos2 are not used.
  const double dx = p2.x - p1.x;
  const double dy = p2.y - p1.y;
  return std::sqrt(dx * dx + dy * dy);
}

double UnitDistance(TCoordinateUnit unit, const TFloatPoint& p1, const TFloatPoint& p2) {
  return UnitDistance(unit, p1, LatitudeCosine(unit, p1.y), p2, LatitudeCosine(unit, p2.y));
}

const char* MapInfoUnitName(TCoordinateUnit unit) {
  switch (unit) {
    case cuMm:
      return "mm";
    case cuCm:
      return "cm";
    case cuM:
      return "m";
    case cuKm:
      return "km";
    case cuInch:
      return "in";
    case cuLink:
      return "link";
    case cuFt:
      return "ft";
    case cuSurveyft:
      return "survey ft";
    case cuYard:
      return "yd";
    case cuChain:
      return "chain";
    case cuRod:
      return "rod";
    case cuMiles:
      return "mi";
    case cuNmi:
      return "nmi";
    default:
      return nullptr;
  }
}

}  // namespace kvnet
