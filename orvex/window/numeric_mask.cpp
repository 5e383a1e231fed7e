#include "numeric_mask.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace orvex {
namespace {

struct Field {
    int integerHashes = 0;  // "#" before the point (or all of them without a point)
    bool grouped = false;   // a "," before the point
    bool point = false;
    int decimals = 0;
    bool exponent = false;
    int width = 0;  // characters of the mask taken by the field
};

bool startsField(std::string_view mask, size_t i) {
    if (mask[i] == '#') return true;
    return mask[i] == '.' && i + 1 < mask.size() && mask[i + 1] == '#';
}

// Reads the field starting at `i` and returns the index just past it.
size_t parseField(std::string_view mask, size_t i, Field& field) {
    size_t j = i;
    while (j < mask.size()) {
        char c = mask[j];
        if (c == '#') {
            ++field.integerHashes;
        } else if (c == ',' && j + 1 < mask.size() &&
                   (mask[j + 1] == '#' || mask[j + 1] == ',' || mask[j + 1] == '.')) {
            field.grouped = true;
        } else {
            break;
        }
        ++j;
    }
    if (j < mask.size() && mask[j] == '.') {
        field.point = true;
        ++j;
        while (j < mask.size() && mask[j] == '#') {
            ++field.decimals;
            ++j;
        }
    }
    if (mask.substr(j, 4) == "^^^^") {
        field.exponent = true;
        j += 4;
    }
    field.width = static_cast<int>(j - i);
    return j;
}

std::string groupByThree(const std::string& digits) {
    std::string out;
    int count = static_cast<int>(digits.size());
    for (int k = 0; k < count; ++k) {
        if (k > 0 && (count - k) % 3 == 0) out += ',';
        out += digits[k];
    }
    return out;
}

std::string fitField(const std::string& text, int width) {
    if (static_cast<int>(text.size()) > width) return "%" + text;
    return std::string(width - text.size(), ' ') + text;
}

// The exact decimal expansion of a non-negative double: every digit, and how many of them
// stand before the point. A double has at most 1074 fractional digits, so the expansion
// printed with 1100 decimals is exact.
struct Decimal {
    std::string digits;
    int pointIndex = 0;
};

Decimal exactDecimal(double magnitude) {
    static thread_local char buffer[1600];
    std::snprintf(buffer, sizeof buffer, "%.1100f", magnitude);
    std::string text = buffer;
    size_t point = text.find('.');
    return Decimal{text.substr(0, point) + text.substr(point + 1), static_cast<int>(point)};
}

// Keeps the first `keep` digits, rounding half away from zero on the digit after them. A carry
// out of the first digit adds a digit in front.
void roundDigits(Decimal& d, int keep) {
    if (keep < 0) {
        d.digits.insert(0, -keep, '0');
        d.pointIndex -= keep;
        keep = 0;
    }
    bool up = keep < static_cast<int>(d.digits.size()) && d.digits[keep] >= '5';
    d.digits.resize(keep, '0');
    for (int k = keep - 1; up && k >= 0; --k) {
        if (d.digits[k] == '9') {
            d.digits[k] = '0';
        } else {
            ++d.digits[k];
            up = false;
        }
    }
    if (up) {
        d.digits.insert(0, 1, '1');
        ++d.pointIndex;
    }
}

bool isZero(const std::string& digits) {
    return digits.find_first_not_of('0') == std::string::npos;
}

std::string nonFinite(double value) {
    return std::isnan(value) ? "%NAN" : "%INF";
}

std::string formatFixed(const Field& field, double value) {
    if (!std::isfinite(value)) return nonFinite(value);
    Decimal d = exactDecimal(std::fabs(value));
    roundDigits(d, d.pointIndex + field.decimals);
    std::string integerPart = d.digits.substr(0, d.pointIndex);
    std::string fraction = d.digits.substr(d.pointIndex);
    integerPart.erase(0, std::min(integerPart.find_first_not_of('0'), integerPart.size() - 1));
    // A value that rounds to zero shows no minus sign.
    bool negative = value < 0 && !isZero(d.digits);
    if (field.grouped) integerPart = groupByThree(integerPart);
    if (field.integerHashes == 0 && integerPart == "0") integerPart.clear();
    auto compose = [&](const std::string& integerText) {
        return (negative ? "-" : "") + integerText + (field.point ? "." + fraction : "");
    };
    std::string text = compose(integerPart);
    // A leading zero gives way before the field overflows: "#.##" shows -0.5 as "-.50".
    if (static_cast<int>(text.size()) > field.width && integerPart == "0") text = compose("");
    return fitField(text, field.width);
}

std::string formatExponent(const Field& field, double value) {
    if (!std::isfinite(value)) return nonFinite(value);
    bool signPosition = field.integerHashes > 0;
    int leadingDigits = signPosition ? field.integerHashes - 1 : 0;
    int significant = leadingDigits + field.decimals;
    if (significant == 0) {
        leadingDigits = 1;
        significant = 1;
    }
    std::string digits(significant, '0');
    int exponent = 0;
    if (value != 0) {
        Decimal d = exactDecimal(std::fabs(value));
        int first = static_cast<int>(d.digits.find_first_not_of('0'));
        roundDigits(d, first + significant);
        first = static_cast<int>(d.digits.find_first_not_of('0'));
        digits = d.digits.substr(first, significant);
        digits.resize(significant, '0');
        // The exponent of the first digit, shifted for the leading digits before the point.
        exponent = d.pointIndex - first - 1 - (leadingDigits - 1);
    }
    bool negative = value < 0;
    std::string text;
    if (signPosition)
        text += negative ? '-' : ' ';
    else if (negative)
        text += '-';
    text += digits.substr(0, leadingDigits);
    if (field.point) text += '.';
    text += digits.substr(leadingDigits);
    char exponentText[16];
    std::snprintf(exponentText, sizeof exponentText, "E%c%02d", exponent < 0 ? '-' : '+',
                  std::abs(exponent));
    text += exponentText;
    return fitField(text, field.width);
}

}  // namespace

std::string formatMask(std::string_view mask, std::span<const double> values) {
    std::string out;
    size_t next = 0;
    bool anyField = false;
    size_t i = 0;
    while (i < mask.size()) {
        if (!startsField(mask, i)) {
            out += mask[i++];
        } else {
            if (next == values.size()) return out;
            anyField = true;
            Field field;
            i = parseField(mask, i, field);
            double value = values[next++];
            out += field.exponent ? formatExponent(field, value) : formatFixed(field, value);
        }
        if (i == mask.size() && anyField && next < values.size()) i = 0;
    }
    return out;
}

std::string formatMask(std::string_view mask, std::initializer_list<double> values) {
    return formatMask(mask, std::span<const double>(values.begin(), values.size()));
}

std::string formatMask(std::string_view mask, double value) {
    return formatMask(mask, std::span<const double>(&value, 1));
}

}  // namespace orvex
