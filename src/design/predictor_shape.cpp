/*
 * Checks the stored matrices of Cr, CrStable and Tensor predictors against the shapes their knots
 * call for, reporting the first field that does not fit as a ShapeProblem. It also counts the
 * columns that evaluation will produce. The checks run in a fixed order, with knots before the
 * matrices whose shapes derive from them.
 */
#include "design/predictor_shape.hpp"

#include <type_traits>
#include <utility>
#include <variant>

#include "basis/cr_spline.hpp"

namespace pelun {

namespace {

std::optional<ShapeProblem> matrix_problem(std::string_view field, const Matrix& m,
                                           std::optional<MatrixShape> expected) {
    const MatrixShape actual{m.rows(), m.cols()};
    // A missing expected shape never equals an actual one, so a field with no fitting shape is
    // always reported.
    if (expected == actual) return std::nullopt;
    return ShapeProblem{field, {}, expected, actual};
}

std::optional<ShapeProblem> knots_problem(std::string_view field, const Vector& knots) {
    auto valid = validate_knots(knots);
    if (valid) return std::nullopt;
    return ShapeProblem{field, std::move(valid.error().text), std::nullopt, {}};
}

// The sum-to-zero centring of a basis of k columns: k × (k − 1).
std::optional<MatrixShape> centring_shape(std::size_t k) {
    // With no knots, k − 1 would wrap to the largest size_t.
    if (k == 0) return std::nullopt;
    return MatrixShape{k, k - 1};
}

}  // namespace

std::string shape_text(MatrixShape shape) {
    return std::to_string(shape.rows) + " × " + std::to_string(shape.cols);
}

std::optional<ShapeProblem> find_shape_problem(const CrPredictor& p) {
    return matrix_problem("centring", p.centring, centring_shape(p.knots.size()));
}

std::optional<ShapeProblem> find_shape_problem(const CrStablePredictor& p) {
    const std::size_t k = p.knots.size();
    if (auto problem = matrix_problem("centring", p.centring, centring_shape(k))) return problem;
    return matrix_problem("reparam_v", p.reparam_v, MatrixShape{k - 1, k - 1});  // k ≥ 1 here
}

std::optional<ShapeProblem> find_shape_problem(const TensorPredictor& p) {
    if (auto problem = knots_problem("knots_a", p.knots_a)) return problem;
    if (auto problem = knots_problem("knots_b", p.knots_b)) return problem;
    const std::size_t k_a = p.knots_a.size(), k_b = p.knots_b.size();
    if (auto problem = matrix_problem("xp_a", p.xp_a, MatrixShape{k_a, k_a})) return problem;
    if (auto problem = matrix_problem("xp_b", p.xp_b, MatrixShape{k_b, k_b})) return problem;
    std::size_t width = 0;
    const bool overflows = __builtin_mul_overflow(k_a, k_b, &width);
    // Example: 5 and 6 knots call for a 30 × 29 centring. An overflowing product leaves no shape,
    // which is always reported as a problem.
    return matrix_problem("centring", p.centring, overflows ? std::nullopt : centring_shape(width));
}

std::size_t model_matrix_columns(const Predictor& predictor) {
    return std::visit(
        [](const auto& p) -> std::size_t {
            using P = std::decay_t<decltype(p)>;
            if constexpr (std::is_same_v<P, CrPredictor> || std::is_same_v<P, TensorPredictor>)
                return 1 + p.centring.cols();
            if constexpr (std::is_same_v<P, RePredictor>) return 1 + p.levels.size();
            if constexpr (std::is_same_v<P, CrStablePredictor>) return 1 + p.reparam_v.cols();
            if constexpr (std::is_same_v<P, LinearPredictor>) return 2;
            // Every alternative returns at least 1, so the additive sum's subtraction of each
            // term's intercept cannot wrap.
            if constexpr (std::is_same_v<P, FactorPredictor>) return p.levels.empty() ? 1 : p.levels.size();
            if constexpr (std::is_same_v<P, AdditivePredictor>) {
                std::size_t columns = 1;
                // Example: a Cr term with 5 knots (centring 5 × 4, so 5 columns) and a linear term
                // (2 columns) give 1 + 4 + 1 = 6.
                for (const Predictor& term : p.term_predictors) columns += model_matrix_columns(term) - 1;
                return columns;
            }
        },
        predictor.value);
}

}  // namespace pelun
