/*
 * Writes a KML 2.2 document. StartHeader opens the file and writes the document name plus one
 * shared style for the table kind. Each record becomes a Placemark that is built in FBuf and
 * written by Flush. Point tables may use AddPoint; otherwise StartObject writes the placemark's
 * start and opens a MultiGeometry, and each WriteSection adds one section, closing the placemark
 * when the last declared section arrives. Fprevious tracks an open Polygon across sections so that
 * holes nest inside it, and a failed write leaves the writer broken so that Close drops the file.
 */
#include "gisout/kvnet_giswriterkml.h"

#include "foundation/kvnet_exceptions.h"
#include "gisout/kvnet_gistext.h"

namespace kvnet {

namespace {

constexpr const char* kEol = "\r\n";

// The stored 0x00BBGGRR colour as six hexadecimal digits: KML's bbggrr order.
std::string Hex6(std::uint32_t color) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text(6, '0');
  // The digits are filled from the right, four bits at a time, and only the low 24 bits are used.
  // For example, 0x0000FF gives "0000FF", which StartObject prefixes with an alpha to make
  // "FF0000FF".
  for (int i = 5; i >= 0; --i, color >>= 4)
    text[static_cast<std::size_t>(i)] = kDigits[color & 0xF];
  return text;
}

}  // namespace

TGISWriterKML2::TGISWriterKML2() {
  SetCodepage(kCodePageUtf8);
}

TGISWriterKML2::~TGISWriterKML2() {
  FinishOnDestroy();
}

bool TGISWriterKML2::AcceptsCodepage(std::uint16_t Value) const {
  return Value == kCodePageUtf8;
}

void TGISWriterKML2::StartHeader(std::int32_t NumFields, TObjectTypes ObjectTypes) {
  ReleaseFile();
  TGISWriter::StartHeader(NumFields, ObjectTypes);
  Fprevious = false;
  FOutKML = std::make_unique<TTextFileWriter>(FileName + ".kml", kCodePageUtf8, true);
  FFilesCreated = true;
  FBuf =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n"
      "<kml xmlns=\"http://www.opengis.net/kml/2.2\">\r\n"
      "<Document>\r\n"
      "<name>";
  // The document is named after the file name part of FileName, escaped for XML.
  AppendXmlEscaped(FBuf, FileNamePart(FileName));
  FBuf += "</name>\r\n";
  // Placemarks that use the default pen or brush refer to these styles as #region, #pline or
  // #point.
  switch (ObjectTypes) {
    case otRegion:
      FBuf +=
          "<Style id=\"region\">\r\n<LineStyle>\r\n<color>ff000000</color>\r\n"
          "<width>0</width>\r\n</LineStyle>\r\n<PolyStyle>\r\n<color>7fffffff</color>\r\n"
          "<outline>0</outline>\r\n</PolyStyle>\r\n</Style>\r\n";
      break;
    case otPline:
      FBuf +=
          "<Style id=\"pline\">\r\n<LineStyle>\r\n<color>ff0000ff</color>\r\n"
          "<width>2</width>\r\n</LineStyle>\r\n</Style>\r\n";
      break;
    case otPoint:
      FBuf +=
          "<Style id=\"point\">\r\n<IconStyle>\r\n<color>ff00ff00</color>\r\n"
          "<scale>0.8</scale>\r\n<Icon>\r\n<href>";
      FBuf += kProductUri;
      FBuf += "icons/circle.png</href>\r\n</Icon>\r\n</IconStyle>\r\n</Style>\r\n";
      break;
    case otNone:
      break;
  }
  Flush();
}

void TGISWriterKML2::Flush() {
  try {
    FOutKML->write(FBuf);
  } catch (...) {
    FBroken = true;  // the file may hold part of the text
    throw;
  }
  FBuf.clear();
}

void TGISWriterKML2::PlacemarkStart(const std::string& styleLines) {
  FBuf += "<Placemark>\r\n<name>Record: ";
  // The count is taken before StartObject or AddPoint increments it, so the first placemark is
  // "Record: 0".
  FBuf += std::to_string(FWrittenRecords);
  FBuf += "</name>\r\n";
  FBuf += styleLines;
  // A table without fields gets no description element.
  if (FNumFields == 0) return;
  // Each field is written as "Name: value" followed by <br>, inside a CDATA section that is shown
  // as HTML.
  FBuf += "<description>\r\n<![CDATA[";
  for (std::int32_t i = 1; i <= FNumFields; ++i) {
    const TFieldInfo& field = FFieldInfo[static_cast<std::size_t>(i)];
    const std::string& value = FSL[static_cast<std::size_t>(i) - 1];
    AppendXmlEscaped(FBuf, field.Name);
    FBuf += ": ";
    switch (field.FieldType) {
      case gfChar:
        AppendXmlEscaped(FBuf, value);
        break;
      case gfDate:
        // A date or time of the wrong length keeps its name with an empty value; unlike the GPX
        // writer, the line is not left out.
        if (value.size() == 8) FBuf += XmlEscape(DateToISO(value));
        break;
      case gfTime:
        if (value.size() == 9) FBuf += XmlEscape(TimeToISO(value));
        break;
      case gfDateTime:
        if (value.size() == 17) FBuf += XmlEscape(DateTimeToISO(value));
        break;
      case gfLogical:
        FBuf += IsTrueText(value) ? "True" : "False";
        break;
      default:
        // FValue is scratch space for the formatted number; a value that is not a number leaves
        // only the name.
        if (NumberValue(value, field.FieldType, FValue)) FBuf += FValue;
    }
    FBuf += "<br>";
  }
  FBuf += "]]>\r\n</description>\r\n";
}

void TGISWriterKML2::AddLine(double X1, double Y1, double X2, double Y2,
                             const std::string& Attrib) {
  if (FObjectTypes == otPline) {
    CheckFinitePoint(X1, Y1);
    CheckFinitePoint(X2, Y2);
  }
  TGISWriter::AddLine(X1, Y1, X2, Y2, Attrib);
}

void TGISWriterKML2::AddPoint(double X, double Y, const std::string& Attrib) {
  // Points in a table of another kind are ignored and do not count as records.
  if (FObjectTypes != otPoint) return;
  CheckRecordStart();
  CheckFinitePoint(X, Y);
  SplitAttributes(Attrib);
  FBuf.clear();
  PlacemarkStart("<styleUrl>#point</styleUrl>\r\n");
  FBuf += "<Point>\r\n<coordinates>";
  AppendCoordinate(FBuf, X);
  FBuf += ',';
  AppendCoordinate(FBuf, Y);
  FBuf += ",0</coordinates>\r\n</Point>\r\n</Placemark>\r\n";
  Flush();
  // The record count rises only after the placemark has been written.
  ++FWrittenRecords;
}

void TGISWriterKML2::StartObject(std::int32_t NumParts, const std::string& Attrib) {
  SplitAttributes(Attrib);
  std::string style;
  if (FObjectTypes == otPline) {
    // A default pen uses the shared style; any other pen gets an inline style with full opacity
    // "FF" and the pen colour.
    if (Pen == TMIPen{}) {
      style = "<styleUrl>#pline</styleUrl>\r\n";
    } else {
      style = "<Style>\r\n<LineStyle>\r\n<color>FF" + Hex6(Pen.Color) +
              "</color>\r\n<width>2</width>\r\n</LineStyle>\r\n</Style>\r\n";
    }
  } else if (FObjectTypes == otRegion) {
    // Only the foreground colour is compared. A different colour is written with the
    // half-transparent alpha "7F".
    if (Brush.fg_color == TMIBrush{}.fg_color) {
      style = "<styleUrl>#region</styleUrl>\r\n";
    } else {
      style =
          "<Style>\r\n<LineStyle>\r\n<color>ff000000</color>\r\n<width>0</width>\r\n"
          "</LineStyle>\r\n<PolyStyle>\r\n<color>7F" +
          Hex6(Brush.fg_color) + "</color>\r\n<outline>0</outline>\r\n</PolyStyle>\r\n</Style>\r\n";
    }
  } else if (FObjectTypes == otPoint) {
    style = "<styleUrl>#point</styleUrl>\r\n";
  }
  FBuf.clear();
  PlacemarkStart(style);
  // A table without geometry writes the values alone, whatever sections follow.
  if (NumParts <= 0 || FObjectTypes == otNone) {
    FBuf += "</Placemark>\r\n";
  } else {
    FBuf += "<MultiGeometry>\r\n";
  }
  Flush();
  TGISWriter::StartObject(NumParts, Attrib);
  // Reset so that the first section of each object opens a new Polygon.
  Fprevious = false;
  ++FWrittenRecords;
}

void TGISWriterKML2::WriteSection(std::int32_t Index, const TFloatPointArrayEx& section) {
  // The section is checked before anything is built, so a non-finite point writes nothing.
  CheckFiniteSection(section);
  TGISWriter::WriteSection(Index, section);
  if (FObjectTypes == otNone) return;
  FBuf.clear();
  // Appends "x,y,0.00000 " for every point, separated by spaces.
  const auto coordinates = [&] {
    FBuf += "<coordinates>";
    for (std::int32_t i = 0; i < section.Count; ++i) {
      const TFloatPoint& p = section.Pnt[static_cast<std::size_t>(i)];
      AppendCoordinate(FBuf, p.x);
      FBuf += ',';
      AppendCoordinate(FBuf, p.y);
      FBuf += ",0.00000 ";
    }
    FBuf += "</coordinates>\r\n";
  };
  if (FObjectTypes == otRegion) {
    // A hole with no polygon to belong to is written as the outer ring of one.
    const bool hole = Index > 0 && Fprevious;
    if (hole) {
      FBuf += "<innerBoundaryIs>\r\n";
    } else {
      // A new outer ring first closes the previous Polygon. For example, sections with Index 0, 1,
      // 0 give one Polygon with a hole, followed by a second Polygon.
      if (Fprevious) FBuf += "</Polygon>\r\n";
      FBuf += "<Polygon>\r\n<outerBoundaryIs>\r\n";
      Fprevious = true;
    }
    FBuf += "<LinearRing>\r\n";
    coordinates();
    FBuf += "</LinearRing>\r\n";
    FBuf += hole ? "</innerBoundaryIs>\r\n" : "</outerBoundaryIs>\r\n";
  } else if (FObjectTypes == otPline) {
    FBuf += "<LineString>\r\n";
    coordinates();
    FBuf += "</LineString>\r\n";
  } else {  // points of a point table's object
    for (std::int32_t i = 0; i < section.Count; ++i) {
      const TFloatPoint& p = section.Pnt[static_cast<std::size_t>(i)];
      FBuf += "<Point>\r\n<coordinates>";
      AppendCoordinate(FBuf, p.x);
      FBuf += ',';
      AppendCoordinate(FBuf, p.y);
      FBuf += ",0</coordinates>\r\n</Point>\r\n";
    }
  }
  // FWrittenParts is counted by the base WriteSection. When it reaches the declared count, the
  // open Polygon, the MultiGeometry and the Placemark are closed.
  if (FWrittenParts == FNumParts) {
    if (Fprevious) FBuf += "</Polygon>\r\n";
    Fprevious = false;
    FBuf += "</MultiGeometry>\r\n</Placemark>\r\n";
  }
  Flush();
}

void TGISWriterKML2::ReleaseFile() noexcept {
  FOutKML.reset();
}

void TGISWriterKML2::Close() {
  if (!Fopen) return;
  if (FBroken) {
    Drop();
    throw Exception("A record was left half written; the table cannot be completed");
  }
  TGISWriter::Close();
  Fopen = false;
  try {
    // Only the end tags are left to write, because each record was flushed as it was built.
    FOutKML->write(std::string("</Document>") + kEol + "</kml>" + kEol);
    FOutKML->Close();
  } catch (...) {
    // A failure while finishing deletes the file, so no truncated document remains.
    ReleaseFile();
    DeleteFiles(FileName, {".kml"});
    throw;
  }
  ReleaseFile();
}

void TGISWriterKML2::Drop() {
  ReleaseFile();
  // Files are deleted only when this writer created them.
  if (FFilesCreated) DeleteFiles(FileName, {".kml"});
  TGISWriter::Drop();
}

}  // namespace kvnet
