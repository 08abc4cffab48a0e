/*
 * Turns numbers into text that never depends on the locale. Floating-point values go through
 * std::to_chars in scientific form, SplitScientific reduces that text to a digit string and a
 * decimal exponent, and LayoutGeneral places the point or writes an exponent from those two parts.
 * SpecialText handles NaN, infinities and zero first, because they have no digits to split.
 * FormatArgs walks a printf-like format string, takes one TFormatArg for each recognised specifier
 * in order, converts it with these helpers and pads the result. TruncNoise stands apart: it
 * converts a computed double to an integer without losing whole numbers to rounding error.
 */
#include "foundation/kvnet_format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

#include "foundation/kvnet_exceptions.h"

namespace kvnet {

namespace {

// Decimal digits and exponent of a finite, non-zero magnitude: value = d.ddd x 10^exponent,
// with trailing zeros removed from the digits.
struct TDecimal {
  // Only the digits, with no point and no sign.
  std::string digits;
  // Power of ten of the first digit.
  int exponent = 0;
};

TDecimal SplitScientific(std::string_view text) {
  // text is "d.dddde-xx" or "de+xx" as std::to_chars writes it.
  TDecimal d;
  // Scientific output from to_chars always contains an exponent, so e is found. For example,
  // "2.50000e-06" gives the digits "250000", trimmed to "25", and the exponent -6.
  const auto e = text.find('e');
  for (const char c : text.substr(0, e)) {
    if (c != '.') d.digits.push_back(c);
  }
  const std::string_view exp = text.substr(e + 1);
  // from_chars accepts a leading '-' but not '+', so a plus sign is skipped by hand.
  std::from_chars(exp.data() + (exp[0] == '+' ? 1 : 0), exp.data() + exp.size(), d.exponent);
  // At least one digit is kept.
  while (d.digits.size() > 1 && d.digits.back() == '0')
    d.digits.pop_back();
  return d;
}

// The digits in the general layout; plain (never the exponent form) when asked.
std::string LayoutGeneral(bool negative, const TDecimal& d, int precision, bool plain = false) {
  std::string out = negative ? "-" : "";
  const int count = static_cast<int>(d.digits.size());
  // The exponent form is used for magnitudes below 1e-5, or when there are more integer digits
  // than precision allows. Digits "15" with exponent 20 and precision 15 give "1.5E20".
  if (!plain && (d.exponent < -5 || d.exponent >= precision)) {
    out += d.digits[0];
    if (count > 1) {
      out += '.';
      out.append(d.digits, 1);
    }
    out += 'E';
    out += std::to_string(d.exponent);
  } else if (d.exponent >= 0) {
    const int intDigits = d.exponent + 1;
    // A whole number whose digits run out early is filled with zeros: digits "15" with exponent 3
    // give "1500".
    if (count <= intDigits) {
      out += d.digits;
      out.append(static_cast<size_t>(intDigits - count), '0');
    } else {
      // Digits "12345" with exponent 1 split after two digits, giving "12.345".
      out.append(d.digits, 0, static_cast<size_t>(intDigits));
      out += '.';
      out.append(d.digits, static_cast<size_t>(intDigits));
    }
  } else {
    // Digits "25" with exponent -6 get five zeros after "0.", giving "0.0000025".
    out += "0.";
    out.append(static_cast<size_t>(-d.exponent - 1), '0');
    out += d.digits;
  }
  return out;
}

// NaN, infinities and zeros; returns false for every other value.
bool SpecialText(double value, std::string& out) {
  if (std::isnan(value)) {
    out = "NAN";
  } else if (std::isinf(value)) {
    out = value > 0 ? "INF" : "-INF";
  } else if (value == 0) {
    out = "0";
  } else {
    return false;
  }
  return true;
}

// Inserts a comma before each group of three integer digits counted from the point. "-1234567.50"
// becomes "-1,234,567.50"; the sign and the fraction are copied unchanged.
std::string GroupThousands(const std::string& fixed) {
  // fixed is [-]digits[.digits]
  const size_t start = (!fixed.empty() && fixed[0] == '-') ? 1 : 0;
  size_t end = fixed.find('.');
  if (end == std::string::npos) end = fixed.size();
  std::string out = fixed.substr(0, start);
  for (size_t i = start; i < end; ++i) {
    out += fixed[i];
    const size_t left = end - i - 1;
    if (left > 0 && left % 3 == 0) out += ',';
  }
  out.append(fixed, end);
  return out;
}

// Text that is already as wide as width, or wider, is returned unchanged and never cut; a width of
// 0 means no padding.
std::string Pad(std::string text, int width, bool leftJustify) {
  if (width > 0 && static_cast<int>(text.size()) < width) {
    const std::string fill(static_cast<size_t>(width) - text.size(), ' ');
    text = leftJustify ? text + fill : fill + text;
  }
  return text;
}

// Text and floating-point arguments print exactly as AsText writes them, and minDigits is ignored
// for them. Integers are zero-padded after the sign, so -42 with minDigits 5 gives "-00042".
std::string IntegerText(const TFormatArg& arg, int minDigits) {
  if (arg.GetKind() == TFormatArg::Kind::akText) return arg.AsText();
  if (arg.GetKind() == TFormatArg::Kind::akDouble || arg.GetKind() == TFormatArg::Kind::akSingle) {
    return arg.AsText();
  }
  std::string text = arg.AsText();
  const bool negative = !text.empty() && text[0] == '-';
  std::string digits = negative ? text.substr(1) : text;
  if (minDigits > 0 && static_cast<int>(digits.size()) < minDigits) {
    digits.insert(0, static_cast<size_t>(minDigits) - digits.size(), '0');
  }
  return (negative ? "-" : "") + digits;
}

// A double rounded to `precision` significant digits, in the general layout or plain.
std::string FormatDigits(double value, int precision, bool plain) {
  std::string special;
  if (SpecialText(value, special)) return special;
  // A precision of 0 or less means 15, and more than 17 is cut to 17.
  if (precision < 1) precision = 15;
  precision = std::min(precision, 17);
  char buffer[64];
  // Scientific form with precision - 1 digits after the point gives precision significant digits,
  // rounded. The magnitude is printed and the sign is passed separately.
  const auto res = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value),
                                 std::chars_format::scientific, precision - 1);
  return LayoutGeneral(value < 0, SplitScientific(std::string_view(buffer, res.ptr - buffer)),
                       precision, plain);
}

}  // namespace

std::string FormatGeneral(double value, int precision) {
  return FormatDigits(value, precision, false);
}

std::string FormatDecimal(double value, int precision) {
  return FormatDigits(value, precision, true);
}

// Without a precision, to_chars writes the shortest digits that read back as the same float. The
// layout still switches to the exponent form beyond 15 integer digits.
std::string FormatGeneral(float value) {
  std::string special;
  if (SpecialText(value, special)) return special;
  char buffer[64];
  const auto res = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value),
                                 std::chars_format::scientific);
  return LayoutGeneral(value < 0, SplitScientific(std::string_view(buffer, res.ptr - buffer)), 15);
}

std::string FormatFixed(double value, int decimals) {
  // NaN and the infinities take their general spellings "NAN", "INF" and "-INF".
  if (!std::isfinite(value)) return FormatGeneral(value);
  if (decimals < 0) decimals = 0;
  char buffer[400];
  const auto res =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  std::string text(buffer, res.ptr);
  // Never print a negative zero such as "-0.00".
  if (text[0] == '-' && text.find_first_not_of("-0.") == std::string::npos) text.erase(0, 1);
  return text;
}

std::int64_t TruncNoise(double x) {
  // The limit 9.2e18 lies just below the largest int64, so both casts below stay in range.
  if (!std::isfinite(x) || std::fabs(x) >= 9.2e18) {
    throw EOutOfRange(Format("Value %g can not be converted to an integer", x));
  }
  const double nearest = std::nearbyint(x);
  // Products and differences of values read from text carry a relative error of a few units in
  // the last place; 1e-12 relative is far above that and far below any intended fraction.
  if (std::fabs(x - nearest) <= 1e-12 * std::max(1.0, std::fabs(x))) {
    return static_cast<std::int64_t>(nearest);
  }
  return static_cast<std::int64_t>(std::trunc(x));
}

// Floating-point values truncate toward zero. Unlike TruncNoise, a non-finite or out-of-range
// value gives 0 instead of throwing, and text or no value also gives 0.
std::int64_t TFormatArg::AsInt64() const {
  switch (FKind) {
    case Kind::akSigned:
      return FInt;
    case Kind::akUnsigned:
      return static_cast<std::int64_t>(FUInt);
    case Kind::akDouble:
    case Kind::akSingle:
      return std::isfinite(FDouble) && std::fabs(FDouble) < 9.2e18
                 ? static_cast<std::int64_t>(FDouble)
                 : 0;
    default:
      return 0;
  }
}

double TFormatArg::AsDouble() const {
  switch (FKind) {
    case Kind::akSigned:
      return static_cast<double>(FInt);
    case Kind::akUnsigned:
      return static_cast<double>(FUInt);
    case Kind::akDouble:
    case Kind::akSingle:
      return FDouble;
    default:
      return 0;
  }
}

std::string TFormatArg::AsText() const {
  switch (FKind) {
    case Kind::akSigned:
      return std::to_string(FInt);
    case Kind::akUnsigned:
      return std::to_string(FUInt);
    case Kind::akDouble:
      return FormatGeneral(FDouble);
    case Kind::akSingle:
      // A single is stored widened to double, and narrowing it back is exact, so the float
      // overload prints the shortest text of the original value.
      return FormatGeneral(static_cast<float>(FDouble));
    case Kind::akText:
      return std::string(FText);
    default:
      return {};
  }
}

// A signed value is masked to the width of its own type, so an int32 of -1 gives "FFFFFFFF" rather
// than sixteen F's. Non-integer arguments fall back to AsText.
std::string TFormatArg::AsHex() const {
  std::uint64_t bits = 0;
  if (FKind == Kind::akSigned) {
    bits = static_cast<std::uint64_t>(FInt);
    if (FIntBytes < 8) bits &= (std::uint64_t{1} << (8 * FIntBytes)) - 1;
  } else if (FKind == Kind::akUnsigned) {
    bits = FUInt;
  } else {
    return AsText();
  }
  char buffer[24];
  const auto res = std::to_chars(buffer, buffer + sizeof buffer, bits, 16);
  std::string text(buffer, res.ptr);
  for (char& c : text) {
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

std::string FormatArgs(std::string_view fmt, std::span<const TFormatArg> args) {
  std::string out;
  out.reserve(fmt.size() + 16 * args.size());
  // Index of the next unused argument. Only a recognised specifier that still has an argument left
  // consumes one.
  size_t next = 0;
  size_t i = 0;
  while (i < fmt.size()) {
    const char c = fmt[i];
    if (c != '%') {
      out += c;
      ++i;
      continue;
    }
    const size_t start = i++;
    if (i < fmt.size() && fmt[i] == '%') {
      out += '%';
      ++i;
      continue;
    }
    const bool leftJustify = i < fmt.size() && fmt[i] == '-';
    if (leftJustify) ++i;
    int width = 0;
    // Digits stop being taken once the width reaches 1000, which bounds the padding; the precision
    // loop below does the same.
    while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9' && width < 1000) {
      width = width * 10 + (fmt[i++] - '0');
    }
    // -1 means no precision was given; "%.f" gives 0.
    int precision = -1;
    if (i < fmt.size() && fmt[i] == '.') {
      ++i;
      precision = 0;
      while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9' && precision < 1000) {
        precision = precision * 10 + (fmt[i++] - '0');
      }
    }
    if (i >= fmt.size()) {  // a dangling specifier is copied as it stands
      out.append(fmt, start);
      break;
    }
    // OR-ing with 0x20 lower-cases ASCII letters, so 'D' becomes 'd'. Non-letters map to
    // characters outside the accepted set.
    const char type = static_cast<char>(fmt[i] | 0x20);  // case-insensitive like %D, %S
    ++i;
    // An unknown type, or a specifier with no argument left, is copied as written: "%q" stays "%q"
    // and no argument is used.
    if (next >= args.size() || std::string_view("duxfnegs").find(type) == std::string_view::npos) {
      out.append(fmt, start, i - start);
      continue;
    }
    const TFormatArg& arg = args[next++];
    std::string text;
    switch (type) {
      case 'd':
      case 'u':
        text = IntegerText(arg, precision);
        break;
      case 'x':
        text = arg.AsHex();
        if (precision > 0 && static_cast<int>(text.size()) < precision) {
          text.insert(0, static_cast<size_t>(precision) - text.size(), '0');
        }
        break;
      case 'f':
        text = arg.GetKind() == TFormatArg::Kind::akText
                   ? arg.AsText()
                   : FormatFixed(arg.AsDouble(), precision < 0 ? 2 : precision);
        break;
      case 'n':
        text = arg.GetKind() == TFormatArg::Kind::akText
                   ? arg.AsText()
                   : GroupThousands(FormatFixed(arg.AsDouble(), precision < 0 ? 2 : precision));
        break;
      case 'e': {
        if (arg.GetKind() == TFormatArg::Kind::akText || !std::isfinite(arg.AsDouble())) {
          text = arg.AsText();
          break;
        }
        char buffer[64];
        // The default of 14 digits after the point gives 15 significant digits, and more than 40
        // is cut to 40. Unlike the general format, the exponent keeps its sign and at least two
        // digits, as in "1.50000000000000E+20".
        const auto res = std::to_chars(buffer, buffer + sizeof buffer, arg.AsDouble(),
                                       std::chars_format::scientific,
                                       precision < 0 ? 14 : std::min(precision, 40));
        text.assign(buffer, res.ptr);
        for (char& ch : text) {
          if (ch == 'e') ch = 'E';
        }
        break;
      }
      case 'g': {
        // A single without precision keeps its own shortest text (AsText); a double or an
        // explicit precision goes through the general format.
        const auto kind = arg.GetKind();
        const bool general = kind == TFormatArg::Kind::akDouble ||
                             (kind == TFormatArg::Kind::akSingle && precision >= 0);
        // A precision of 0 or none means 15. Integer and text arguments are printed by AsText.
        text =
            general ? FormatGeneral(arg.AsDouble(), precision <= 0 ? 15 : precision) : arg.AsText();
        break;
      }
      default:  // 's'
        text = arg.AsText();
        // The text is cut to at most precision bytes.
        if (precision >= 0 && static_cast<int>(text.size()) > precision) {
          text.resize(static_cast<size_t>(precision));
        }
        break;
    }
    // Padding is applied after conversion, so the width counts the sign, commas and exponent.
    out += Pad(std::move(text), width, leftJustify);
  }
  return out;
}

}  // namespace kvnet
