/*
 * Checks how numbers are written into masks of '#' positions, and separately how pc::roundHalfEven
 * treats halves. One parameterised test runs a table of single-field masks; two further tests
 * cover several fields, surrounding text, and a number of values that does not match the number of
 * fields. The two rounding rules differ: 2.5 becomes "3" in the mask "#" but 2 in roundHalfEven.
 */
#include "window/numeric_mask.h"

#include <gtest/gtest.h>

#include "platform/rounding.h"

namespace orvex {
namespace {

struct MaskCase {
    const char* mask;
    double value;
    const char* expected;
};

// googletest finds this function by argument lookup and uses it to describe a parameter; without
// it a case would be shown as raw bytes.
void PrintTo(const MaskCase& c, std::ostream* os) {
    *os << '"' << c.mask << "\" with " << c.value;
}

class SingleField : public testing::TestWithParam<MaskCase> {};

TEST_P(SingleField, Formats) {
    const MaskCase& c = GetParam();
    EXPECT_EQ(formatMask(c.mask, c.value), c.expected) << "mask \"" << c.mask << "\"";
}

// Expected texts include their padding, so the width is checked too. In exponent masks one leading
// position is kept for the sign: "###.##^^^^" has two left for digits, and 123.45 becomes
// 12.35E+01. Rounding comes before the width check: 9.96 in "#.#" turns into 10.0, four characters
// for three positions, hence "%10.0". The double nearest 2.675 lies just below it and gives 2.67,
// while 0.125 is exact and gives 0.13. For -0.5 in "#.##" the zero before the point gives way to
// the minus sign.
INSTANTIATE_TEST_SUITE_P(
    Masks, SingleField,
    testing::Values(
        // Setup menu fields.
        MaskCase{" ##.######^^^^", 9.0 / 65536.0, "  1.373291E-04"},
        MaskCase{" ##.######^^^^", 20.0 / 4096.0, "  4.882813E-03"},  // an exact half
        MaskCase{" ##.######^^^^", 9.9999999e-3, "  1.000000E-02"},
        MaskCase{" ##.######^^^^", -1234.5, " -1.234500E+03"},
        MaskCase{" ##.######^^^^", 0.0, "  0.000000E+00"},
        MaskCase{"       ####.##", 90.0, "         90.00"},
        MaskCase{"       ####.##", 83.2, "         83.20"},
        MaskCase{"       ####.##", -999.994, "       -999.99"},
        MaskCase{"        ######", 2048, "          2048"},
        MaskCase{"           ###", 10, "            10"},
        MaskCase{"            ##", 16, "            16"},
        MaskCase{"           ###", -5, "            -5"},
        // Grouping: the commas take positions, a minus sign one more.
        MaskCase{"##,###,###,###", 1, "             1"},
        MaskCase{"##,###,###,###", 4096, "         4,096"},
        MaskCase{"##,###,###,###", 1073741824, " 1,073,741,824"},
        MaskCase{"##,###,###,###", -1023, "        -1,023"},
        MaskCase{"##,###,###,###", 999, "           999"},
        // Too wide: written whole after "%".
        MaskCase{"###", 12345, "%12345"}, MaskCase{"##", -10, "%-10"},
        MaskCase{"##.##", 123.456, "%123.46"}, MaskCase{".##", 0.999, "%1.00"},
        MaskCase{"##,###", 1234567, "%1,234,567"},
        // Rounding to the decimals: exact halves away from zero, the rest to the nearest
        // from the exact binary value.
        MaskCase{"#", 2.5, "3"}, MaskCase{"##", -2.5, "-3"}, MaskCase{"#.##", 0.125, "0.13"},
        MaskCase{"#.##", 2.675, "2.67"}, MaskCase{"##.#", 9.96, "10.0"},
        MaskCase{"#.#", 9.96, "%10.0"}, MaskCase{"##.##", -0.001, " 0.00"},
        MaskCase{"#.##", -0.5, "-.50"}, MaskCase{".##", 0.5, ".50"},
        // Tick labels of the plot.
        MaskCase{"##.###^^^^", 0.0, " 0.000E+00"}, MaskCase{"##.###^^^^", 4000.0, " 4.000E+03"},
        MaskCase{"##.###^^^^", -2000.0, "-2.000E+03"},
        MaskCase{"##.###^^^^", 9.9996e-5, " 1.000E-04"},
        MaskCase{"##.###^^^^", 1.5e123, "% 1.500E+123"}, MaskCase{"####.#####", 0.5, "   0.50000"},
        MaskCase{"####.#####", -999.0, "-999.00000"}, MaskCase{"####.#####", 2.5, "   2.50000"},
        // Read-out fields of the plot.
        MaskCase{"####.#########", 3.14159265358979, "   3.141592654"},
        MaskCase{"##.#########^^^^", 1.0 / 3.0, " 3.333333333E-01"},
        MaskCase{"####K  ", 2, "   2K  "}, MaskCase{"###########", -32768, "     -32768"},
        // More leading digits move the exponent.
        MaskCase{"###.##^^^^", 123.45, " 12.35E+01"}));

TEST(NumericMask, SeveralFieldsAndTextAroundThem) {
    EXPECT_EQ(formatMask("   X(####) = ####.#########         Y(####) = ##.#########^^^^ ",
                         {12, 0.25, 12, -40.5}),
              "   X(  12) =    0.250000000         Y(  12) = -4.050000000E+01 ");
    // A point that follows no field is text.
    EXPECT_EQ(formatMask("Gain. ##", 7), "Gain.  7");
}

// With one value for two fields, the output stops where the second field would begin, but the text
// before it is still written. With two values for one field, the mask starts again from its
// beginning. A mask without fields comes back as plain text.
TEST(NumericMask, ValuesRunOutOrRepeatTheMask) {
    EXPECT_EQ(formatMask("A ## B ## C", {1}), "A  1 B ");
    EXPECT_EQ(formatMask("[##]", {1, 2}), "[ 1][ 2]");
    EXPECT_EQ(formatMask("no field", {}), "no field");
}

TEST(Rounding, HalvesGoToTheEvenNeighbour) {
    struct {
        double value;
        long expected;
    } cases[] = {{0.5, 0},    {1.5, 2},    {2.5, 2},      {-0.5, 0}, {-1.5, -2}, {-2.5, -2},
                 {2.4999, 2}, {2.5001, 3}, {-2.5001, -3}, {7.0, 7},  {-7.0, -7}};
    for (auto c : cases) EXPECT_EQ(pc::roundHalfEven(c.value), c.expected) << c.value;
}

}  // namespace
}  // namespace orvex
