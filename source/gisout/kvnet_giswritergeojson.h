// The GeoJSON writer: one FeatureCollection, without line breaks, to FileName + ".geojson" (UTF-8
// without byte-order mark) or, when FileName is empty, into memory, where Close hands the whole
// text to the GeoJSON field. Points are written whatever the table kind; polylines become
// LineString or MultiLineString, regions Polygon or MultiPolygon (a region of several outer rings
// is a MultiPolygon also without the multiPolygon flag). As RFC 7946 asks, outer rings are written
// counter-clockwise and holes clockwise, reversed where the caller's ring runs the other way (the
// other formats keep the caller's orientation). Text is escaped so that the output is
// ASCII; missing numbers, NaN and infinities are null, and so are dates and times of the wrong
// length. A record is written when its last section arrives, so a record that fails leaves
// nothing behind.
#pragma once

#include <memory>
#include <string>

#include "gisout/kvnet_flexwriter.h"
#include "gisout/kvnet_giswriter.h"

namespace kvnet {

class TGISWriterGeoJSON : public TGISWriter {
 public:
  TGISWriterGeoJSON();
  ~TGISWriterGeoJSON() override;

  void StartHeader(std::int32_t NumFields, TObjectTypes ObjectTypes) override;
  // Checks both points first, so a line that cannot be written leaves no record behind.
  void AddLine(double X1, double Y1, double X2, double Y2, const std::string& Attrib) override;
  void AddPoint(double X, double Y, const std::string& Attrib) override;
  void Close() override;
  // Closes the writer and deletes its file (or forgets the text collected in memory).
  void Drop() override;

 protected:
  void StartObject(std::int32_t NumParts, const std::string& Attrib) override;
  void WriteSection(std::int32_t Index, const TFloatPointArrayEx& section) override;
  bool AcceptsCodepage(std::uint16_t Value) const override;

 private:
  // The feature's start and its properties from the current values (FSL) in FBuf.
  void FeatureStart();
  // The section's points as a position list, last point first when reversed.
  void AppendPointList(const TFloatPointArrayEx& section, bool reversed);
  void AppendPosition(double x, double y);
  void Flush();
  void ReleaseSink() noexcept;

  std::unique_ptr<TFlexWriter> s;
  bool FFirst = true;           // no feature written yet
  std::int32_t FPolygons = 0;   // polygons of the current region
  std::int32_t FPositions = 0;  // points of the current point-table object
  std::string FBuf;             // the current feature up to its geometry
  std::string FGeom;            // the current feature's coordinates
  std::string FValue;
};

}  // namespace kvnet
