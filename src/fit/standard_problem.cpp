/*
 * Creates the fit problem of a standard family behind a FitProblem pointer: make_standard_problem
 * visits the family's traits, and make_problem builds either the Gaussian closed-form problem or a
 * PIRLS one on the design's model matrix.
 */
#include "fit/standard_problem.hpp"

#include "family/visit_family.hpp"

namespace pelun {

namespace {

template <CriterionFamily F>
Result<std::unique_ptr<FitProblem>> make_problem(const F& family, const Design& design, std::span<const double> y,
                                                 std::optional<std::span<const double>> weights,
                                                 std::optional<std::span<const double>> offset) {
    using Problem = StandardProblem<F>;
    if constexpr (Problem::closed_form) {
        // An offset here is an internal error, since the Gaussian driver passes y − offset
        // instead.
        if (offset) return fail(PelunError::internal("the Gaussian problem fits y − offset and takes no offset"));
        auto inner = make_gaussian_problem(design.penalties, design_model_matrix(design), y, weights);
        // A failure forming the Gaussian cross-products is returned unchanged.
        if (!inner) return fail(std::move(inner.error()));
        return std::make_unique<Problem>(family, design, y, std::move(*inner));
    } else {
        // The PIRLS problem runs at most 50 iterations to tolerance 1e-9, with the offset added to
        // η.
        return std::make_unique<Problem>(
            family, design, y,
            PirlsProblem{design.penalties, design_model_matrix(design), y, weights, std::nullopt, 50, 1e-9, offset});
    }
}

}  // namespace

ModelMatrix design_model_matrix(const Design& design) {
    return design.compact ? ModelMatrix(*design.compact) : ModelMatrix(design.x);
}

Result<std::unique_ptr<FitProblem>> make_standard_problem(const Family& family, const Design& design,
                                                          std::span<const double> y,
                                                          std::optional<std::span<const double>> weights,
                                                          std::optional<std::span<const double>> offset) {
    return visit_standard_family(
        family, [&](const auto& traits) { return make_problem(traits, design, y, weights, offset); });
}

}  // namespace pelun
