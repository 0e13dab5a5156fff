/*
 * Builds and checks the parametric terms: a linear term's one-column block, and a factor's
 * indicator block with its levels. Both require a finite column. A linear column must also vary,
 * and a factor needs at least two levels. At new data, a factor value outside the fitted levels
 * fails with a message listing up to ten of them. linear_block and factor_block serve both the
 * term builders at fitting and new data.
 */
#include "design/parametric_terms.hpp"

#include <string>

#include "design/covariate_check.hpp"
#include "design/re_design.hpp"
#include "util/format.hpp"

namespace pelun {

namespace {

std::string on_column(std::size_t col) { return " on column " + std::to_string(col); }

// The levels for a message: all of them up to ten, else the first ten and a count.
std::string level_list(std::span<const double> levels) {
    const std::size_t shown = std::min<std::size_t>(levels.size(), 10);
    std::string text;
    for (std::size_t i = 0; i < shown; ++i) text += (i ? ", " : "") + format_double(levels[i]);
    // Twelve levels show the first ten followed by "… (12 in all)".
    if (shown < levels.size()) text += ", … (" + std::to_string(levels.size()) + " in all)";
    return text;
}

// A linear term's column must not be constant, else it is the intercept.
Result<void> require_varying(VectorView column, std::size_t col) {
    bool constant = true;
    // The loop stops at the first value that differs; a one-row column counts as constant and
    // fails, while an empty column passes.
    for (std::size_t r = 1; r < column.size() && constant; ++r) constant = column[r] == column[0];
    if (constant && column.size() > 0)
        return fail_invalid("linear term" + on_column(col) + " is constant (" + format_double(column[0]) +
                            "); it cannot be told from the intercept");
    return {};
}

}  // namespace

Result<Matrix> build_linear_block(MatrixView x, std::size_t col) {
    auto block = linear_block(x, col);
    // linear_block checks finiteness first, so a non-finite column fails with that error before
    // the varying test.
    if (!block) return block;
    if (auto varies = require_varying(x.column(col), col); !varies) return fail(varies.error());
    return block;
}

Result<void> check_linear_column(MatrixView x, std::size_t col) {
    if (auto finite = require_finite_column(x, col); !finite) return finite;
    return require_varying(x.column(col), col);
}

Result<FactorTerm> build_factor_term(MatrixView x, std::size_t col, ModelForm form) {
    auto levels = re_levels(x, col);
    if (!levels) return fail(levels.error());
    // With fewer than two levels, factor_block would give an indicator block of no columns.
    if (levels->size() < 2)
        return fail_invalid("factor term" + on_column(col) + " has a single level (" + format_double(levels->front()) +
                            "); a factor needs at least two");
    // The compact form keeps only the levels; no n-row indicator block is built.
    if (form == ModelForm::Compact) return FactorTerm{std::move(*levels), Matrix()};
    auto indicator = factor_block(*levels, x, col);
    if (!indicator) return fail(indicator.error());
    return FactorTerm{std::move(*levels), std::move(*indicator)};
}

Result<Matrix> linear_block(MatrixView x_new, std::size_t col) {
    if (auto finite = require_finite_column(x_new, col); !finite) return fail(finite.error());
    const VectorView column = x_new.column(col);
    Matrix block(column.size(), 1);
    for (std::size_t r = 0; r < column.size(); ++r) block.data()[r] = column[r];
    return block;
}

Result<Matrix> factor_block(std::span<const double> levels, MatrixView x_new, std::size_t col) {
    if (auto finite = require_finite_column(x_new, col); !finite) return fail(finite.error());
    const VectorView column = x_new.column(col);
    // The first level is the reference: for levels {1, 2, 3}, the value 1 gives [0, 0], 2 gives
    // [1, 0] and 3 gives [0, 1].
    const std::size_t width = levels.empty() ? 0 : levels.size() - 1;
    Matrix block(column.size(), width);
    for (std::size_t r = 0; r < column.size(); ++r) {
        const auto level = find_level(levels, column[r]);
        if (!level)
            return fail_invalid("factor term" + on_column(col) + ": level " + format_double(column[r]) + " at row " +
                                std::to_string(r) + " was not seen in fitting (levels: " + level_list(levels) + ")");
        if (*level > 0) block.data()[r * width + *level - 1] = 1.0;
    }
    return block;
}

}  // namespace pelun
