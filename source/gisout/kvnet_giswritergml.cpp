/*
 * Writes GML 2: a feature collection in FileName.xml and a matching XML schema in FileName.xsd.
 * StartHeader writes the document start, with a bounding box of 16-character placeholders, and the
 * schema's opening. The schema is completed and closed once the last field is declared, or at once
 * when there are none, which also fixes the element names in FNames. Each record becomes a
 * gml:featureMember whose attribute elements come from FeatureStart. Geometry is written section
 * by section, with Fprevious telling whether a polygon is open, and every written coordinate
 * widens the bounds. Close ends the document and writes the real bounds over the placeholders. A
 * write failure sets FBroken, after which Close removes both files and raises.
 */
#include "gisout/kvnet_giswritergml.h"

#include "foundation/kvnet_exceptions.h"
#include "foundation/kvnet_format.h"
#include "gisout/kvnet_gistext.h"

namespace kvnet {

namespace {

constexpr const char* kGmlNs = "http://www.opengis.net/gml";
// Sixteen characters, the width PatchBounds overwrites with the real bounds at Close.
constexpr const char* kPlaceholder = "0.00000000000000";

// A file name as a relative URI: bytes outside the unreserved set percent-encoded.
std::string UriPath(std::string_view name) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : name) {
    const auto b = static_cast<unsigned char>(c);
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' ||
        b == '.' || b == '_' || b == '~') {
      out += c;
    } else {
      out += '%';
      out += kDigits[b >> 4];
      out += kDigits[b & 0xF];
    }
  }
  return out;
}

// Maps field types to XML Schema simple types; any value not listed falls back to "string".
const char* SchemaType(TGISField type) {
  switch (type) {
    case gfChar:
      return "string";
    case gfInteger:
    case gfSmallInt:
      return "integer";
    case gfDecimal:
    case gfFloat:
      return "double";
    case gfDate:
      return "date";
    case gfLogical:
      return "boolean";
    case gfTime:
      return "time";
    case gfDateTime:
      return "dateTime";
    case gfInt64:
      return "long";
  }
  return "string";
}

}  // namespace

TGISWriterGML2::TGISWriterGML2() {
  SetCodepage(kCodePageUtf8);
}

TGISWriterGML2::~TGISWriterGML2() {
  FinishOnDestroy();
}

bool TGISWriterGML2::AcceptsCodepage(std::uint16_t Value) const {
  return Value == kCodePageUtf8;
}

void TGISWriterGML2::StartHeader(std::int32_t NumFields, TObjectTypes ObjectTypes) {
  ReleaseFiles();
  TGISWriter::StartHeader(NumFields, ObjectTypes);
  Fprevious = false;
  FNames.clear();
  const std::string filePart = FileNamePart(FileName);
  // FFileName2 names both the feature element and its schema type ("…Type"); an underscore is
  // added when it would clash with the collection element's name.
  FFileName2 = XmlName(filePart);
  // The collection's own names are taken.
  if (FFileName2 == "Features" || FFileName2 == "features") FFileName2 += '_';
  const std::string ns = kProductUri + FFileName2;
  FOutGML = std::make_unique<TTextFileWriter>(FileName + ".xml", kCodePageUtf8, true);
  // Set as soon as the .xml exists, so Drop removes it even if creating the .xsd throws.
  FFilesCreated = true;
  FOutXSD = std::make_unique<TTextFileWriter>(FileName + ".xsd", kCodePageUtf8, true);
  FBuf = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><Features xmlns=\"";
  FBuf += ns;
  FBuf += "\" xmlns:gml=\"";
  FBuf += kGmlNs;
  FBuf += "\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xsi:schemaLocation=\"";
  FBuf += ns;
  FBuf += ' ';
  // The schema's file name is percent-encoded as a URI and then XML-escaped for the attribute
  // value.
  AppendXmlEscaped(FBuf, UriPath(filePart + ".xsd"));
  FBuf += "\"><gml:boundedBy><gml:Box>";
  // Two coords: the first takes XMin/YMin and the second XMax/YMax, in the key order Close passes
  // to PatchBounds.
  for (int i = 0; i < 2; ++i) {
    FBuf += "<gml:coord><gml:X>";
    FBuf += kPlaceholder;
    FBuf += "</gml:X><gml:Y>";
    FBuf += kPlaceholder;
    FBuf += "</gml:Y></gml:coord>";
  }
  FBuf += "</gml:Box></gml:boundedBy>";
  Flush();
  const std::string& name = FFileName2;
  FOutXSD->write(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><schema targetNamespace=\"" + ns +
      "\" xmlns:wfs=\"" + ns + "\" xmlns:gml=\"" + kGmlNs +
      "\" xmlns=\"http://www.w3.org/2001/XMLSchema\" elementFormDefault=\"qualified\">"
      "<import namespace=\"" +
      kGmlNs +
      "\" schemaLocation=\"http://schemas.opengis.net/gml/2.1.2/feature.xsd\"/>"
      "<element name=\"Features\" type=\"wfs:featuresType\" "
      "substitutionGroup=\"gml:_FeatureCollection\"/>"
      "<complexType name=\"featuresType\"><complexContent>"
      "<extension base=\"gml:AbstractFeatureCollectionType\"/></complexContent></complexType>"
      "<element name=\"" +
      name + "\" type=\"wfs:" + name +
      "Type\" substitutionGroup=\"gml:_Feature\"/><complexType name=\"" + name +
      "Type\"><complexContent><extension base=\"gml:AbstractFeatureType\"><sequence>");
  // With no fields AddField never runs, so the schema must be completed here.
  if (NumFields == 0) FinishSchema();
}

void TGISWriterGML2::AddField(const std::string& FieldName, TGISField Field, std::uint8_t Width,
                              std::uint8_t decimals) {
  TGISWriter::AddField(FieldName, Field, Width, decimals);
  // The schema is completed when the last declared field arrives; records need FNames, which it
  // sets.
  if (FWrittenFields == FNumFields) FinishSchema();
}

void TGISWriterGML2::FinishSchema() {
  // FNames is 0-based: entry i-1 is the element name of field i.
  FNames = XmlFieldNames(FFieldInfo, FNumFields);
  std::string text;
  for (std::int32_t i = 1; i <= FNumFields; ++i) {
    const TGISField type = FFieldInfo[static_cast<std::size_t>(i)].FieldType;
    text += "<element name=\"" + FNames[static_cast<std::size_t>(i) - 1] + "\" type=\"" +
            SchemaType(type) + "\"";
    // Dates and times of the wrong length are written as nil, missing numbers are left out.
    if (type == gfDate || type == gfTime || type == gfDateTime) text += " nillable=\"true\"";
    // minOccurs="0" matches FeatureStart, which leaves out a number that NumberValue rejects.
    if (IsNumericField(type)) text += " minOccurs=\"0\"";
    text += "/>";
  }
  switch (FObjectTypes) {
    case otPline:
      text += "<element name=\"_SHAPE_\" type=\"gml:MultiLineStringPropertyType\"/>";
      break;
    case otRegion:
      text += "<element name=\"_SHAPE_\" type=\"gml:MultiPolygonPropertyType\"/>";
      break;
    case otPoint:
      text += "<element name=\"_SHAPE_\" type=\"gml:PointPropertyType\"/>";
      break;
    case otNone:
      break;
  }
  text += "</sequence></extension></complexContent></complexType></schema>";
  // Moving the writer into a local releases it when this function ends, whether or not the write
  // succeeds; a failure leaves the schema unfinishable, hence FBroken.
  std::unique_ptr<TTextFileWriter> xsd = std::move(FOutXSD);
  try {
    xsd->write(text);
    xsd->Close();
  } catch (...) {
    FBroken = true;
    throw;
  }
}

void TGISWriterGML2::Flush() {
  try {
    // FBuf is cleared only after a successful write; a failure makes the table uncompletable.
    FOutGML->write(FBuf);
  } catch (...) {
    FBroken = true;
    throw;
  }
  FBuf.clear();
}

void TGISWriterGML2::AppendPoint(double x, double y) {
  AppendCoordinate(FBuf, x);
  FBuf += ',';
  AppendCoordinate(FBuf, y);
}

void TGISWriterGML2::FeatureStart() {
  // FeatureStart appends to FBuf; callers clear it first.
  FBuf += "<gml:featureMember><";
  FBuf += FFileName2;
  FBuf += '>';
  for (std::int32_t i = 1; i <= FNumFields; ++i) {
    const TFieldInfo& field = FFieldInfo[static_cast<std::size_t>(i)];
    const std::string& name = FNames[static_cast<std::size_t>(i) - 1];
    const std::string& value = FSL[static_cast<std::size_t>(i) - 1];
    std::size_t length = 0;
    switch (field.FieldType) {
      case gfChar:
        FBuf += '<' + name + '>';
        AppendXmlEscaped(FBuf, value);
        FBuf += "</" + name + '>';
        continue;
      case gfLogical:
        FBuf.append(1, '<').append(name).append(1, '>');
        // Logical values are written as 1 or 0, per the schema's boolean type.
        FBuf.append(IsTrueText(value) ? "1" : "0").append("</").append(name).append(1, '>');
        continue;
      case gfDate:
        length = 8;
        break;
      case gfTime:
        length = 9;
        break;
      case gfDateTime:
        length = 17;
        break;
      default:
        if (NumberValue(value, field.FieldType, FValue)) {
          FBuf.append(1, '<').append(name).append(1, '>');
          FBuf.append(FValue).append("</").append(name).append(1, '>');
        }
        // A number that NumberValue rejects gets no element at all.
        continue;
    }
    // Length 8 for dates, 9 for times and 17 for date-times; a 7-character date, for example, is
    // written as xsi:nil.
    if (value.size() != length) {
      FBuf += '<' + name + " xsi:nil=\"true\"/>";
      continue;
    }
    FBuf += '<' + name + '>';
    AppendXmlEscaped(FBuf, field.FieldType == gfDate   ? DateToISO(value)
                           : field.FieldType == gfTime ? TimeToISO(value)
                                                       : DateTimeToISO(value));
    FBuf += "</" + name + '>';
  }
}

void TGISWriterGML2::AddLine(double X1, double Y1, double X2, double Y2,
                             const std::string& Attrib) {
  if (FObjectTypes == otPline) {
    CheckFinitePoint(X1, Y1);
    CheckFinitePoint(X2, Y2);
  }
  TGISWriter::AddLine(X1, Y1, X2, Y2, Attrib);
}

void TGISWriterGML2::AddPoint(double X, double Y, const std::string& Attrib) {
  // Outside a point table AddPoint writes and counts nothing.
  if (FObjectTypes != otPoint) return;
  CheckRecordStart();
  CheckFinitePoint(X, Y);
  SplitAttributes(Attrib);
  FBuf.clear();
  FeatureStart();
  FBuf += "<_SHAPE_><gml:Point srsName = 'epsg:" + std::to_string(epsg) + "'><gml:coordinates>";
  AppendPoint(X, Y);
  FBuf += "</gml:coordinates></gml:Point></_SHAPE_></" + FFileName2 + "></gml:featureMember>";
  Flush();
  UpdateBounds(X, Y);
  ++FWrittenRecords;
}

void TGISWriterGML2::StartObject(std::int32_t NumParts, const std::string& Attrib) {
  // In a point table an object may have at most one section, which WriteSection checks holds
  // exactly one point.
  if (FObjectTypes == otPoint && NumParts > 1) {
    throw EInvalidParameter(Format("A point record holds one point, not %d sections", NumParts));
  }
  SplitAttributes(Attrib);
  FBuf.clear();
  FeatureStart();
  const bool shape = FObjectTypes != otNone;
  if (shape) FBuf += "<_SHAPE_>";
  // With no parts the feature is complete here. For otNone with parts, the feature element stays
  // open until WriteSection closes it at the last section.
  if (NumParts <= 0 || !shape) {
    if (shape) FBuf += "</_SHAPE_>";
    if (NumParts <= 0) FBuf += "</" + FFileName2 + "></gml:featureMember>";
  } else if (FObjectTypes == otPline) {
    FBuf += "<gml:MultiLineString srsName = 'epsg:" + std::to_string(epsg) + "'>";
  } else if (FObjectTypes == otRegion) {
    FBuf += "<gml:MultiPolygon srsName = 'epsg:" + std::to_string(epsg) + "'>";
  }
  Flush();
  TGISWriter::StartObject(NumParts, Attrib);
  // No polygon is open at the start of an object.
  Fprevious = false;
  ++FWrittenRecords;
}

void TGISWriterGML2::WriteSection(std::int32_t Index, const TFloatPointArrayEx& section) {
  if (FObjectTypes == otPoint && section.Count != 1) {
    throw EInvalidParameter(Format("A point record holds one point, not %d", section.Count));
  }
  CheckFiniteSection(section);
  TGISWriter::WriteSection(Index, section);
  FBuf.clear();
  const auto coordinates = [&] {
    FBuf += "<gml:coordinates>";
    for (std::int32_t i = 0; i < section.Count; ++i) {
      const TFloatPoint& p = section.Pnt[static_cast<std::size_t>(i)];
      AppendPoint(p.x, p.y);
      FBuf += ' ';
    }
    FBuf += "</gml:coordinates>";
  };
  // FWrittenParts already includes this section, so it equals FNumParts on the last one.
  const bool last = FWrittenParts == FNumParts;
  switch (FObjectTypes) {
    case otRegion: {
      // A hole with no polygon to belong to is written as the outer ring of one.
      const bool hole = Index > 0 && Fprevious;
      if (hole) {
        FBuf += "<gml:innerBoundaryIs>";
      } else {
        // A new outer ring first closes the polygon before it.
        if (Fprevious) FBuf += "</gml:Polygon></gml:polygonMember>";
        FBuf += "<gml:polygonMember><gml:Polygon><gml:outerBoundaryIs>";
        Fprevious = true;
      }
      FBuf += "<gml:LinearRing>";
      coordinates();
      FBuf += "</gml:LinearRing>";
      FBuf += hole ? "</gml:innerBoundaryIs>" : "</gml:outerBoundaryIs>";
      if (last) FBuf += "</gml:Polygon></gml:polygonMember></gml:MultiPolygon>";
      break;
    }
    case otPline:
      FBuf += "<gml:lineStringMember><gml:LineString>";
      coordinates();
      FBuf += "</gml:LineString></gml:lineStringMember>";
      if (last) FBuf += "</gml:MultiLineString>";
      break;
    case otPoint:
      FBuf += "<gml:Point srsName = 'epsg:" + std::to_string(epsg) + "'><gml:coordinates>";
      AppendPoint(section.Pnt[0].x, section.Pnt[0].y);
      FBuf += "</gml:coordinates></gml:Point>";
      break;
    case otNone:
      break;
  }
  // The last section closes the shape and the feature element and resets Fprevious for the next
  // object.
  if (last) {
    if (FObjectTypes != otNone) FBuf += "</_SHAPE_>";
    FBuf += "</" + FFileName2 + "></gml:featureMember>";
    Fprevious = false;
  }
  Flush();
  // Bounds are widened only after the flush succeeded, and only for tables with geometry.
  if (FObjectTypes != otNone) {
    for (std::int32_t i = 0; i < section.Count; ++i) {
      const TFloatPoint& p = section.Pnt[static_cast<std::size_t>(i)];
      UpdateBounds(p.x, p.y);
    }
  }
}

void TGISWriterGML2::ReleaseFiles() noexcept {
  FOutGML.reset();
  FOutXSD.reset();
}

void TGISWriterGML2::Close() {
  if (!Fopen) return;
  if (FBroken) {
    Drop();
    throw Exception("A record was left half written; the table cannot be completed");
  }
  TGISWriter::Close();
  Fopen = false;
  try {
    FOutGML->write("</Features>");
    FOutGML->Close();
    // The writers are released before PatchBounds, which works on the closed .xml by its name.
    ReleaseFiles();
    // The placeholders are overwritten only when FXMinG <= FXMaxG; otherwise they stay as written.
    if (FXMinG <= FXMaxG) PatchBounds(".xml", "<gml:X>", "<gml:Y>", "<gml:X>", "<gml:Y>");
  } catch (...) {
    ReleaseFiles();
    // Any failure while finishing removes both the .xml and the .xsd before rethrowing.
    DeleteFiles(FileName, {".xml", ".xsd"});
    throw;
  }
}

void TGISWriterGML2::Drop() {
  ReleaseFiles();
  // Files are deleted only when StartHeader created them.
  if (FFilesCreated) DeleteFiles(FileName, {".xml", ".xsd"});
  TGISWriter::Drop();
}

}  // namespace kvnet
