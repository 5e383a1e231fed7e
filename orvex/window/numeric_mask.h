// Numbers on screen are formatted through masks such as "####.##", "##,###,###,###" or
// " ##.######^^^^". One formatter serves every masked number of the program.
//
// Mask language:
//   "#"     a digit position; the number is right-aligned with blanks before it, and a minus
//           sign takes one position.
//   "."     places the decimal point and fixes the number of decimals, rounded to the nearest
//           (an exact half rounds away from zero; the value is rounded from its exact binary
//           expansion, so 2.675, stored just below, gives 2.67).
//   ","     before the point: the integer digits are grouped by three with commas; the commas
//           of the mask count as field positions.
//   "^^^^"  after a field: exponential form. The first "#" holds the sign (blank when not
//           negative), the remaining "#" before the point the leading digits, then the point,
//           the decimals, "E", the exponent's sign and two digits.
// A value too wide for its field is written whole, preceded by "%". Every other character of
// the mask is copied unchanged. Several fields take several values in order; a mask with more
// values than fields is used again from its start, and output stops at the first field left
// without a value.
#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace orvex {

std::string formatMask(std::string_view mask, std::span<const double> values);
std::string formatMask(std::string_view mask, std::initializer_list<double> values);
std::string formatMask(std::string_view mask, double value);

}  // namespace orvex
