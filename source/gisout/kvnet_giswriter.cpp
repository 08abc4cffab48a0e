/*
 * Base writer that sits between the caller and the format writers. GetGISObject picks a concrete
 * writer by format; the caller then calls StartHeader, AddField once per declared field, and for
 * each record AddObject followed by exactly the announced number of sections through the
 * AddSection variants, and finally Close. Counters checked at each step (FWrittenFields,
 * FNumParts, FWrittenParts) enforce that order. Sections are optionally merged when polyline parts
 * join end to start (FSegments, FFreeIndex), then densified along great circles before reaching
 * WriteSection. Running bounds collected by UpdateBounds can later be written over placeholders in
 * a finished file by PatchBounds.
 */
#include "gisout/kvnet_giswriter.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <filesystem>
#include <numbers>

#include "foundation/kvnet_exceptions.h"
#include "foundation/kvnet_format.h"
#include "foundation/kvnet_inifile.h"
#include "foundation/kvnet_io.h"
#include "gisout/kvnet_giswriterarray.h"
#include "gisout/kvnet_giswritergeojson.h"
#include "gisout/kvnet_giswritergml.h"
#include "gisout/kvnet_giswritergpx.h"
#include "gisout/kvnet_giswriterkml.h"
#include "gisout/kvnet_giswritermif.h"
#include "gisout/kvnet_giswritershp.h"

namespace kvnet {

namespace {

// The 4-byte float 1e38 widened to double: the start of a running minimum (and, negated, of a
// running maximum).
const double kBoundStart = static_cast<double>(1e38f);

constexpr double kDegToRad = std::numbers::pi / 180;

// More points than this in one densified section is a setting error, not a wish.
constexpr std::int64_t kMaxDensifiedPoints = 50'000'000;

// Every byte up to 32 counts as blank, NUL included; the unsigned cast keeps bytes of 128 and
// above (UTF-8 lead and continuation bytes) from being treated as blanks.
bool IsBlank(char c) {
  return static_cast<unsigned char>(c) <= ' ';
}

double ClampUnit(double v) {
  return std::clamp(v, -1.0, 1.0);
}

// Central angle between two points given in degrees (x longitude, y latitude), in radians.
double CentralAngle(const TFloatPoint& p1, const TFloatPoint& p2) {
  // Haversine: h = sin²(Δφ/2) + cos φ1 cos φ2 sin²(Δλ/2). For (0 0) to (90 0): dlambda = sin 45° ≈
  // 0.7071, h = 0.5, asin(0.7071) = π/4, result π/2.
  const double phi1 = p1.y * kDegToRad;
  const double phi2 = p2.y * kDegToRad;
  const double dphi = std::sin((phi1 - phi2) / 2);
  const double dlambda = std::sin((p1.x - p2.x) * kDegToRad / 2);
  const double h = dphi * dphi + std::cos(phi1) * std::cos(phi2) * dlambda * dlambda;
  // min(1, …) keeps asin in its domain when rounding pushes sqrt(h) just above 1 for
  // near-antipodal points.
  return 2 * std::asin(std::min(1.0, std::sqrt(h)));
}

// Points to insert are the section's arc length over the step, truncated: 250 km at a 100 km step
// gives 2.5, so 2 points and three pieces of about 83 km. NaN coordinates or a tiny step make
// steps NaN or huge and raise instead of allocating.
std::int64_t InsertCount(const TFloatPoint& p1, const TFloatPoint& p2, double stepKm) {
  const double steps = CentralAngle(p1, p2) * kEarthRadiusKm / stepKm;
  if (!std::isfinite(steps) || steps > static_cast<double>(kMaxDensifiedPoints)) {
    throw EInvalidParameter(
        Format("GreatCircleDist %g km cannot densify the section from (%g %g) to (%g %g)", stepKm,
               p1.x, p1.y, p2.x, p2.y));
  }
  return static_cast<std::int64_t>(steps);
}

// Writes n points between p1 and p2 along the great circle to out[0..n-1].
void InsertGreatCircle(const TFloatPoint& p1, const TFloatPoint& p2, std::int64_t n,
                       TFloatPoint* out) {
  const double phi1 = p1.y * kDegToRad;
  const double lambda1 = p1.x * kDegToRad;
  const double phi2 = p2.y * kDegToRad;
  const double lambda2 = p2.x * kDegToRad;
  const double d = CentralAngle(p1, p2);
  const double denominator = std::sin(d) * std::cos(phi1);
  double tc;
  // Zero when the points coincide or are antipodal, or p1 lies on a pole, where the acos quotient
  // below would divide by zero; coincident points get n = 0, so no point uses the course.
  if (denominator == 0) {
    tc = phi1 > 0 ? std::numbers::pi : 0;  // from a pole every course runs along a meridian
  } else {
    tc = std::acos(ClampUnit((std::sin(phi2) - std::sin(phi1) * std::cos(d)) / denominator));
  }
  // The course is mirrored for a destination east of p1, matching the subtraction of dlambda when
  // the longitude is computed below.
  if (std::sin(lambda2 - lambda1) > 0) tc = 2 * std::numbers::pi - tc;
  for (std::int64_t k = 1; k <= n; ++k) {
    // f runs over k/(n+1) of the arc, so n points cut it into n + 1 equal pieces; for n = 2 they
    // lie at d/3 and 2d/3.
    const double f = d * static_cast<double>(k) / static_cast<double>(n + 1);
    // Point at angular distance f from p1 along course tc; ClampUnit guards asin and acos against
    // arguments a rounding step outside [-1, 1].
    const double phi = std::asin(
        ClampUnit(std::sin(phi1) * std::cos(f) + std::cos(phi1) * std::sin(f) * std::cos(tc)));
    const double dlambda = std::atan2(std::sin(tc) * std::sin(f) * std::cos(phi1),
                                      std::cos(f) - std::sin(phi1) * std::sin(phi));
    // Wraps the longitude into [-π, π): fmod keeps the sign of its input, hence the correction for
    // a negative remainder. Example: 190° gives (190 + 180) mod 360 = 10, minus 180 = -170°.
    double lambda = std::fmod(lambda1 - dlambda + std::numbers::pi, 2 * std::numbers::pi);
    if (lambda < 0) lambda += 2 * std::numbers::pi;
    lambda -= std::numbers::pi;
    out[k - 1] = TFloatPoint{lambda / kDegToRad, phi / kDegToRad};
  }
}

// s with separator inserted before each of the given positions that s reaches.
std::string InsertSeparators(std::string_view s,
                             std::initializer_list<std::pair<std::size_t, char>> marks) {
  // Marks must come in ascending position order. A position equal to the text length still adds
  // its separator at the end: "1234" with marks 4 and 6 gives "1234-". "1234567" gives
  // "1234-56-7".
  std::string out;
  out.reserve(s.size() + marks.size());
  std::size_t from = 0;
  for (const auto& [position, separator] : marks) {
    if (position > s.size()) break;
    out.append(s.substr(from, position - from));
    out += separator;
    from = position;
  }
  out.append(s.substr(std::min(from, s.size())));
  return out;
}

// A number text padded to exactly 16 characters with zeros that keep its value (a point first
// when it has none and there is room), or a longer text when it does not fit.
std::string PadBound(const std::string& text) {
  // Only an upper-case 'E' is taken as the exponent, which is kept whole while the mantissa alone
  // is padded. Example: "1.5E+20" becomes "1.5000000000E+20", and "12" becomes "12." followed by
  // zeros up to 16 characters; a text already 16 characters or longer comes back unpadded.
  const auto e = text.find('E');
  std::string mantissa = text.substr(0, e);
  const std::string exponent = e == std::string::npos ? std::string() : text.substr(e);
  if (mantissa.size() + exponent.size() >= 16) return mantissa + exponent;
  if (mantissa.find('.') == std::string::npos) mantissa += '.';
  while (mantissa.size() + exponent.size() < 16)
    mantissa += '0';
  return mantissa + exponent;
}

}  // namespace

TMIPen MakePen(std::int32_t width, std::int32_t pattern, std::uint32_t color) {
  return TMIPen{width, pattern, color};
}

TMIBrush MakeBrush(std::int32_t pattern, std::uint32_t fgColor, std::uint32_t bgColor) {
  return TMIBrush{pattern, fgColor, bgColor};
}

// The input is a compact digit text read at fixed offsets; a shorter text gets only the separators
// whose positions it reaches.
std::string DateToISO(std::string_view s) {
  return InsertSeparators(s, {{4, '-'}, {6, '-'}});
}

std::string DateTimeToISO(std::string_view s) {
  return InsertSeparators(s, {{4, '-'}, {6, '-'}, {8, 'T'}, {10, ':'}, {12, ':'}, {14, '.'}});
}

std::string TimeToISO(std::string_view s) {
  return InsertSeparators(s, {{2, ':'}, {4, ':'}, {6, '.'}});
}

// True when the first character is T, Y, t, y or 1; any other start, and an empty text, is false.
bool IsTrueText(std::string_view s) {
  return !s.empty() && std::string_view("TYty1").find(s.front()) != std::string_view::npos;
}

std::string FormatBound16(double x) {
  if (!std::isfinite(x)) x = 0;  // no coordinate can be written as a bound that is no number
  // Plain decimals, as the schemas of GML boxes and GPX bounds want them. Below 1 in magnitude
  // the 16 characters hold 14 decimals (13 with a sign): a bound nearer to 0 than that is 0.
  if (std::fabs(x) < 1) return PadBound(FormatFixed(x, x < 0 ? 13 : 14));
  // Else fewer significant digits until the padded text fits.
  for (int precision = 15; precision > 1; --precision) {
    // Each pass drops one significant digit and keeps the first text whose padded form is exactly
    // 16 characters; the fallback passes below are reached only when no plain form fits.
    std::string text = PadBound(FormatDecimal(x, precision));
    if (text.size() == 16) return text;
  }
  // More than 16 integer digits (15 after a minus sign) have no plain form of 16 characters:
  // the exponent form, still a number.
  for (int precision = 15; precision > 1; --precision) {
    std::string text = PadBound(FormatGeneral(x, precision));
    if (text.size() == 16) return text;
  }
  // Last resort at one significant digit, cut to 16 characters if padding left it longer.
  return PadBound(FormatGeneral(x, 1)).substr(0, 16);
}

// Doubles each inner quote, the form SplitAttributes reads back: a"b becomes "a""b".
std::string QuoteAttribute(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (const char c : s) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

// Counting exceptions in flight at construction lets FinishOnDestroy tell a new unwind apart from
// one that was already running. FLine starts with two points for the two-point section helpers.
TGISWriter::TGISWriter() : FUncaughtAtCreate(std::uncaught_exceptions()) {
  FLine.Pnt.resize(2);
  FLine.Count = 2;
  SetCodepage(SystemCodePage());
}

TGISWriter::~TGISWriter() = default;

// Each listed format maps to its own writer; any other value gets a MIF writer.
std::unique_ptr<TGISWriter> TGISWriter::GetGISObject(TGISFormat Inp) {
  switch (Inp) {
    case gfDBF:
      return std::make_unique<TGISWriterDBF>();
    case gfSHP:
      return std::make_unique<TGISWriterSHP>();
    case gfCSV:
      return std::make_unique<TGISWriterCSV>();
    case gfArray:
      return std::make_unique<TGISWriterArray>();
    case gfMIF8:
      return std::make_unique<TGISWriterMIF8>();
    case gfGML2:
      return std::make_unique<TGISWriterGML2>();
    case gfKML2:
      return std::make_unique<TGISWriterKML2>();
    case gfGeoJSON:
      return std::make_unique<TGISWriterGeoJSON>();
    case gfGPX:
      return std::make_unique<TGISWriterGPX>();
    default:
      // MIF, and the MapInfo-library formats whose libraries are not loaded.
      return std::make_unique<TGISWriterMIF>();
  }
}

bool TGISWriter::AcceptsCodepage(std::uint16_t Value) const {
  return Value != kCodePageUtf8 && Value != kCodePageUtf16;
}

// A value AcceptsCodepage refuses is ignored and FCodepage stays as it was. UTF-8 and UTF-16 keep
// no encoding object; any other code page gets one.
void TGISWriter::SetCodepage(std::uint16_t Value) {
  if (!AcceptsCodepage(Value)) return;
  if (Value == kCodePageUtf16 || Value == kCodePageUtf8) {
    FEncoding.reset();
  } else {
    FEncoding.emplace(Value);  // raises for a code page the library does not know
  }
  FCodepage = Value;
}

bool TGISWriter::GetFileIsFull() {
  if (NextFileCheck == -1) NextFileCheck = 10000;
  return fFileIsFull;
}

// The option may change only while no announced section is awaited; setting the value it already
// has is always allowed.
void TGISWriter::SetOptimizePLinesSections(bool Value) {
  if (Value != FOptimizePLinesSections && FWrittenParts != FNumParts) {
    throw Exception(
        "Can not change the OptimizePLinesSections property during processing sections.");
  }
  FOptimizePLinesSections = Value;
}

// Resets every per-table counter, so one writer can be reused for several tables. FFieldInfo gets
// NumFields + 1 entries because fields are numbered from 1. The bounds start at +/-1e38f, so the
// first UpdateBounds call replaces both minimum and maximum.
void TGISWriter::StartHeader(std::int32_t NumFields, TObjectTypes ObjectTypes) {
  if (NumFields < 0 || NumFields > 65535) {
    throw EInvalidParameter(Format("Invalid number of fields: %d", NumFields));
  }
  if (ObjectTypes > otNone) {
    throw EInvalidParameter(Format("Invalid object type: %d", static_cast<int>(ObjectTypes)));
  }
  FNumFields = NumFields;
  FObjectTypes = ObjectTypes;
  FWrittenFields = 0;
  FWrittenRecords = 0;
  FNumParts = 0;
  FWrittenParts = 0;
  FFreeIndex = 0;
  FFilesCreated = false;
  FBroken = false;
  FFieldInfo.assign(static_cast<std::size_t>(NumFields) + 1, TFieldInfo{});
  Fopen = true;
  fFileIsFull = false;
  FXMinG = kBoundStart;
  FYMinG = kBoundStart;
  FXMaxG = -kBoundStart;
  FYMaxG = -kBoundStart;
}

// Fields fill slots 1..NumFields in call order; Width and decimals are stored as given.
void TGISWriter::AddField(const std::string& FieldName, TGISField Field, std::uint8_t Width,
                          std::uint8_t decimals) {
  if (FWrittenFields >= FNumFields) {
    throw Exception("You are trying to add more fields than declared");
  }
  if (Field > gfInt64)
    throw EInvalidParameter(Format("Invalid field type: %d", static_cast<int>(Field)));
  ++FWrittenFields;
  FFieldInfo[static_cast<std::size_t>(FWrittenFields)] =
      TFieldInfo{Field, Width, decimals, FieldName};
}

void TGISWriter::CheckNoPendingObject() const {
  if (ObjectIncomplete()) {
    throw Exception(Format("The object being written has received %d of its %d sections",
                           FWrittenParts, FNumParts));
  }
}

// Records may start only after StartHeader, after every declared field is added, and when no
// earlier object still awaits sections.
void TGISWriter::CheckRecordStart() const {
  if (!Fopen) throw Exception("The writer is not open: call StartHeader first");
  if (FWrittenFields < FNumFields) {
    throw Exception("You are trying to add objects before all fields has been added");
  }
  CheckNoPendingObject();
}

// Here only the section counters are set; the attributes are not used.
void TGISWriter::StartObject(std::int32_t NumParts, const std::string& /*Attrib*/) {
  FNumParts = NumParts;
  FWrittenParts = 0;
}

void TGISWriter::WriteSection(std::int32_t /*Index*/, const TFloatPointArrayEx& section) {
  if (section.Count <= 0) throw Exception("WriteSection requires that Segments.count>0");
  ++FWrittenParts;
}

// Does nothing unless the table holds polylines; otherwise writes a one-section object from the
// two points, reusing the FLine buffer.
void TGISWriter::AddLine(double X1, double Y1, double X2, double Y2, const std::string& Attrib) {
  if (FObjectTypes != otPline) return;
  AddObject(1, false, Attrib);
  FLine.Pnt.resize(2);
  FLine.Pnt[0] = TFloatPoint{X1, Y1};
  FLine.Pnt[1] = TFloatPoint{X2, Y2};
  FLine.Count = 2;
  AddSection(0, FLine);
}

void TGISWriter::AddLine2(const TFloatPoint& P1, const TFloatPoint& P2, const std::string& Attrib) {
  AddLine(P1.x, P1.y, P2.x, P2.y, Attrib);
}

// The merging path is taken only for polylines with two or more sections while
// FOptimizePLinesSections is set; every other object starts at once.
void TGISWriter::AddObject(std::int32_t NumParts, bool multiPolygon, const std::string& Attrib) {
  CheckRecordStart();
  if (NumParts < 0) throw EInvalidParameter(Format("Invalid number of sections: %d", NumParts));
  FmultiPolygon = multiPolygon;
  if (!FOptimizePLinesSections || NumParts < 2 || FObjectTypes != otPline) {
    StartObject(NumParts, Attrib);
  } else {
    StartObjectOptimized(NumParts, Attrib);
  }
}

// StartObject is postponed until every section has arrived, because the merged part count is known
// only then. FOptimizedParts starts at NumParts and drops by one per merge; FAttrib holds the
// attributes meanwhile.
void TGISWriter::StartObjectOptimized(std::int32_t NumParts, const std::string& Attrib) {
  FNumParts = NumParts;
  FOptimizedParts = NumParts;
  FAttrib = Attrib;
  FWrittenParts = 0;
  FFreeIndex = 0;
}

// Besides the count checks, a region section needs at least 4 points with the first equal to the
// last.
void TGISWriter::CheckSection(const TFloatPointArrayEx& SegList) const {
  if (FWrittenParts >= FNumParts) {
    throw Exception(Format("No section expected: the object announced %d sections", FNumParts));
  }
  if (SegList.Count <= 0) throw Exception("WriteSection requires that Segments.count>0");
  if (static_cast<std::size_t>(SegList.Count) > SegList.Pnt.size()) {
    throw EInvalidParameter(Format("Section count %d exceeds its %d points", SegList.Count,
                                   static_cast<std::int64_t>(SegList.Pnt.size())));
  }
  if (FObjectTypes == otRegion) {
    if (SegList.Count < 4) throw Exception("Region objects must have >=4 points");
    if (!(SegList.Pnt[0] == SegList.Pnt[static_cast<std::size_t>(SegList.Count) - 1])) {
      throw Exception("Region objects must be closed");
    }
  }
}

// The caller's section may be densified in place, so its Pnt can grow and its Count change.
void TGISWriter::AddSection(std::int32_t Index, TFloatPointArrayEx& SegList) {
  CheckSection(SegList);
  if (!FOptimizePLinesSections || FNumParts < 2 || FObjectTypes != otPline) {
    Densify(SegList);
    WriteSection(Index, SegList);
    return;
  }
  AddSectionOptimized(SegList);
  if (FWrittenParts < FNumParts) return;
  // Every section arrived: the record starts now with the merged parts. The object counts as
  // complete before StartObject, so a record the writer refuses leaves no object pending.
  const std::int32_t parts = FOptimizedParts;
  // Each announced section either merged (one less in FOptimizedParts) or took a new slot (one
  // more in FFreeIndex), so the two counts are equal here. Example: A→B, B→C and D→E announce 3,
  // merge to 2, giving StartObject(2) and two WriteSection calls.
  const std::int32_t collected = FFreeIndex;
  FNumParts = 0;
  FWrittenParts = 0;
  FFreeIndex = 0;
  StartObject(parts, FAttrib);
  for (std::int32_t i = 0; i < collected; ++i) {
    TFloatPointArrayEx& part = FSegments[static_cast<std::size_t>(i)];
    Densify(part);
    // Merged parts are all passed with index 0.
    WriteSection(0, part);
  }
}

// Only the most recently stored part is tried for a join, and the shared point is kept once: a
// stored part of 3 points and a joining section of 4 become one of 6 points.
void TGISWriter::AddSectionOptimized(const TFloatPointArrayEx& section) {
  ++FWrittenParts;
  const auto count = static_cast<std::size_t>(section.Count);
  if (FFreeIndex > 0) {
    TFloatPointArrayEx& last = FSegments[static_cast<std::size_t>(FFreeIndex) - 1];
    if (section.Pnt[0] == last.Pnt[static_cast<std::size_t>(last.Count) - 1]) {
      const auto used = static_cast<std::size_t>(last.Count);
      // Pnt is only ever grown, so point buffers of earlier objects are reused.
      if (last.Pnt.size() < used + count - 1) last.Pnt.resize(used + count - 1);
      std::copy(section.Pnt.begin() + 1, section.Pnt.begin() + static_cast<std::ptrdiff_t>(count),
                last.Pnt.begin() + static_cast<std::ptrdiff_t>(used));
      last.Count += section.Count - 1;
      --FOptimizedParts;
      return;
    }
  }
  if (FFreeIndex >= static_cast<std::int32_t>(FSegments.size())) {
    // The slot list grows to at least NumParts entries at once, so later objects reuse slots and
    // their buffers.
    FSegments.resize(std::max<std::size_t>(static_cast<std::size_t>(FNumParts),
                                           static_cast<std::size_t>(FFreeIndex) + 1));
  }
  TFloatPointArrayEx& part = FSegments[static_cast<std::size_t>(FFreeIndex)];
  if (part.Pnt.size() < count) part.Pnt.resize(count);
  std::copy(section.Pnt.begin(), section.Pnt.begin() + static_cast<std::ptrdiff_t>(count),
            part.Pnt.begin());
  part.Count = section.Count;
  ++FFreeIndex;
}

void TGISWriter::AddSection1(std::int32_t Index, const TFloatPointArrayEx2& SegList,
                             bool swapdirection) {
  // Last is the index of the last point; Last = -1 gives a count of 0, which CheckSection then
  // rejects.
  const std::int32_t count = SegList.Last + 1;
  if (count < 0 || static_cast<std::size_t>(count) > SegList.Pnt.size()) {
    throw EInvalidParameter(Format("Section end %d exceeds its %d points", SegList.Last,
                                   static_cast<std::int64_t>(SegList.Pnt.size())));
  }
  FSection.Pnt.resize(std::max<std::size_t>(FSection.Pnt.size(), static_cast<std::size_t>(count)));
  const auto end = SegList.Pnt.begin() + count;
  // The reversed copy writes the points from the last to the first into the reused FSection
  // buffer.
  if (swapdirection) {
    std::reverse_copy(SegList.Pnt.begin(), end, FSection.Pnt.begin());
  } else {
    std::copy(SegList.Pnt.begin(), end, FSection.Pnt.begin());
  }
  FSection.Count = count;
  AddSection(Index, FSection);
}

// Reuses FLine, which is also the buffer of AddLine.
void TGISWriter::AddSection2(std::int32_t Index, double X1, double Y1, double X2, double Y2) {
  FLine.Pnt.resize(2);
  FLine.Pnt[0] = TFloatPoint{X1, Y1};
  FLine.Pnt[1] = TFloatPoint{X2, Y2};
  FLine.Count = 2;
  AddSection(Index, FLine);
}

void TGISWriter::AddSection3(std::int32_t Index, const TFloatPoint& P1, const TFloatPoint& P2) {
  AddSection2(Index, P1.x, P1.y, P2.x, P2.y);
}

void TGISWriter::Densify(TFloatPointArrayEx& section) const {
  // A NaN or non-positive GreatCircleDist fails the test and leaves the section unchanged. The
  // first pass only totals the inserts, so an oversized result raises before any point moves.
  if (!(GreatCircleDist > 0) || section.Count < 2) return;
  const auto count = static_cast<std::size_t>(section.Count);
  std::int64_t total = 0;
  for (std::size_t i = 0; i + 1 < count; ++i) {
    total += InsertCount(section.Pnt[i], section.Pnt[i + 1], GreatCircleDist);
    if (total > kMaxDensifiedPoints) {
      throw EInvalidParameter(
          Format("GreatCircleDist %g km would add more than %d points to one section",
                 GreatCircleDist, kMaxDensifiedPoints));
    }
  }
  if (total == 0) return;
  const std::size_t newCount = count + static_cast<std::size_t>(total);
  if (section.Pnt.size() < newCount) section.Pnt.resize(newCount);
  // From the last pair down: point i moves up by the points inserted before it, and the points
  // between i - 1 and i follow point i - 1.
  auto shift = static_cast<std::size_t>(total);
  // Trace with three points, 2 inserts after p0 and 1 after p1: total 3. At i = 2, p2 goes to
  // index 5 and its insert to 4; at i = 1, p1 goes to 3 and its two inserts to 1 and 2. Every
  // write lands at index i or above while later steps read only below i, so no unread point is
  // overwritten; point 0 never moves.
  for (std::size_t i = count - 1; i > 0; --i) {
    const TFloatPoint before = section.Pnt[i - 1];
    const TFloatPoint point = section.Pnt[i];
    // Recomputed from the same two points, so it matches the count of the first pass.
    const std::int64_t n = InsertCount(before, point, GreatCircleDist);
    section.Pnt[i + shift] = point;
    shift -= static_cast<std::size_t>(n);
    InsertGreatCircle(before, point, n, section.Pnt.data() + (i - 1 + shift + 1));
  }
  section.Count = static_cast<std::int32_t>(newCount);
}

// Values are separated by commas or by blanks alone; a quoted value may hold commas and blanks,
// with "" for a quote. Example: a, "b""c", gives a, b"c and an empty value for the trailing comma;
// a,,b gives an empty middle value. FSL keeps its strings between calls, so only the first
// FSLCount entries are valid.
void TGISWriter::SplitAttributes(std::string_view Attrib, bool checkCount) {
  std::size_t n = 0;
  const auto next = [&]() -> std::string& {
    if (n == FSL.size()) FSL.emplace_back();
    std::string& value = FSL[n++];
    value.clear();
    return value;
  };
  const std::size_t length = Attrib.size();
  std::size_t i = 0;
  // Blanks are the characters up to ' ', NUL included (a NUL must not stop the scan).
  while (i < length && IsBlank(Attrib[i]))
    ++i;
  while (i < length) {
    std::string& value = next();
    if (Attrib[i] == '"') {
      ++i;
      while (i < length) {
        if (Attrib[i] == '"') {
          if (i + 1 < length && Attrib[i + 1] == '"') {
            value += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        value += Attrib[i++];
      }
    } else {
      const std::size_t start = i;
      while (i < length && Attrib[i] != ',' && !IsBlank(Attrib[i]))
        ++i;
      value.assign(Attrib.substr(start, i - start));
    }
    while (i < length && IsBlank(Attrib[i]))
      ++i;
    if (i < length && Attrib[i] == ',') {
      if (i == length - 1) next();
      ++i;
      while (i < length && IsBlank(Attrib[i]))
        ++i;
    }
  }
  FSLCount = static_cast<std::int32_t>(n);
  if (checkCount && FSLCount != FNumFields) {
    throw Exception(
        Format("Number of values must match number of fields. NumVal = %d, NumFields = %d, string "
               "= \"%s\"",
               FSLCount, FNumFields, Attrib));
  }
}

// The width is the widest value, at least 1. Integer only if every trimmed value is non-empty, has
// no leading '0' and parses within the 32-bit range: {"12", "-5"} is gfInteger, while {"12", "0"}
// and {"007"} are gfChar.
TGISField TGISWriter::SL2GISField(const std::vector<std::string>& SL, std::int32_t& width) const {
  width = 1;
  bool integer = true;
  for (const std::string& value : SL) {
    width = std::max(width, static_cast<std::int32_t>(TextWidth(value, FCodepage)));
    if (!integer) continue;
    const std::string trimmed = Trim(value);
    std::int64_t parsed = 0;
    integer = !trimmed.empty() && trimmed.front() != '0' && TryParseInt64(trimmed, parsed) &&
              parsed >= INT32_MIN && parsed <= INT32_MAX;
  }
  return integer ? gfInteger : gfChar;
}

// A NaN coordinate fails every comparison and leaves the bounds unchanged.
void TGISWriter::UpdateBounds(double x, double y) {
  if (x < FXMinG) FXMinG = x;
  if (x > FXMaxG) FXMaxG = x;
  if (y < FYMinG) FYMinG = y;
  if (y > FYMaxG) FYMaxG = y;
}

// Each key is searched only after the place where the previous one was written, and the 16
// characters after it are overwritten in place, so the file must already hold a 16-character
// placeholder there. An empty key, a key not found or a short read ends the patching silently,
// leaving later bounds untouched.
void TGISWriter::PatchBounds(const std::string& extension, std::string_view keyXMin,
                             std::string_view keyYMin, std::string_view keyXMax,
                             std::string_view keyYMax) {
  const std::string_view keys[4] = {keyXMin, keyYMin, keyXMax, keyYMax};
  const double bounds[4] = {FXMinG, FYMinG, FXMaxG, FYMaxG};
  TKVFileStream file(FileName + extension, fmOpenReadWrite);
  const std::int64_t size = file.Size();
  std::vector<char> chunk(1 << 20);
  std::int64_t position = 0;  // where the search for the current key goes on
  for (int k = 0; k < 4; ++k) {
    const std::string_view key = keys[k];
    if (key.empty()) return;
    bool found = false;
    while (!found && position + static_cast<std::int64_t>(key.size()) <= size) {
      file.SetPosition(position);
      const std::int32_t got = file.Read(chunk.data(), static_cast<std::int32_t>(chunk.size()));
      if (got < static_cast<std::int32_t>(key.size())) return;
      const std::string_view text(chunk.data(), static_cast<std::size_t>(got));
      const auto at = text.find(key);
      if (at == std::string_view::npos) {
        // Keep the tail that may hold the start of the key.
        position += got - static_cast<std::int64_t>(key.size()) + 1;
        continue;
      }
      const std::string bound = FormatBound16(bounds[k]);
      file.SetPosition(position + static_cast<std::int64_t>(at + key.size()));
      file.WriteBuffer(bound.data(), static_cast<std::int64_t>(bound.size()));
      position += static_cast<std::int64_t>(at + key.size() + bound.size());
      found = true;
    }
    if (!found) return;
  }
}

void TGISWriter::Close() {
  // Close raises while anything of the table is unfinished, which makes FinishOnDestroy drop the
  // table instead.
  if (FBroken) throw Exception("A record was left half written; the table cannot be completed");
  if (FWrittenFields < FNumFields) {
    throw Exception(
        Format("The table was closed after %d of its %d fields", FWrittenFields, FNumFields));
  }
  CheckNoPendingObject();
  FFieldInfo.clear();
}

// Clearing Fopen makes a later FinishOnDestroy do nothing.
void TGISWriter::Drop() {
  Fopen = false;
  FFilesCreated = false;
  FBroken = false;
  FFieldInfo.clear();
  FNumParts = 0;
  FWrittenParts = 0;
}

// Failures, such as a file that does not exist, are ignored through the error code.
void TGISWriter::DeleteFiles(const std::string& fileName, std::initializer_list<const char*> exts) {
  for (const char* ext : exts) {
    std::error_code ec;
    std::filesystem::remove(fileName + ext, ec);
  }
}

// Closes normally only when no new exception is unwinding, no object awaits sections and no record
// is broken; otherwise, and when Close raises, the table is dropped. Whatever Drop throws is
// swallowed so the noexcept promise holds.
void TGISWriter::FinishOnDestroy() noexcept {
  if (!Fopen) return;
  try {
    if (std::uncaught_exceptions() > FUncaughtAtCreate || ObjectIncomplete() || FBroken) {
      Drop();
    } else {
      Close();
    }
  } catch (...) {
    try {
      Drop();
    } catch (...) {  // NOLINT(bugprone-empty-catch): nothing more can be done in a destructor
    }
  }
}

}  // namespace kvnet
