// The KML 2.2 writer: one Placemark per record in FileName + ".kml" (UTF-8 with byte-order mark),
// its values as an HTML list in the description, one shared style per table kind and an inline
// style when the pen or brush differs from the default. Lines and regions are written as
// MultiGeometry, points as Point; points in a table of another kind are ignored. The file is
// always UTF-8, so the code page stays 65001.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "foundation/kvnet_textfile.h"
#include "gisout/kvnet_giswriter.h"

namespace kvnet {

class TGISWriterKML2 : public TGISWriter {
 public:
  TGISWriterKML2();
  ~TGISWriterKML2() override;

  void StartHeader(std::int32_t NumFields, TObjectTypes ObjectTypes) override;
  // Checks both points first, so a line that cannot be written leaves no record behind.
  void AddLine(double X1, double Y1, double X2, double Y2, const std::string& Attrib) override;
  void AddPoint(double X, double Y, const std::string& Attrib) override;
  void Close() override;
  void Drop() override;

 protected:
  void StartObject(std::int32_t NumParts, const std::string& Attrib) override;
  void WriteSection(std::int32_t Index, const TFloatPointArrayEx& section) override;
  bool AcceptsCodepage(std::uint16_t Value) const override;

 private:
  // The placemark's start, name, style and description for the current values (FSL) in FBuf.
  void PlacemarkStart(const std::string& styleLines);
  void Flush();
  void ReleaseFile() noexcept;

  std::unique_ptr<TTextFileWriter> FOutKML;
  bool Fprevious = false;  // a Polygon element is open
  std::string FBuf;        // text of the current record, written in pieces
  std::string FValue;
};

}  // namespace kvnet
