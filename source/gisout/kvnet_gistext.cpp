/*
 * Prepares field names, values and coordinates for XML and JSON text output. Strings are escaped
 * byte by byte: ASCII is mapped through fixed tables, and multi-byte UTF-8 is decoded with
 * NextCodePoint so that whole code points are kept, replaced or escaped. XmlName and XmlFieldNames
 * turn field names into element names that are legal and distinct. NumberValue decides whether a
 * field value can be written as a bare number and in what form. The Check functions reject
 * non-finite coordinates before they are formatted.
 */
#include "gisout/kvnet_gistext.h"

#include <charconv>
#include <cmath>
#include <set>

#include "foundation/kvnet_exceptions.h"
#include "foundation/kvnet_format.h"
#include "foundation/kvnet_inifile.h"
#include "foundation/kvnet_unicode.h"

namespace kvnet {

namespace {

// Characters XML 1.0 holds: tab, line feed, carriage return, the rest from U+0020, without the
// surrogates (never decoded) and U+FFFE, U+FFFF.
bool IsXmlChar(char32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c != 0xFFFE && c != 0xFFFF);
}

bool IsNameStartChar(char32_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || (c >= 0xC0 && c <= 0xD6) ||
         (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) || (c >= 0x370 && c <= 0x37D) ||
         (c >= 0x37F && c <= 0x1FFF) || c == 0x200C || c == 0x200D ||
         (c >= 0x2070 && c <= 0x218F) || (c >= 0x2C00 && c <= 0x2FEF) ||
         (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
         (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool IsNameChar(char32_t c) {
  return IsNameStartChar(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
         (c >= 0x300 && c <= 0x36F) || c == 0x203F || c == 0x2040;
}

void AppendHex4(std::string& out, std::uint32_t unit) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4)
    out += kDigits[(unit >> shift) & 0xF];
}

// Whether text is a number as JSON writes one: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
bool IsJsonNumber(std::string_view text) {
  // Rejects leading zeros and bare dots: "-0.5e3" passes, while "01", "1.", "+1" and "" fail.
  std::size_t i = 0;
  const std::size_t n = text.size();
  const auto digits = [&]() {
    const std::size_t start = i;
    while (i < n && text[i] >= '0' && text[i] <= '9')
      ++i;
    return i - start;
  };
  if (i < n && text[i] == '-') ++i;
  if (i < n && text[i] == '0') {
    ++i;
  } else if (digits() == 0) {
    return false;
  }
  if (i < n && text[i] == '.') {
    ++i;
    if (digits() == 0) return false;
  }
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    if (digits() == 0) return false;
  }
  return i == n;
}

}  // namespace

void AppendXmlEscaped(std::string& out, std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    const char c = s[pos];
    // A byte of 0x80 or above starts a multi-byte sequence, which is decoded whole. A malformed
    // sequence becomes U+FFFD; a decoded character XML cannot hold is dropped.
    if (static_cast<unsigned char>(c) >= 0x80) {
      const std::size_t start = pos;
      bool invalid = false;
      const char32_t cp = NextCodePoint(s, pos, &invalid);
      if (invalid) {
        AppendUtf8(out, 0xFFFD);
      } else if (IsXmlChar(cp)) {
        out.append(s.substr(start, pos - start));
      }
      continue;
    }
    ++pos;
    switch (c) {
      case '"':
        out += "&quot;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '\'':
        out += "&apos;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      // Tab, line feed and carriage return are written as character references so they keep their
      // value inside attributes, where XML would otherwise normalize them to spaces.
      case '\t':
        out += "&#9;";
        break;
      case '\n':
        out += "&#10;";
        break;
      case '\r':
        out += "&#13;";
        break;
      default:
        if (static_cast<unsigned char>(c) >= 0x20) out += c;  // other controls cannot be held
    }
  }
}

std::string XmlEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  AppendXmlEscaped(out, s);
  return out;
}

void AppendJsonEscaped(std::string& out, std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    const auto byte = static_cast<unsigned char>(s[pos]);
    if (byte >= 0x80) {
      bool invalid = false;
      const char32_t cp = NextCodePoint(s, pos, &invalid);
      if (cp > 0xFFFF) {
        const char32_t v = cp - 0x10000;
        AppendHex4(out, 0xD800 + (v >> 10));
        AppendHex4(out, 0xDC00 + (v & 0x3FF));
      } else {
        AppendHex4(out, cp);
      }
      continue;
    }
    ++pos;
    switch (byte) {
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      case '"':
        out += "\\\"";
        break;
      case '/':
        out += "\\/";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        if (byte < 32 || byte > 126) {
          AppendHex4(out, byte);
        } else {
          out += static_cast<char>(byte);
        }
    }
  }
}

std::string JsonEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  AppendJsonEscaped(out, s);
  return out;
}

std::string XmlName(std::string_view s) {
  std::string out;
  std::size_t pos = 0;
  bool first = true;
  while (pos < s.size()) {
    const std::size_t start = pos;
    bool invalid = false;
    const char32_t cp = NextCodePoint(s, pos, &invalid);
    // A valid first character that cannot start a name gets a leading underscore and is then kept
    // if it is a name character. "1st" gives "_1st", and "-x" gives "_-x". An undecodable byte
    // anywhere becomes one underscore, so "a b" gives "a_b".
    if (first && !invalid && !IsNameStartChar(cp)) out += '_';
    first = false;
    if (invalid || !IsNameChar(cp)) {
      out += '_';
    } else {
      out.append(s.substr(start, pos - start));
    }
  }
  if (out.empty()) out = "_";
  return out;
}

std::vector<std::string> XmlFieldNames(const std::vector<TFieldInfo>& fields,
                                       std::int32_t numFields) {
  std::vector<std::string> names;
  std::set<std::string> taken;
  // Fields are indexed from 1, so fields[0] is never read. numFields is capped at fields.size() -
  // 1.
  for (std::int32_t i = 1; i <= numFields && static_cast<std::size_t>(i) < fields.size(); ++i) {
    const std::string base = XmlName(fields[static_cast<std::size_t>(i)].Name);
    std::string name = base;
    // Duplicates get numbered suffixes: three fields that all map to "A" give "A", "A_2" and
    // "A_3". A later field really named "A_2" then becomes "A_2_2".
    for (int k = 2; taken.count(name) != 0; ++k)
      name = base + "_" + std::to_string(k);
    taken.insert(name);
    names.push_back(std::move(name));
  }
  return names;
}

bool IsNumericField(TGISField type) {
  return type == gfInteger || type == gfSmallInt || type == gfDecimal || type == gfFloat ||
         type == gfInt64;
}

// Returns false with out empty when the trimmed text is empty or parses to NaN or an infinity.
// Otherwise it returns true with the number's text, or throws when the text is not a number for
// the type.
bool NumberValue(std::string_view value, TGISField type, std::string& out) {
  out.clear();
  std::size_t first = 0;
  std::size_t last = value.size();
  // Any byte up to the space character is trimmed from both ends, so " 1.50 " is checked as
  // "1.50".
  while (first < last && static_cast<unsigned char>(value[first]) <= ' ')
    ++first;
  while (last > first && static_cast<unsigned char>(value[last - 1]) <= ' ')
    --last;
  const std::string_view text = value.substr(first, last - first);
  if (text.empty()) return false;
  const bool integer = type == gfInteger || type == gfSmallInt || type == gfInt64;
  if (integer) {
    std::int64_t number = 0;
    if (TryParseInt64(text, number)) {
      char buffer[24];
      // Integers are rewritten through to_chars in canonical decimal form. 24 bytes hold the 20
      // characters of the most negative int64.
      const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
      out.assign(buffer, result.ptr);
      return true;
    }
  } else if (IsJsonNumber(text)) {
    // Decimal text that is already valid JSON is kept as written, so "1.50" keeps its trailing
    // zero.
    out.assign(text);
    return true;
  }
  // Text that fails the JSON form, such as ".5", falls through to TryParseFloat. When that parses
  // it, FormatGeneral rewrites the number. An integer type whose text only parses as a float, such
  // as "3.5", reaches the throw.
  double number = 0;
  if (TryParseFloat(text, number)) {
    if (!std::isfinite(number)) return false;  // NaN and infinities have no number form
    if (!integer) {
      out = FormatGeneral(number);
      return true;
    }
  }
  throw Exception(Format(
      integer ? "'%s' is not a valid integer value" : "'%s' is not a valid floating point value",
      value));
}

void AppendCoordinate(std::string& out, double value) {
  out += FormatGeneral(value);
}

void AppendDecimal(std::string& out, double value) {
  out += FormatDecimal(value);
}

void CheckFinitePoint(double x, double y) {
  if (!std::isfinite(x) || !std::isfinite(y)) {
    throw EInvalidParameter(Format("Coordinates (%g , %g) are not finite numbers", x, y));
  }
}

void CheckFiniteSection(const TFloatPointArrayEx& section) {
  // Checks the first Count points; the first non-finite point throws and ends the scan.
  for (std::int32_t i = 0; i < section.Count; ++i) {
    const TFloatPoint& p = section.Pnt[static_cast<std::size_t>(i)];
    CheckFinitePoint(p.x, p.y);
  }
}

std::string FileNamePart(const std::string& path) {
  // Splits on '/' only: "dir/a.txt" gives "a.txt", and a path ending in '/' gives an empty string.
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace kvnet
