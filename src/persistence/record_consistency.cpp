/*
 * Checks that the fields of a decoded fitted record agree with each other, comparing doubles the
 * way a stored frame gives them back. find_record_problem runs four checks in a fixed order (beta,
 * lambda, edf_per_term, vcov) and returns the first problem found, with the field's key and the
 * offending entry. The beta check reads model_matrix_columns of the predictor, so it relies on the
 * predictor already being consistent. The vcov check sizes itself by beta, which has passed its
 * own check by then.
 */
#include "persistence/record_consistency.hpp"

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "design/predictor_shape.hpp"
#include "util/format.hpp"

namespace pelun {

namespace {

// "name[i]=value"
std::string entry(std::string_view name, const Vector& values, std::size_t i) {
    // Used in messages so that the value at the failing index is shown next to its name.
    return std::string(name) + "[" + std::to_string(i) + "]=" + format_double(values[i]);
}

// A double as a frame gives it back: NaN and ±inf are written as null.
double as_stored(double x) { return std::isfinite(x) ? x : std::numeric_limits<double>::quiet_NaN(); }

// Two values that are both non-finite count as equal, because both are stored as null. Other
// values are compared bit for bit, so 0.0 and −0.0 differ here, although == treats them as equal.
bool same_stored(double a, double b) {
    a = as_stored(a);
    b = as_stored(b);
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// Whether `lambda` is, as stored, the exp of a rho stored as `rho`. A null
// rho stands for NaN, +inf or −inf, whose exps are stored as null, null and 0.
// A frame written where the C library rounds exp differently in the last
// bits must still read, so a few units in the last place are allowed.
bool is_exp_of(double lambda, double rho) {
    // A null rho accepts a null lambda or an exact +0.0, which is exp(−inf). The zero test is
    // bitwise, so a −0.0 lambda fails it.
    if (std::isnan(as_stored(rho))) return std::isnan(as_stored(lambda)) || same_stored(lambda, 0.0);
    const double expected = std::exp(rho);
    if (same_stored(lambda, expected)) return true;
    // Relative tolerance of four epsilons. For rho = 1, expected ≈ 2.718 and the allowed gap is
    // about 2.4e-15. If exp overflows, expected is +inf and fails isfinite, so only the
    // same_stored test above can pass, that is, a lambda stored as null.
    constexpr double tolerance = 4.0 * std::numeric_limits<double>::epsilon();
    return std::isfinite(expected) && expected > 0.0 && std::abs(lambda - expected) <= tolerance * expected;
}

std::optional<RecordProblem> beta_problem(const FittedGam& fit) {
    const std::size_t p = model_matrix_columns(fit.predictor);
    if (fit.beta.size() != p)
        return RecordProblem{"beta", "beta must have one coefficient per model-matrix column, " + std::to_string(p) +
                                         " for the stored predictor; got " + std::to_string(fit.beta.size())};
    for (std::size_t i = 0; i < p; ++i)
        if (!std::isfinite(fit.beta[i]))
            return RecordProblem{"beta", "beta must be finite; got " + entry("beta", fit.beta, i)};
    return std::nullopt;
}

std::optional<RecordProblem> lambda_problem(const FittedGam& fit) {
    // The lambda count is tied to rho's count, not to the number of penalties in the predictor.
    const std::size_t t = fit.rho.size();
    if (fit.lambda.size() != t)
        return RecordProblem{"lambda", "lambda must have one entry per rho, " + std::to_string(t) + "; got " +
                                           std::to_string(fit.lambda.size())};
    for (std::size_t i = 0; i < t; ++i)
        if (!is_exp_of(fit.lambda[i], fit.rho[i]))
            return RecordProblem{"lambda", "lambda must equal exp(rho); got " + entry("lambda", fit.lambda, i) + ", " +
                                               entry("rho", fit.rho, i)};
    return std::nullopt;
}

std::optional<RecordProblem> edf_problem(const FittedGam& fit) {
    // Only the count is checked; the values are not.
    if (fit.edf_per_term.size() == fit.rho.size()) return std::nullopt;
    return RecordProblem{"edf_per_term", "edf_per_term must have one entry per rho, " + std::to_string(fit.rho.size()) +
                                             "; got " + std::to_string(fit.edf_per_term.size())};
}

std::optional<RecordProblem> vcov_problem(const FittedGam& fit) {
    const std::size_t p = fit.beta.size();
    const Matrix& v = fit.vcov;
    if (v.rows() != p || v.cols() != p)
        return RecordProblem{"vcov", "vcov must be p × p for p = " + std::to_string(p) + " coefficients; got " +
                                         std::to_string(v.rows()) + " × " + std::to_string(v.cols())};
    const auto at = [&](std::size_t r, std::size_t c) {
        return "vcov[" + std::to_string(r) + ", " + std::to_string(c) + "]=" + format_double(v(r, c));
    };
    // Only strictly upper entries are compared with their mirrors; the diagonal is never examined.
    // With ==, +0.0 matches −0.0 and inf matches inf. A NaN only matches a NaN.
    for (std::size_t i = 0; i < p; ++i) {
        for (std::size_t j = i + 1; j < p; ++j) {
            if (v(i, j) == v(j, i) || (std::isnan(v(i, j)) && std::isnan(v(j, i)))) continue;
            return RecordProblem{"vcov", "vcov must be symmetric; got " + at(i, j) + ", " + at(j, i)};
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<RecordProblem> find_record_problem(const FittedGam& fit) {
    // Checks run in field order and stop at the first problem, so a later field is judged only
    // once the earlier ones pass.
    for (const auto check : {beta_problem, lambda_problem, edf_problem, vcov_problem})
        if (auto problem = check(fit)) return problem;
    return std::nullopt;
}

}  // namespace pelun
