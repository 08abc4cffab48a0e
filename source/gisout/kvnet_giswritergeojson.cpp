/*
 * Writes one GeoJSON FeatureCollection through a TFlexWriter sink, which goes either to a file or
 * to memory. StartHeader opens the sink and writes the collection's start. For each record,
 * FeatureStart builds the properties in FBuf, and WriteSection gathers the coordinates in FGeom.
 * Only when the last section arrives is the geometry wrapper added and the whole feature appended
 * by Flush. FFirst decides whether a comma precedes a feature. A failed append sets FBroken, so
 * Close drops the output and raises instead of completing it.
 */
#include "gisout/kvnet_giswritergeojson.h"

#include <span>

#include "foundation/kvnet_exceptions.h"
#include "foundation/kvnet_rings.h"
#include "gisout/kvnet_gistext.h"

namespace kvnet {

TGISWriterGeoJSON::TGISWriterGeoJSON() {
  SetCodepage(kCodePageUtf8);
}

TGISWriterGeoJSON::~TGISWriterGeoJSON() {
  FinishOnDestroy();
}

bool TGISWriterGeoJSON::AcceptsCodepage(std::uint16_t Value) const {
  return Value == kCodePageUtf8;
}

void TGISWriterGeoJSON::StartHeader(std::int32_t NumFields, TObjectTypes ObjectTypes) {
  // The previous table's sink is released first, so a writer reused for a new table starts a fresh
  // file or buffer.
  ReleaseSink();
  TGISWriter::StartHeader(NumFields, ObjectTypes);
  GeoJSON.clear();
  FFirst = true;
  // With an empty FileName the sink gets an empty path; Close later asks FileStyle() whether to
  // close a file or take the text into GeoJSON.
  s = std::make_unique<TFlexWriter>(FileName.empty() ? std::string() : FileName + ".geojson");
  // Set only when a file path was given, so Drop and a failing Close delete a file only if one was
  // opened.
  FFilesCreated = !FileName.empty();
  FBuf = "{\"type\":\"FeatureCollection\",";
  // The crs member is written only for other codes; epsg 3857, for example, adds
  // "crs":{"type":"name","properties":{"name":"EPSG:3857"}}.
  if (epsg != 4326) {
    FBuf += "\"crs\":{\"type\":\"name\",\"properties\":{\"name\":\"EPSG:" + std::to_string(epsg) +
            "\"}},";
  }
  FBuf += "\"features\":[";
  Flush();
}

void TGISWriterGeoJSON::Flush() {
  try {
    // FBuf is cleared only after a successful append; a failure marks the output as unfinishable
    // so that Close drops it.
    s->append(FBuf);
  } catch (...) {
    FBroken = true;
    throw;
  }
  FBuf.clear();
}

void TGISWriterGeoJSON::FeatureStart() {
  FBuf.clear();
  FGeom.clear();
  // A comma separates features; FFirst turns false only after a feature has been flushed.
  if (!FFirst) FBuf += ',';
  FBuf += "{\"type\":\"Feature\",\"properties\":{";
  // FFieldInfo is 1-based while FSL is 0-based, so field i takes value i-1.
  for (std::int32_t i = 1; i <= FNumFields; ++i) {
    const TFieldInfo& field = FFieldInfo[static_cast<std::size_t>(i)];
    const std::string& value = FSL[static_cast<std::size_t>(i) - 1];
    if (i > 1) FBuf += ',';
    FBuf += '"';
    AppendJsonEscaped(FBuf, field.Name);
    FBuf += "\":";
    switch (field.FieldType) {
      case gfChar:
        FBuf += '"';
        AppendJsonEscaped(FBuf, value);
        FBuf += '"';
        break;
      case gfLogical:
        // Logical values are written as the quoted texts "true" and "false", not as JSON booleans.
        FBuf += IsTrueText(value) ? "\"true\"" : "\"false\"";
        break;
      case gfDate:
      case gfTime:
      case gfDateTime:
        // A value of the wrong length (missing included) is no date or time.
        if (value.size() != (field.FieldType == gfDate   ? 8u
                             : field.FieldType == gfTime ? 9u
                                                         : 17u)) {
          FBuf += "null";
        } else {
          FBuf += '"';
          AppendJsonEscaped(FBuf, field.FieldType == gfDate   ? DateToISO(value)
                                  : field.FieldType == gfTime ? TimeToISO(value)
                                                              : DateTimeToISO(value));
          FBuf += '"';
        }
        break;
      default:
        // NumberValue fills FValue; when it rejects the text, the property becomes null.
        FBuf += NumberValue(value, field.FieldType, FValue) ? FValue : std::string("null");
    }
  }
  FBuf += "},\"geometry\":";
}

void TGISWriterGeoJSON::AppendPosition(double x, double y) {
  FGeom += '[';
  AppendCoordinate(FGeom, x);
  FGeom += ',';
  AppendCoordinate(FGeom, y);
  FGeom += ']';
}

void TGISWriterGeoJSON::AppendPointList(const TFloatPointArrayEx& section, bool reversed) {
  FGeom += '[';
  for (std::int32_t i = 0; i < section.Count; ++i) {
    const TFloatPoint& p =
        section.Pnt[static_cast<std::size_t>(reversed ? section.Count - 1 - i : i)];
    if (i > 0) FGeom += ',';
    AppendPosition(p.x, p.y);
  }
  FGeom += ']';
}

void TGISWriterGeoJSON::AddLine(double X1, double Y1, double X2, double Y2,
                                const std::string& Attrib) {
  // Both points are checked before the base builds the record, so a non-finite line writes
  // nothing.
  if (FObjectTypes == otPline) {
    CheckFinitePoint(X1, Y1);
    CheckFinitePoint(X2, Y2);
  }
  TGISWriter::AddLine(X1, Y1, X2, Y2, Attrib);
}

void TGISWriterGeoJSON::AddPoint(double X, double Y, const std::string& Attrib) {
  // All checks run before any output, so a rejected point leaves no partial feature.
  CheckRecordStart();
  CheckFinitePoint(X, Y);
  SplitAttributes(Attrib);
  FeatureStart();
  FBuf += "{\"type\":\"Point\",\"coordinates\":";
  AppendPosition(X, Y);
  FBuf += FGeom;
  FBuf += "}}";
  Flush();
  FFirst = false;
  ++FWrittenRecords;
}

void TGISWriterGeoJSON::StartObject(std::int32_t NumParts, const std::string& Attrib) {
  SplitAttributes(Attrib);
  FeatureStart();
  FPolygons = 0;
  FPositions = 0;
  // An empty or attribute-only feature is flushed here; for otNone, WriteSection still counts the
  // sections but adds no geometry.
  if (NumParts <= 0 || FObjectTypes == otNone) {
    // No geometry: the feature is complete now; sections of an attribute table are ignored.
    FBuf += "null}";
    Flush();
    FFirst = false;
  }
  TGISWriter::StartObject(NumParts, Attrib);
  ++FWrittenRecords;
}

void TGISWriterGeoJSON::WriteSection(std::int32_t Index, const TFloatPointArrayEx& section) {
  CheckFiniteSection(section);
  TGISWriter::WriteSection(Index, section);
  if (FObjectTypes == otNone) return;
  // k is this section's 1-based position, since the base has already counted it; the first section
  // gets no comma, and k == FNumParts marks the last.
  const std::int32_t k = FWrittenParts;
  switch (FObjectTypes) {
    case otPline:
      if (k > 1) FGeom += ',';
      AppendPointList(section, false);
      break;
    case otRegion: {
      // A hole with no polygon to belong to is written as the outer ring of one.
      const bool hole = Index > 0 && FPolygons > 0;
      if (hole) {
        FGeom += ',';
      } else {
        // This closes the previous polygon's ring list before a new one opens.
        if (FPolygons > 0) FGeom += "],";
        FGeom += '[';
        ++FPolygons;
      }
      // GeoJSON's rule (RFC 7946): outer rings counter-clockwise, holes clockwise, whatever
      // orientation the caller's rings have.
      const bool clockwise = RingIsClockwise(std::span<const TFloatPoint>(
          section.Pnt.data(), static_cast<std::size_t>(section.Count)));
      // A ring is reversed when its orientation disagrees with its role: a clockwise outer ring
      // (true != false) is reversed, and so is a counter-clockwise hole (false != true).
      AppendPointList(section, clockwise != hole);
      break;
    }
    // Positions accumulate across all sections of the object, so FPositions alone decides between
    // Point and MultiPoint.
    default:  // the points of a point-table object
      for (std::int32_t i = 0; i < section.Count; ++i) {
        const TFloatPoint& p = section.Pnt[static_cast<std::size_t>(i)];
        if (FPositions > 0) FGeom += ',';
        AppendPosition(p.x, p.y);
        ++FPositions;
      }
  }
  if (k < FNumParts) return;
  switch (FObjectTypes) {
    case otPline:
      if (FNumParts == 1) {
        FBuf += "{\"type\":\"LineString\",\"coordinates\":";
        FBuf += FGeom;
      } else {
        FBuf += "{\"type\":\"MultiLineString\",\"coordinates\":[";
        FBuf += FGeom;
        FBuf += ']';
      }
      break;
    case otRegion:
      FGeom += ']';
      // Several outer rings always make a MultiPolygon; a single one does too when the
      // multiPolygon flag is set.
      if (FPolygons == 1 && !FmultiPolygon) {
        FBuf += "{\"type\":\"Polygon\",\"coordinates\":";
        FBuf += FGeom;
      } else {
        FBuf += "{\"type\":\"MultiPolygon\",\"coordinates\":[";
        FBuf += FGeom;
        FBuf += ']';
      }
      break;
    default:
      if (FPositions == 1) {
        FBuf += "{\"type\":\"Point\",\"coordinates\":";
        FBuf += FGeom;
      } else {
        FBuf += "{\"type\":\"MultiPoint\",\"coordinates\":[";
        FBuf += FGeom;
        FBuf += ']';
      }
  }
  FBuf += "}}";
  Flush();
  FFirst = false;
}

void TGISWriterGeoJSON::ReleaseSink() noexcept {
  s.reset();
}

void TGISWriterGeoJSON::Close() {
  if (!Fopen) return;
  if (FBroken) {
    Drop();
    throw Exception("A record was left half written; the table cannot be completed");
  }
  // Fopen is cleared before the tail is written, so a second Close after a failure returns at
  // once.
  TGISWriter::Close();
  Fopen = false;
  try {
    s->append("]}");
    if (s->FileStyle()) {
      s->Close();
    } else {
      GeoJSON = s->ToString();
    }
  } catch (...) {
    ReleaseSink();
    // A failure while finishing removes the partial file before rethrowing.
    if (FFilesCreated) DeleteFiles(FileName, {".geojson"});
    throw;
  }
  ReleaseSink();
}

void TGISWriterGeoJSON::Drop() {
  ReleaseSink();
  if (FFilesCreated) DeleteFiles(FileName, {".geojson"});
  GeoJSON.clear();
  TGISWriter::Drop();
}

}  // namespace kvnet
