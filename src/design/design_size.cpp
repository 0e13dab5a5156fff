/*
 * Estimates a design's peak memory in overflow-checked 64-bit arithmetic. It refuses any design
 * that exceeds the machine's memory, with a message naming the term, the size needed and the
 * memory available. design_bytes counts the doubles, and physical_memory_bytes reads sysconf.
 * format_bytes renders both sizes. The four-argument check_design_size passes the machine's memory
 * on to the five-argument form, which takes the memory as a parameter.
 */
#include "design/design_size.hpp"

#include <array>
#include <cmath>

#include <unistd.h>

#include "util/format.hpp"

namespace pelun {

namespace {

// p × p working matrices a fit holds at once, measured on cr and te fits.
constexpr std::uint64_t fit_work_matrices = 10;

std::optional<std::uint64_t> checked_mul(std::uint64_t a, std::uint64_t b) {
    std::uint64_t out = 0;
    if (__builtin_mul_overflow(a, b, &out)) return std::nullopt;
    return out;
}

std::optional<std::uint64_t> checked_add(std::uint64_t a, std::uint64_t b) {
    std::uint64_t out = 0;
    if (__builtin_add_overflow(a, b, &out)) return std::nullopt;
    return out;
}

}  // namespace

// For n = 1000, p = 10 and m = 1, the model takes 2·1000·10 = 20000 doubles and the squares take
// 11·100 = 1100, so 21100 doubles or 168800 bytes.
std::optional<std::uint64_t> design_bytes(std::size_t n, std::size_t p, std::size_t m) {
    // 2·n·p + (m + 10)·p² doubles.
    const auto np = checked_mul(n, p);
    if (!np) return std::nullopt;
    const auto model = checked_mul(2, *np);
    const auto p_squared = checked_mul(p, p);
    const auto square_count = checked_add(m, fit_work_matrices);
    // An overflow at any step gives empty, which check_design_size reports as more than 16 EiB.
    if (!model || !p_squared || !square_count) return std::nullopt;
    const auto squares = checked_mul(*square_count, *p_squared);
    if (!squares) return std::nullopt;
    const auto doubles = checked_add(*model, *squares);
    if (!doubles) return std::nullopt;
    return checked_mul(*doubles, sizeof(double));
}

std::optional<std::uint64_t> physical_memory_bytes() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGE_SIZE);
    // sysconf gives −1 when it cannot tell, so any non-positive answer means the memory is
    // unknown.
    if (pages <= 0 || page_size <= 0) return std::nullopt;
    return checked_mul(static_cast<std::uint64_t>(pages), static_cast<std::uint64_t>(page_size));
}

std::string format_bytes(std::uint64_t bytes) {
    constexpr std::array<const char*, 7> units = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    double value = static_cast<double>(bytes);
    std::size_t unit = 0;
    // Move up while the value would print as 1024 or more of its unit.
    while (unit + 1 < units.size() && value >= 1023.95) {
        value /= 1024.0;
        ++unit;
    }
    return format_double(std::round(value * 10.0) / 10.0) + " " + units[unit];
}

Result<void> check_design_size(std::string_view what, std::size_t n, std::size_t p, std::size_t m,
                               std::optional<std::uint64_t> memory) {
    const auto bytes = design_bytes(n, p, m);
    // With the memory unknown, any count that fits in 64 bits passes, so only an overflowing count
    // then fails.
    if (bytes && (!memory || *bytes <= *memory)) return {};
    const std::string need = bytes ? "about " + format_bytes(*bytes) : "more than 16 EiB";
    const std::string have = memory ? "this machine has " + format_bytes(*memory) + " of memory"
                                    : "more than any machine has";
    return fail_invalid(std::string(what) + " needs " + need + " for its model matrix, penalties and fit at " +
                        std::to_string(n) + " rows; " + have);
}

Result<void> check_design_size(std::string_view what, std::size_t n, std::size_t p, std::size_t m) {
    return check_design_size(what, n, p, m, physical_memory_bytes());
}

}  // namespace pelun
