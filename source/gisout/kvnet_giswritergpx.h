// The GPX 1.1 writer: FileName + ".gpx" (UTF-8 with byte-order mark, CR LF line ends). Points
// become waypoints, polylines of exactly one section become routes; GPX holds nothing else, so
// objects of several sections (or none) are left out and a region table is refused. The values
// of a record go into the extensions of its waypoint or route, one element per field in the
// library's namespace. The metadata's bounds are filled on Close.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "foundation/kvnet_textfile.h"
#include "gisout/kvnet_giswriter.h"

namespace kvnet {

class TGISWriterGPX : public TGISWriter {
 public:
  TGISWriterGPX();
  ~TGISWriterGPX() override;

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
  // The extensions of the current values (FSL) in text.
  void AppendExtensions(std::string& text);
  void AppendWaypoint(double x, double y);
  void Flush();
  void ReleaseFile() noexcept;

  std::unique_ptr<TTextFileWriter> FOutGPX;
  std::vector<std::string> FNames;  // element names of the fields
  bool FWriting = false;            // the current object is written
  std::string FExtensions;          // the current object's extensions
  std::string FBuf;
  std::string FValue;
};

}  // namespace kvnet
