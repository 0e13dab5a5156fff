/*
 * Tests three text helpers. format_double must print the shortest text that reads back to the same
 * double, with "inf", "-inf", "NaN" and exponents such as 1e-07. format_sci3 prints three decimals
 * with a bare exponent. quote_name wraps a name in double quotes and escapes quotes, backslashes
 * and control characters while keeping printable UTF-8. The format_double cases are
 * value-parameterized, with gtest names built from the expected text, and a randomized round trip
 * covers arbitrary finite bit patterns.
 */
#include "util/format.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <cstring>
#include <random>

namespace pelun {
namespace {

struct DoubleCase {
    double value;
    const char* text;
};
// Shows a failing case as its value, printed by std::to_chars, beside the text it should have
// produced, instead of as raw bytes.
void PrintTo(const DoubleCase& c, std::ostream* os) {
    char value[32];
    const auto end = std::to_chars(value, value + sizeof value, c.value).ptr;
    *os << std::string(value, end) << " printed as \"" << c.text << '"';
}

class FormatDoubleTest : public ::testing::TestWithParam<DoubleCase> {};

TEST_P(FormatDoubleTest, PrintsShortestFormWithoutTrailingZero) {
    EXPECT_EQ(format_double(GetParam().value), GetParam().text);
}

// A test name from the expected text, with "-" read as "minus" and "." as "p",
// after "text_" so that "2" is not taken for a case index
// (-1 → text_minus_1, 0.5 → text_0p5, 1e-07 → text_1e_minus07).
std::string test_name(const DoubleCase& c) {
    std::string name = "text_";
    for (const char* p = c.text; *p != '\0'; ++p) {
        // gtest names allow only letters, digits and underscores, so each sign becomes a word or
        // is dropped.
        if (*p == '-')
            name += p == c.text ? "minus_" : "_minus";
        else if (*p == '.')
            name += 'p';
        else if (*p != '+')
            name += *p;
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(
    Values, FormatDoubleTest,
    ::testing::Values(DoubleCase{2.0, "2"}, DoubleCase{1.0, "1"}, DoubleCase{0.5, "0.5"},
                      DoubleCase{-1.0, "-1"}, DoubleCase{2.5, "2.5"}, DoubleCase{0.0, "0"},
                      DoubleCase{-0.0, "-0"}, DoubleCase{0.1, "0.1"}, DoubleCase{1e-7, "1e-07"},
                      DoubleCase{std::numeric_limits<double>::infinity(), "inf"},
                      DoubleCase{-std::numeric_limits<double>::infinity(), "-inf"},
                      DoubleCase{std::numeric_limits<double>::quiet_NaN(), "NaN"}),
    [](const auto& info) { return test_name(info.param); });

// Random 64-bit patterns reinterpreted as doubles reach subnormals, extremes and both zeros.
// memcmp rather than == keeps -0 distinct from 0.
TEST(FormatDouble, ReadsBackToTheSameDouble) {
    std::mt19937_64 rng(7);
    std::uniform_int_distribution<std::uint64_t> bits;
    for (int i = 0; i < 2000; ++i) {
        const std::uint64_t raw = bits(rng);
        double value;
        std::memcpy(&value, &raw, sizeof value);
        // NaNs and infinities have no digits to round-trip, so only finite patterns are checked.
        if (!std::isfinite(value)) continue;
        const std::string text = format_double(value);
        double back = 0.0;
        std::from_chars(text.data(), text.data() + text.size(), back);
        EXPECT_EQ(std::memcmp(&back, &value, sizeof value), 0) << text;
    }
}

TEST(FormatSci3, ThreeDecimalsAndBareExponent) {
    EXPECT_EQ(format_sci3(0.00012346), "1.235e-4");
    EXPECT_EQ(format_sci3(2.0), "2.000e0");
    EXPECT_EQ(format_sci3(0.0), "0.000e0");
    EXPECT_EQ(format_sci3(123456.0), "1.235e5");
    EXPECT_EQ(format_sci3(-3.5e-12), "-3.500e-12");
    EXPECT_EQ(format_sci3(std::numeric_limits<double>::quiet_NaN()), "NaN");
}

TEST(QuoteName, EscapesQuotesBackslashesAndControlCharacters) {
    EXPECT_EQ(quote_name("Gaussian"), "\"Gaussian\"");
    EXPECT_EQ(quote_name("a\"b\\c"), "\"a\\\"b\\\\c\"");
    EXPECT_EQ(quote_name("tab\there\nnl"), "\"tab\\there\\nnl\"");
    // The explicit length of 5 keeps the embedded NUL, where the plain literal would end; it must
    // come out as \0.
    EXPECT_EQ(quote_name(std::string_view("nul\0x", 5)), "\"nul\\0x\"");
    EXPECT_EQ(quote_name("\x1b[0m"), "\"\\u{1b}[0m\"");
    EXPECT_EQ(quote_name("\x7f"), "\"\\u{7f}\"");
    EXPECT_EQ(quote_name("\xc2\x85"), "\"\\u{85}\"");  // U+0085, a C1 control
    EXPECT_EQ(quote_name("caf\xc3\xa9 \xce\xb8"), "\"caf\xc3\xa9 \xce\xb8\"");  // printable UTF-8 kept
    EXPECT_EQ(quote_name(""), "\"\"");
}

}  // namespace
}  // namespace pelun
