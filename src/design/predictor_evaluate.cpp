/*
 * Rebuilds a fitted model matrix from a stored Predictor at new covariates. evaluate dispatches on
 * the variant, and each spline evaluator checks its stored knots and matrix shapes through
 * predictor_shape before any product, so a corrupted fit stops as Internal instead of reading out
 * of range. Additive evaluates each term into a block that carries its own intercept, recursing
 * into evaluate for non-parametric terms, then joins the blocks. Linear and Factor terms go
 * through evaluate_parametric so that their messages name the caller's column.
 */
#include "design/predictor_evaluate.hpp"

#include <string>
#include <type_traits>
#include <vector>

#include "basis/cr_spline.hpp"
#include "design/cr_design.hpp"
#include "design/cr_stable_design.hpp"
#include "design/design.hpp"
#include "design/parametric_terms.hpp"
#include "design/predictor_shape.hpp"
#include "design/re_design.hpp"
#include "design/tensor_design.hpp"
#include "linalg/blas.hpp"

namespace pelun {

namespace {

// A stored matrix whose shape does not fit the rest of its predictor (or
// invalid stored tensor knots) can only come from a corrupted serialized fit;
// the products below would read past its end, so it stops the evaluation as
// a broken invariant.
PelunError stored_shape_error(const ShapeProblem& problem) {
    const std::string prefix = "invalid stored " + std::string(problem.field) + ": ";
    // A knots problem carries its own message and no shapes, so it is reported alone. A matrix
    // problem with no expected shape (no knots, or an overflowing product) is reported as no shape
    // fitting.
    if (!problem.knots_error.empty()) return PelunError::internal(prefix + problem.knots_error);
    const std::string rule =
        problem.expected ? "must be " + shape_text(*problem.expected) : std::string("no shape fits its knots");
    return PelunError::internal(prefix + rule + "; got " + shape_text(problem.actual));
}

Result<Matrix> evaluate_cr(const CrPredictor& cr, MatrixView x_new) {
    // Knots are validated before the shape check, so bad stored knots surface as the error of
    // validate_knots, not as Internal.
    auto knots = validate_knots(cr.knots);
    if (!knots) return fail(knots.error());
    if (auto problem = find_shape_problem(cr)) return fail(stored_shape_error(*problem));
    return intercept_and_product(cr_basis(*knots, x_new.column(0)), cr.centring);
}

Result<Matrix> evaluate_re(const RePredictor& re, MatrixView x_new) {
    // A value not among the stored levels matches no column in re_indicator and leaves its row of
    // indicators all zero.
    return prepend_intercept(re_indicator(re.levels, x_new.column(0)));
}

Result<Matrix> evaluate_cr_stable(const CrStablePredictor& cr, MatrixView x_new) {
    auto knots = validate_knots(cr.knots);
    if (!knots) return fail(knots.error());
    if (auto problem = find_shape_problem(cr)) return fail(stored_shape_error(*problem));
    return prepend_intercept(stable_cr_basis(*knots, cr.centring, cr.reparam_v, x_new.column(0)));
}

Result<Matrix> evaluate_tensor(const TensorPredictor& t, MatrixView x_new) {
    // Columns are checked before the stored shapes, so a too-narrow x_new is reported as the
    // caller's error first.
    if (t.col_a >= x_new.cols() || t.col_b >= x_new.cols())
        return fail_invalid("TensorPredictor: term reads columns (" + std::to_string(t.col_a) + ", " +
                            std::to_string(t.col_b) + ") but x has only " + std::to_string(x_new.cols()) +
                            " columns");
    if (auto problem = find_shape_problem(t)) return fail(stored_shape_error(*problem));

    const Matrix product = tensor_product_basis(t.knots_a, t.xp_a, x_new.column(t.col_a), t.knots_b, t.xp_b,
                                                x_new.column(t.col_b));
    return prepend_intercept(matmul(product, t.centring));
}

// The unpenalized terms read their column where it stands, so that their
// messages name it.
Result<Matrix> evaluate_parametric(const Predictor& term, MatrixView x_new, std::size_t col) {
    // Only Linear and Factor terms reach here, so whatever is not Linear is Factor.
    Result<Matrix> block = std::holds_alternative<LinearPredictor>(term.value)
                               ? linear_block(x_new, col)
                               : factor_block(std::get<FactorPredictor>(term.value).levels, x_new, col);
    if (!block) return block;
    return prepend_intercept(*block);
}

bool is_parametric(const Predictor& term) {
    return std::holds_alternative<LinearPredictor>(term.value) || std::holds_alternative<FactorPredictor>(term.value);
}

// Column `col` of `x` as an n × 1 matrix.
Matrix column_matrix(MatrixView x, std::size_t col) {
    Matrix out(x.rows(), 1);
    const VectorView column = x.column(col);
    // An n × 1 matrix has one value per row, so its storage is filled in row order whatever the
    // view's stride.
    for (std::size_t r = 0; r < out.rows(); ++r) out.data()[r] = column[r];
    return out;
}

Result<Matrix> evaluate_additive(const AdditivePredictor& additive, MatrixView x_new) {
    const std::size_t terms = additive.term_predictors.size();
    // Checked before the loop, which indexes cols_used by term.
    if (additive.cols_used.size() != terms)
        return fail(PelunError::internal("invalid stored additive predictor: " + std::to_string(terms) +
                                         " term predictors but " + std::to_string(additive.cols_used.size()) +
                                         " cols_used entries"));
    std::vector<Matrix> blocks;
    blocks.reserve(terms);
    for (std::size_t i = 0; i < terms; ++i) {
        const std::vector<std::size_t>& cols = additive.cols_used[i];
        // All of a term's columns are checked before it is evaluated, so the first term in order
        // that reads past x_new fails.
        for (const std::size_t c : cols)
            if (c >= x_new.cols())
                return fail_invalid("AdditivePredictor: term " + std::to_string(i) + " expects column " +
                                    std::to_string(c) + " but x has only " + std::to_string(x_new.cols()) +
                                    " columns");
        const Predictor& term = additive.term_predictors[i];
        Result<Matrix> block;
        if (std::holds_alternative<TensorPredictor>(term.value)) {
            block = evaluate(term, x_new);  // reads its own two columns
        } else {
            if (cols.empty())
                return fail(PelunError::internal("invalid stored additive predictor: term " + std::to_string(i) +
                                                 " reads no column"));
            // Example: a Cr term on column 3 gets a one-column copy of x_new's column 3 and reads
            // it as its column 0. A Linear term on column 3 reads x_new in place, so its message
            // names column 3.
            block = is_parametric(term) ? evaluate_parametric(term, x_new, cols[0])
                                        : evaluate(term, column_matrix(x_new, cols[0]));
        }
        if (!block) return fail(block.error());
        blocks.push_back(std::move(*block));
    }
    // Each term's matrix starts with its own intercept, which is dropped.
    return intercept_and_blocks(x_new.rows(), blocks, 1);
}

}  // namespace

Result<Matrix> evaluate(const Predictor& predictor, MatrixView x_new) {
    return std::visit(
        [&](const auto& p) -> Result<Matrix> {
            using P = std::decay_t<decltype(p)>;
            if constexpr (std::is_same_v<P, CrPredictor>) return evaluate_cr(p, x_new);
            if constexpr (std::is_same_v<P, RePredictor>) return evaluate_re(p, x_new);
            if constexpr (std::is_same_v<P, CrStablePredictor>) return evaluate_cr_stable(p, x_new);
            if constexpr (std::is_same_v<P, TensorPredictor>) return evaluate_tensor(p, x_new);
            if constexpr (std::is_same_v<P, AdditivePredictor>) return evaluate_additive(p, x_new);
            // A Linear or Factor predictor on its own reads column 0. The whole predictor is
            // passed because evaluate_parametric tells the two alternatives apart.
            if constexpr (std::is_same_v<P, LinearPredictor> || std::is_same_v<P, FactorPredictor>)
                return evaluate_parametric(predictor, x_new, 0);
        },
        predictor.value);
}

}  // namespace pelun
