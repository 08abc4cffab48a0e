// The GML 2 writer: a feature collection in FileName + ".xml" and its XML schema in
// FileName + ".xsd" (both UTF-8 with byte-order mark, without line breaks). The feature type is
// named after the file name part of FileName, each field is an element of that type, and the
// geometry is the element _SHAPE_ (MultiLineString, MultiPolygon or Point). The collection's box
// is written as placeholders and filled with the extent of the written coordinates on Close.
// Names that XML cannot hold as element names are made valid (see XmlName).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "foundation/kvnet_textfile.h"
#include "gisout/kvnet_giswriter.h"

namespace kvnet {

class TGISWriterGML2 : public TGISWriter {
 public:
  TGISWriterGML2();
  ~TGISWriterGML2() override;

  void StartHeader(std::int32_t NumFields, TObjectTypes ObjectTypes) override;
  void AddField(const std::string& FieldName, TGISField Field, std::uint8_t Width,
                std::uint8_t decimals) override;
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
  void FinishSchema();
  // The feature's start and its values (FSL) in FBuf.
  void FeatureStart();
  void AppendPoint(double x, double y);
  void Flush();
  void ReleaseFiles() noexcept;

  std::unique_ptr<TTextFileWriter> FOutGML;
  std::unique_ptr<TTextFileWriter> FOutXSD;
  bool Fprevious = false;           // a polygon member is open
  std::string FFileName2;           // the feature type name
  std::vector<std::string> FNames;  // element names of the fields
  std::string FBuf;
  std::string FValue;
};

}  // namespace kvnet
