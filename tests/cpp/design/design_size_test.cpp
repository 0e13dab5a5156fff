/*
 * Tests the memory guard on design building. design_bytes turns rows n, coefficients p and penalty
 * count m into a byte count, which is checked against a 128-bit count, including where it
 * overflows. format_bytes prints binary units, and physical_memory_bytes is compared with
 * /proc/meminfo. check_design_size compares the estimate with a memory size, given or the
 * machine's own. The cr, cr_stable, re and additive builders are then shown refusing oversized
 * terms with messages that name the term. Cases whose refusal depends on the machine's memory are
 * skipped when that memory cannot be read.
 */
#include "design/design_size.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "design/additive_design.hpp"
#include "design/cr_design.hpp"
#include "design/cr_stable_design.hpp"
#include "design/re_design.hpp"
#include "dense_reference.hpp"

namespace pelun {
namespace {

// gib is 1024³ = 1,073,741,824 bytes.
constexpr std::uint64_t kib = 1024, gib = kib * kib * kib;

struct BytesCase {
    const char* name;
    std::size_t n;
    std::size_t p;
    std::size_t m;
};
void PrintTo(const BytesCase& c, std::ostream* os) { *os << c.name; }

class DesignBytes : public ::testing::TestWithParam<BytesCase> {};

// The count of the model matrix and its block (2·n·p), the m penalties and ten
// p × p working matrices, in 128-bit arithmetic: the 64-bit estimate must
// agree with it, or be empty exactly when the byte count exceeds 64 bits.
TEST_P(DesignBytes, AgreesWithAWideCountOrOverflows) {
    const BytesCase& c = GetParam();
    using Wide = unsigned __int128;
    const Wide p = c.p;
    // For million_rows_k20: 2·1e6·20 = 4e7 doubles for the matrices, plus 11·400 = 4400 for
    // penalties and working space, times 8 gives 320,035,200 bytes.
    const Wide bytes = 8 * (2 * Wide{c.n} * p + (Wide{c.m} + 10) * p * p);
    const auto estimate = design_bytes(c.n, c.p, c.m);
    if (bytes > std::numeric_limits<std::uint64_t>::max()) {
        EXPECT_FALSE(estimate.has_value()) << *estimate;
    } else {
        ASSERT_TRUE(estimate.has_value());
        EXPECT_EQ(*estimate, static_cast<std::uint64_t>(bytes));
    }
}

// Callers keep e below the width of size_t.
constexpr std::size_t two_to(int e) { return std::size_t{1} << e; }

// The overflow cases fail at different steps: 2·2⁴⁰·2³⁰ = 2⁷¹; p² = 2⁶⁶; 2·2⁶⁰ doubles fit but
// their 2⁶⁴ bytes do not; 2⁶³ + (2⁶³ + 10) doubles overflow in the sum; and m + 10 wraps when m is
// the largest size_t.
INSTANTIATE_TEST_SUITE_P(
    Cases, DesignBytes,
    ::testing::Values(BytesCase{"million_rows_k20", 1'000'000, 20, 1},
                      BytesCase{"tensor_1000_by_1000", 1000, 1'000'000, 2},
                      BytesCase{"no_rows", 0, 10, 1},
                      BytesCase{"no_columns", 500, 0, 1},
                      // 128·p² with n = 0 and m = 6: the largest p that fits, then one more.
                      BytesCase{"largest_square_that_fits", 0, 379'625'062, 6},
                      BytesCase{"one_column_more_overflows", 0, 379'625'063, 6},
                      BytesCase{"rows_times_columns_overflows", two_to(40), two_to(30), 1},
                      BytesCase{"square_overflows", 1, two_to(33), 1},
                      BytesCase{"doubles_to_bytes_overflows", two_to(60), 1, 0},
                      BytesCase{"sum_overflows", two_to(62), 1, two_to(63)},
                      BytesCase{"penalty_count_overflows", 1, 1, std::numeric_limits<std::size_t>::max()}),
    [](const auto& info) { return std::string(info.param.name); });

// sysconf's page count comes from the same total as /proc/meminfo's MemTotal.
TEST(PhysicalMemory, IsTheKernelsTotalMemory) {
    std::ifstream meminfo("/proc/meminfo");
    if (!meminfo) GTEST_SKIP() << "no /proc/meminfo";
    // Skips whole lines until the MemTotal: key, then reads its number, which is in units of 1024
    // bytes, hence the multiplication by kib below.
    std::string key;
    std::uint64_t kilobytes = 0;
    while (meminfo >> key && key != "MemTotal:") meminfo.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    ASSERT_TRUE(meminfo >> kilobytes);
    const auto memory = physical_memory_bytes();
    ASSERT_TRUE(memory.has_value());
    EXPECT_EQ(*memory, kilobytes * kib);
}

TEST(FormatBytes, BinaryUnitsWithOneDecimal) {
    // UINT64_MAX is one byte short of 16 EiB and prints as 16 EiB, and 8,026,297,702,810 bytes is
    // about 7.29988 TiB, which rounds to 7.3.
    const std::vector<std::pair<std::uint64_t, std::string>> cases = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1 KiB"},
        {1536, "1.5 KiB"},
        {1024 * 1024 - 1, "1 MiB"},  // 1023.999 KiB would print as 1024 KiB
        {24 * gib, "24 GiB"},
        {8'026'297'702'810, "7.3 TiB"},
        {std::numeric_limits<std::uint64_t>::max(), "16 EiB"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(format_bytes(bytes), text) << bytes;
}

struct LimitCase {
    const char* name;
    std::size_t n;
    std::size_t p;
    std::size_t m;
    std::optional<std::uint64_t> memory;
    std::string expected;  // empty: accepted
};
void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class CheckDesignSize : public ::testing::TestWithParam<LimitCase> {};

// one_byte_short is refused while both sizes print as 24.2 KiB, since 24,799 and 24,800 bytes
// round alike. A million rows at p = 20 need about 305 MiB, under 1 GiB. With unknown memory, 1e6
// × 1e6 still counts within 64 bits (about 1.04e14 bytes), so only the p = 2⁴⁰ overflow is
// refused.
TEST_P(CheckDesignSize, RefusesWhatExceedsTheMemory) {
    const LimitCase& c = GetParam();
    // The label is passed in whole and opens every refusal message.
    const auto checked = check_design_size("cr term (column 0) with k = 7", c.n, c.p, c.m, c.memory);
    // An empty expectation is a success.
    EXPECT_EQ(checked ? std::string() : checked.error().text, c.expected);
    if (!checked) {
        EXPECT_EQ(checked.error().kind, ErrorKind::InvalidParameter);
    }
}

// (100, 10, 1) needs 8·(2000 + 1100) = 24800 bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, CheckDesignSize,
    ::testing::Values(
        LimitCase{"exactly_the_memory", 100, 10, 1, 24'800, ""},
        LimitCase{"one_byte_short", 100, 10, 1, 24'799,
                  "cr term (column 0) with k = 7 needs about 24.2 KiB for its model matrix, penalties and fit at "
                  "100 rows; this machine has 24.2 KiB of memory"},
        LimitCase{"small_machine", 100, 10, 1, 16 * kib,
                  "cr term (column 0) with k = 7 needs about 24.2 KiB for its model matrix, penalties and fit at "
                  "100 rows; this machine has 16 KiB of memory"},
        LimitCase{"million_rows_k20_on_one_gib", 1'000'000, 20, 1, gib, ""},
        LimitCase{"unknown_memory_accepts_what_it_can_count", 1'000'000, 1'000'000, 1, std::nullopt, ""},
        LimitCase{"overflow", 50, two_to(40), 1, gib,
                  "cr term (column 0) with k = 7 needs more than 16 EiB for its model matrix, penalties and fit at "
                  "50 rows; this machine has 1 GiB of memory"},
        LimitCase{"overflow_with_unknown_memory", 50, two_to(40), 1, std::nullopt,
                  "cr term (column 0) with k = 7 needs more than 16 EiB for its model matrix, penalties and fit at "
                  "50 rows; more than any machine has"}),
    [](const auto& info) { return std::string(info.param.name); });

// Called without a memory argument, so this machine's limit applies to the roughly 305 MiB
// estimate.
TEST(CheckDesignSize, AllowsAMillionRowsWithK20OnThisMachine) {
    EXPECT_TRUE(check_design_size("cr term (column 0) with k = 20", 1'000'000, 20, 1).has_value());
}

// The builders are refused before they allocate: every case here would need
// terabytes or more. `need` is the message up to the machine's memory.
struct RefusalCase {
    const char* name;
    // The build is deferred so it runs only after the skip check in the test body.
    std::function<Result<Design>()> build;
    std::string need;
    bool overflow = false;  // refused whatever the machine
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

// The fixed seed gives every call the same covariates for a given shape.
Matrix columns(std::size_t n, std::size_t cols) { return reference::uniform_covariates(n, cols, 11); }

// n rows of 0, 1, …, n − 1 in column `col` of three columns.
Matrix distinct_values(std::size_t n, std::size_t col) {
    Matrix x = columns(n, 3);
    for (std::size_t r = 0; r < n; ++r) x(r, col) = static_cast<double>(r);
    return x;
}

// The two endings match those that check_design_size produces with a known or an unknown memory.
std::string machine_tail() {
    const auto memory = physical_memory_bytes();
    return memory ? "; this machine has " + format_bytes(*memory) + " of memory" : "; more than any machine has";
}

class DesignRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(DesignRefusal, NamesTheTermAndItsSize) {
    const RefusalCase& c = GetParam();
    // Cases refused only for their size against memory need a known memory; overflow cases are
    // refused even without one.
    if (!c.overflow && !physical_memory_bytes()) GTEST_SKIP() << "memory unknown: only overflow is refused";
    const auto design = c.build();
    ASSERT_FALSE(design.has_value());
    EXPECT_EQ(design.error().kind, ErrorKind::InvalidParameter);
    EXPECT_EQ(design.error().text, c.need + machine_tail());
}

// The shared middle of every refusal message, between the size and the row count.
const std::string rest = " for its model matrix, penalties and fit at ";

INSTANTIATE_TEST_SUITE_P(
    Builders, DesignRefusal,
    ::testing::Values(
        RefusalCase{"cr_k_two_to_forty", [] { return build_cr_design(columns(50, 1), two_to(40)); },
                    "cr term (column 0) with k = 1099511627776 needs more than 16 EiB" + rest + "50 rows", true},
        RefusalCase{"cr_k_million", [] { return build_cr_design(columns(50, 1), 1'000'000); },
                    "cr term (column 0) with k = 1000000 needs about 80 TiB" + rest + "50 rows"},
        RefusalCase{"cr_stable_k_million", [] { return build_cr_stable_design(columns(50, 1), 1'000'000); },
                    "cr_stable term (column 0) with k = 1000000 needs about 80 TiB" + rest + "50 rows"},
        RefusalCase{"re_hundred_thousand_levels", [] { return build_re_design(distinct_values(100'000, 0)); },
                    "re term (column 0) with 100000 levels needs about 968.6 GiB" + rest + "100000 rows"},
        RefusalCase{"additive_te_1000_by_1000",
                    [] {
                        // Margins of 1000 give p = 1e6 with two penalties: 12e12 doubles, about
                        // 87.3 TiB.
                        const std::vector<TermSpec> terms{TensorTermSpec{0, 1, 1000, 1000}};
                        return build_additive_design(terms, columns(50, 3));
                    },
                    "te term 0 (columns 0, 1) with margins (1000, 1000) needs about 87.3 TiB" + rest + "50 rows"},
        RefusalCase{"additive_te_margin_product_overflows",
                    [] {
                        // The tensor term comes second, so the message calls it term 1 and lists
                        // its columns in the order given, (1, 0). Its margin product 2³²·2³²
                        // already reaches 2⁶⁴.
                        const std::vector<TermSpec> terms{CrTermSpec{2, 5}, TensorTermSpec{1, 0, two_to(32), two_to(32)}};
                        return build_additive_design(terms, columns(50, 3));
                    },
                    "te term 1 (columns 1, 0) with margins (4294967296, 4294967296) needs more than 16 EiB" + rest +
                        "50 rows",
                    true},
        RefusalCase{"additive_cr_later_term",
                    [] {
                        // The first term is small, so the refusal is for the second: k = 1e7 gives
                        // about 1.1e15 doubles, 7.8 PiB.
                        const std::vector<TermSpec> terms{CrTermSpec{0, 5}, CrStableTermSpec{2, 10'000'000}};
                        return build_additive_design(terms, columns(50, 3));
                    },
                    "cr_stable term 1 (column 2) with k = 10000000 needs about 7.8 PiB" + rest + "50 rows"},
        RefusalCase{"additive_re_counts_its_levels",
                    [] {
                        // The levels are counted from the data: 100,000 distinct values in column
                        // 1 give p = 1e5 at n = 1e5, so 1.3e11 doubles, about 968.6 GiB.
                        const std::vector<TermSpec> terms{CrTermSpec{0, 5}, ReTermSpec{1}};
                        return build_additive_design(terms, distinct_values(100'000, 1));
                    },
                    "re term 1 (column 1) with 100000 levels needs about 968.6 GiB" + rest + "100000 rows"}),
    [](const auto& info) { return std::string(info.param.name); });

// Terms that fit one at a time can still not fit together: three cr terms,
// each needing about a third of the memory alone.
TEST(DesignRefusal, TheWholeAdditiveDesignMustFitToo) {
    const auto memory = physical_memory_bytes();
    if (!memory) GTEST_SKIP() << "memory unknown";
    // One term with m = 1 costs about 88·k² bytes (8 bytes times 11 p × p matrices), so k ≈
    // √(memory/264) makes it a third of memory. Together the three terms need about 8·13·(3k)² ≈
    // 936·k², roughly 3.5 times memory.
    const auto k = static_cast<std::size_t>(std::sqrt(static_cast<double>(*memory) / 3.0 / 88.0));
    ASSERT_TRUE(check_design_size("one term", 50, k, 1).has_value());
    const std::vector<TermSpec> terms{CrTermSpec{0, k}, CrTermSpec{1, k}, CrTermSpec{2, k}};
    const auto design = build_additive_design(terms, columns(50, 3));
    ASSERT_FALSE(design.has_value());
    // The expected count is one intercept plus k − 1 columns for each of the three terms.
    const std::size_t p = 1 + 3 * (k - 1);
    EXPECT_EQ(design.error().text, "additive design of 3 terms with " + std::to_string(p) +
                                       " coefficients and 3 penalties needs about " +
                                       format_bytes(*design_bytes(50, p, 3)) + rest + "50 rows" + machine_tail());
}

// The checks that came before the guard keep their place and messages.
TEST(DesignRefusal, EarlierChecksStillSpeakFirst) {
    // The NaN is in the last row, so the finiteness scan must reach the end before any size check
    // refuses the 100,000 levels.
    Matrix x = distinct_values(100'000, 0);
    x(99'999, 0) = std::nan("");
    EXPECT_EQ(build_re_design(x).error().text, "x must be finite (got x[99999, 0] = NaN)");
    // The cr term's k = 2 message comes ahead of both the NaN in column 0 and the re term's size.
    const std::vector<TermSpec> terms{CrTermSpec{1, 2}, ReTermSpec{0}};
    EXPECT_EQ(build_additive_design(terms, x).error().text, "CR spline needs k ≥ 3 (got 2)");
    EXPECT_EQ(build_cr_design(columns(50, 1), 2).error().text, "CR spline needs k ≥ 3 (got 2)");
}

}  // namespace
}  // namespace pelun
