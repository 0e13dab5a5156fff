/*
 * Derives the sorted distinct levels of a random-effect column and turns values into one indicator
 * column per level, matching levels by bit pattern after reading −0.0 as 0.0. re_indicator uses
 * find_level as its lookup. re_levels feeds both build_re_term and build_re_design, and
 * build_re_design checks the design's size before forming the dense indicator.
 */
#include "design/re_design.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <string>
#include <utility>

#include "design/compact_design.hpp"
#include "design/covariate_check.hpp"
#include "design/design_size.hpp"

namespace pelun {

namespace {

// 0.0 and −0.0 compare equal but differ in bits; levels are matched by bits,
// so both are read as 0.0.
double canonical_level(double v) { return v == 0.0 ? 0.0 : v; }

bool same_bits(double a, double b) {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

}  // namespace

std::optional<std::size_t> find_level(std::span<const double> levels, double value) {
    const double v = canonical_level(value);
    std::size_t lo = 0, hi = levels.size();
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        // This is a lower-bound search: lo ends at the first level not below v. A NaN compares
        // false, so lo runs to the end and nothing matches. Example: levels {1, 2, 5} give index 1
        // for 2, while 3 stops at 5, which does not match.
        if (v <= levels[mid]) {
            hi = mid;
        } else {
            lo = mid + 1;
        }
    }
    if (lo < levels.size() && same_bits(v, canonical_level(levels[lo]))) return lo;
    return std::nullopt;
}

Matrix re_indicator(std::span<const double> levels, VectorView x) {
    const std::size_t n = x.size(), l = levels.size();
    Matrix indicator(n, l);
    for (std::size_t r = 0; r < n; ++r) {
        if (const auto level = find_level(levels, x[r])) indicator.data()[r * l + *level] = 1.0;
    }
    return indicator;
}

Result<std::vector<double>> re_levels(MatrixView x, std::size_t col) {
    if (auto finite = require_finite_column(x, col); !finite) return fail(finite.error());
    const VectorView column = x.column(col);
    if (column.empty()) return fail_invalid("Re basis: x is empty");

    std::vector<double> levels(column.size());
    for (std::size_t r = 0; r < column.size(); ++r) levels[r] = canonical_level(column[r]);
    std::sort(levels.begin(), levels.end());
    // After canonicalising, sorting and removing bit-equal neighbours, each level is left once. A
    // column {2, −0.0, 2, 0} gives {0, 2}.
    levels.erase(std::unique(levels.begin(), levels.end(), same_bits), levels.end());
    return levels;
}

Result<ReTerm> build_re_term(MatrixView x, std::size_t col, ModelForm form) {
    auto levels = re_levels(x, col);
    if (!levels) return fail(levels.error());
    Matrix indicator = form == ModelForm::Dense ? re_indicator(*levels, x.column(col)) : Matrix();
    return ReTerm{std::move(*levels), std::move(indicator)};
}

Result<Design> build_re_design(MatrixView x, ModelForm form) {
    auto levels = re_levels(x, 0);
    if (!levels) return fail(levels.error());
    // The n × L indicator is dense: count the levels before allocating it.
    const std::size_t count = levels->size();
    // The width is the intercept plus one column per level, so 3 levels give 4 columns.
    if (auto size = check_design_size("re term (column 0) with " + std::to_string(count) + " levels", x.rows(),
                                      count + 1, 1);
        !size)
        return fail(size.error());
    const Matrix ridge = Matrix::identity(count);
    if (form == ModelForm::Compact)
        return compact_single_smooth_design(Predictor{RePredictor{std::move(*levels)}}, count + 1, ridge, x);
    // The indicator must read the levels before they are moved into the predictor on the next
    // line.
    Matrix indicator = re_indicator(*levels, x.column(0));
    Predictor predictor{RePredictor{std::move(*levels)}};
    return single_smooth_design(std::move(predictor), indicator, ridge);
}

}  // namespace pelun
