// The shapes a design builder gives a predictor's stored matrices, checked in
// one place for the reader of stored fits and for evaluation at new x.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "design/predictor.hpp"

namespace pelun {

struct MatrixShape {
    std::size_t rows = 0;
    std::size_t cols = 0;

    bool operator==(const MatrixShape&) const = default;
};

// "{rows} × {cols}".
std::string shape_text(MatrixShape shape);

// The first stored field of a predictor that does not fit the rest of it.
// Each caller words it for its own reader.
struct ShapeProblem {
    std::string_view field;  // the member's name: "centring", "reparam_v", "xp_a", "knots_b", …
    // A knots field: why validate_knots refuses them. Empty for a matrix field.
    std::string knots_error;
    // A matrix field: the shape its knots call for, none when no shape can
    // fit (no knots, or k_a·k_b overflows), and the shape it has.
    std::optional<MatrixShape> expected;
    MatrixShape actual;
};

// Centring k × (k − 1) for the k stored knots; k = 0 fits no centring. The
// knots themselves are left to the caller.
std::optional<ShapeProblem> find_shape_problem(const CrPredictor& p);

// Centring as for cr, then reparam_v (k − 1) × (k − 1).
std::optional<ShapeProblem> find_shape_problem(const CrStablePredictor& p);

// knots_a, then knots_b, must pass validate_knots; then xp_a k_a × k_a,
// xp_b k_b × k_b and centring (k_a·k_b) × (k_a·k_b − 1).
std::optional<ShapeProblem> find_shape_problem(const TensorPredictor& p);

// The number of columns of the model matrix `evaluate` builds from
// `predictor`, intercept included, taken from the stored matrices the way
// evaluation forms it: cr 1 + centring columns (k for k knots), re 1 + levels,
// cr_stable 1 + reparam_v columns, tensor 1 + centring columns (k_a·k_b),
// linear 2, factor the number of levels (1 + one per level after the first),
// additive one intercept plus each term's columns but the term's own
// intercept. Meaningful once the shapes above hold.
std::size_t model_matrix_columns(const Predictor& predictor);

}  // namespace pelun
