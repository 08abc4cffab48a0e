/*
 * Writes a GPX 1.1 file. StartHeader opens the file and writes the XML prologue and metadata with
 * zero bounds. Records then arrive either through AddPoint or through StartObject followed by
 * WriteSection, and Close appends the root end tag and fills in the bounds. Each piece of text is
 * gathered in FBuf and written by Flush; if a write throws, Flush marks the writer broken, and
 * Close then drops the file instead of completing a partly written record. StartObject decides for
 * each object whether it is written at all (FWriting), and WriteSection emits its points only in
 * that case.
 */
#include "gisout/kvnet_giswritergpx.h"

#include "foundation/kvnet_exceptions.h"
#include "gisout/kvnet_gistext.h"

namespace kvnet {

TGISWriterGPX::TGISWriterGPX() {
  SetCodepage(kCodePageUtf8);
}

TGISWriterGPX::~TGISWriterGPX() {
  FinishOnDestroy();
}

bool TGISWriterGPX::AcceptsCodepage(std::uint16_t Value) const {
  return Value == kCodePageUtf8;
}

void TGISWriterGPX::StartHeader(std::int32_t NumFields, TObjectTypes ObjectTypes) {
  // Regions are refused before any file is touched, so a refused table leaves nothing on disk.
  if (ObjectTypes == otRegion) throw Exception("GPX format do not support polygon output");
  ReleaseFile();
  TGISWriter::StartHeader(NumFields, ObjectTypes);
  // Cleared so that AppendExtensions builds the element names again for the new field list.
  FNames.clear();
  FWriting = false;
  FOutGPX = std::make_unique<TTextFileWriter>(FileName + ".gpx", kCodePageUtf8, true);
  FFilesCreated = true;
  // The bounds start as zero placeholders; Close replaces them through PatchBounds once a
  // coordinate has been recorded.
  FBuf =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n"
      "<gpx version=\"1.1\" creator=\"kvnet4\" "
      "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:kvnet4=\"";
  FBuf += kProductUri;
  FBuf +=
      "\" xmlns=\"http://www.topografix.com/GPX/1/1\" "
      "xsi:schemaLocation=\"http://www.topografix.com/GPX/1/1 "
      "http://www.topografix.com/GPX/1/1/gpx.xsd\">\r\n"
      "<metadata><bounds minlon=\"0.00000000000000\" minlat=\"0.00000000000000\" "
      "maxlon=\"0.00000000000000\" maxlat=\"0.00000000000000\"/></metadata>\r\n";
  Flush();
}

void TGISWriterGPX::Flush() {
  // A failed write may leave part of FBuf in the file, so FBroken is set and Close refuses to
  // finish the file; FBuf is only cleared after a successful write.
  try {
    FOutGPX->write(FBuf);
  } catch (...) {
    FBroken = true;
    throw;
  }
  FBuf.clear();
}

void TGISWriterGPX::AppendExtensions(std::string& text) {
  // The names are rebuilt whenever their count differs from the field count. For example, after
  // StartHeader has cleared them, three declared fields trigger a rebuild on the first record.
  if (FNames.size() != static_cast<std::size_t>(FNumFields)) {
    FNames = XmlFieldNames(FFieldInfo, FNumFields);
  }
  text += "  <extensions>\r\n";
  // FFieldInfo is indexed from 1, while FNames and FSL are indexed from 0.
  for (std::int32_t i = 1; i <= FNumFields; ++i) {
    const TFieldInfo& field = FFieldInfo[static_cast<std::size_t>(i)];
    const std::string& name = FNames[static_cast<std::size_t>(i) - 1];
    const std::string& value = FSL[static_cast<std::size_t>(i) - 1];
    FValue.clear();
    switch (field.FieldType) {
      case gfChar:
        AppendXmlEscaped(FValue, value);
        break;
      case gfLogical:
        FValue = IsTrueText(value) ? "True" : "False";
        break;
      // Dates and times of the wrong length (missing included) are no value: no element.
      case gfDate:
        if (value.size() != 8) continue;
        AppendXmlEscaped(FValue, DateToISO(value));
        break;
      case gfTime:
        if (value.size() != 9) continue;
        AppendXmlEscaped(FValue, TimeToISO(value));
        break;
      case gfDateTime:
        if (value.size() != 17) continue;
        AppendXmlEscaped(FValue, DateTimeToISO(value));
        break;
      default:
        if (!NumberValue(value, field.FieldType, FValue)) continue;  // no value: no element
    }
    // Each value becomes an element with the kvnet4 prefix declared in the root element, e.g.
    // <kvnet4:NAME>text</kvnet4:NAME>.
    text.append("    <kvnet4:").append(name).append(1, '>');
    text.append(FValue).append("</kvnet4:").append(name).append(">\r\n");
  }
  text += "  </extensions>\r\n";
}

void TGISWriterGPX::AppendWaypoint(double x, double y) {
  FBuf += "<wpt lon=\"";
  AppendDecimal(FBuf, x);
  FBuf += "\" lat=\"";
  AppendDecimal(FBuf, y);
  FBuf += "\">\r\n";
  FBuf += FExtensions;
  FBuf += "</wpt>\r\n";
}

void TGISWriterGPX::AddLine(double X1, double Y1, double X2, double Y2, const std::string& Attrib) {
  if (FObjectTypes == otPline) {
    CheckFinitePoint(X1, Y1);
    CheckFinitePoint(X2, Y2);
  }
  TGISWriter::AddLine(X1, Y1, X2, Y2, Attrib);
}

void TGISWriterGPX::AddPoint(double X, double Y, const std::string& Attrib) {
  // Points in a table of another kind are ignored silently and do not count as records.
  if (FObjectTypes != otPoint) return;
  // Both checks run before any text is built, so a rejected point writes nothing; the bounds and
  // the count change only after Flush has succeeded.
  CheckRecordStart();
  CheckFinitePoint(X, Y);
  SplitAttributes(Attrib);
  FExtensions.clear();
  AppendExtensions(FExtensions);
  FBuf.clear();
  AppendWaypoint(X, Y);
  Flush();
  UpdateBounds(X, Y);
  ++FWrittenRecords;
}

void TGISWriterGPX::StartObject(std::int32_t NumParts, const std::string& Attrib) {
  // Only one-section lines (routes) and one-section point objects (waypoints) fit GPX.
  const bool writing = NumParts == 1 && (FObjectTypes == otPline || FObjectTypes == otPoint);
  if (writing) {
    SplitAttributes(Attrib);
    FExtensions.clear();
    AppendExtensions(FExtensions);
    if (FObjectTypes == otPline) {
      // A route's opening tag and extensions are written now; its points and closing tag follow in
      // WriteSection. For point objects, FExtensions is kept and repeated in every waypoint.
      FBuf = "<rte>\r\n" + FExtensions;
      Flush();
    }
  }
  TGISWriter::StartObject(NumParts, Attrib);
  FWriting = writing;
  if (writing) ++FWrittenRecords;
}

void TGISWriterGPX::WriteSection(std::int32_t Index, const TFloatPointArrayEx& section) {
  // Objects that are skipped are not checked, so their coordinates cannot make the call fail.
  if (FWriting) CheckFiniteSection(section);
  TGISWriter::WriteSection(Index, section);
  if (!FWriting) return;
  FBuf.clear();
  for (std::int32_t i = 0; i < section.Count; ++i) {
    const TFloatPoint& p = section.Pnt[static_cast<std::size_t>(i)];
    // Every point of a point object becomes its own waypoint, and each one carries the same
    // extensions.
    if (FObjectTypes == otPoint) {
      AppendWaypoint(p.x, p.y);
      continue;
    }
    FBuf += "  <rtept lon=\"";
    AppendDecimal(FBuf, p.x);
    FBuf += "\" lat=\"";
    AppendDecimal(FBuf, p.y);
    FBuf += "\">\r\n  </rtept>\r\n";
  }
  // The route is closed here because only one-section objects are written, which makes this
  // section the last one.
  if (FObjectTypes == otPline) FBuf += "</rte>\r\n";
  Flush();
  // The bounds are widened only after the text has reached the file.
  for (std::int32_t i = 0; i < section.Count; ++i) {
    const TFloatPoint& p = section.Pnt[static_cast<std::size_t>(i)];
    UpdateBounds(p.x, p.y);
  }
  FWriting = false;
}

void TGISWriterGPX::ReleaseFile() noexcept {
  FOutGPX.reset();
}

void TGISWriterGPX::Close() {
  if (!Fopen) return;
  // A broken writer deletes its file and throws instead of closing a document that holds half a
  // record.
  if (FBroken) {
    Drop();
    throw Exception("A record was left half written; the table cannot be completed");
  }
  TGISWriter::Close();
  Fopen = false;
  try {
    FOutGPX->write("</gpx>");
    FOutGPX->Close();
    ReleaseFile();
    // FXMinG is at most FXMaxG only when a coordinate was recorded; otherwise the zero
    // placeholders stay.
    if (FXMinG <= FXMaxG) {
      PatchBounds(".gpx", "minlon=\"", "minlat=\"", "maxlon=\"", "maxlat=\"");
    }
  } catch (...) {
    ReleaseFile();
    DeleteFiles(FileName, {".gpx"});
    throw;
  }
}

void TGISWriterGPX::Drop() {
  ReleaseFile();
  // Files are deleted only when this writer created them.
  if (FFilesCreated) DeleteFiles(FileName, {".gpx"});
  TGISWriter::Drop();
}

}  // namespace kvnet
