// Text rules shared by the KML, GML, GPX and GeoJSON writers: escaping for XML and JSON, element
// names that XML accepts, attribute values converted by field type, and coordinates.
//
// Every output of these writers must stay valid whatever the data: characters that XML 1.0 cannot
// hold at all (most control characters, U+FFFE, U+FFFF) are removed, tab, line feed and carriage
// return are written as character references so that no parser normalises them away, and text
// that is not valid UTF-8 reads as U+FFFD. A missing numeric value, and NaN or an infinity, has
// no number form: JSON writes null and the XML formats leave the value out.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/kvnet_gistypes.h"
#include "foundation/kvnet_types.h"

namespace kvnet {

// Appends s with ", &, ', < and > as entities and the control characters handled as above.
void AppendXmlEscaped(std::string& out, std::string_view s);
std::string XmlEscape(std::string_view s);

// Appends s as the inside of a JSON string: \b \t \n \f \r \" \/ \\ for those characters, every
// other character below 32 or above 126 as \uXXXX (upper-case digits; a surrogate pair above
// U+FFFF), invalid UTF-8 as \uFFFD.
void AppendJsonEscaped(std::string& out, std::string_view s);
std::string JsonEscape(std::string_view s);

// A name XML accepts as an element name without a prefix: characters a name cannot hold become
// '_', and a name that cannot start as it does gets a leading '_'.
std::string XmlName(std::string_view s);

// The element names of fields 1..numFields of a field list (entry 0 unused), made valid by
// XmlName and unique by a suffix "_2", "_3", ... where two would be equal.
std::vector<std::string> XmlFieldNames(const std::vector<TFieldInfo>& fields,
                                       std::int32_t numFields);

// True for the numeric field types (gfInteger, gfSmallInt, gfDecimal, gfFloat, gfInt64).
bool IsNumericField(TGISField type);

// The text of a numeric value as JSON and XML Schema read it. False, with out empty, for a value
// that is missing (empty) or has no number form (NaN, infinities). Raises for a text that is no
// number ("'%s' is not a valid integer value" for the integer types, "'%s' is not a valid
// floating point value" for the others).
bool NumberValue(std::string_view value, TGISField type, std::string& out);

// Appends a coordinate in the general number format.
void AppendCoordinate(std::string& out, double value);
// Appends a coordinate as a plain decimal number (no exponent), as XML Schema's decimal type
// wants it.
void AppendDecimal(std::string& out, double value);

// Raises EInvalidParameter when a point of the section is not a finite number.
void CheckFiniteSection(const TFloatPointArrayEx& section);
void CheckFinitePoint(double x, double y);

// The last component of a path (after the last '/').
std::string FileNamePart(const std::string& path);

// The base of this library's own XML namespaces.
inline constexpr const char* kProductUri = "http://kvnet.example/kvnet4/";

}  // namespace kvnet
