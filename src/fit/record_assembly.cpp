#include "fit/record_assembly.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "inner/penalized_solve.hpp"
#include "linalg/cholesky_inverse.hpp"

namespace pelun {

namespace {

// Whether each row of s holds at least one entry that is non-zero or NaN.
std::vector<bool> nonzero_rows(const Matrix& s) {
    std::vector<bool> rows(s.rows(), false);
    for (std::size_t i = 0; i < s.rows(); ++i) {
        for (const double v : s.row(i)) {
            if (v != 0.0) {  // true for NaN as well
                rows[i] = true;
                break;
            }
        }
    }
    return rows;
}

// The diagonal of a·b for p × p matrices: Σ_l a(i, l) b(l, i) for each i.
Vector diagonal_of_product(const Matrix& a, const Matrix& b) {
    const std::size_t p = a.rows();
    Vector diagonal(p, 0.0);
    for (std::size_t l = 0; l < p; ++l) {
        const double* b_row = b.data() + l * p;
        for (std::size_t i = 0; i < p; ++i) diagonal[i] += a(i, l) * b_row[i];
    }
    return diagonal;
}

// A bound on how far rounding moves p − Σ_j λ_j tr(H⁻¹S_j) away from
// tr(H⁻¹XᵀWX). The computed factor is exact for H + E with
// |E_ij| ≤ γ √(H_ii H_jj), γ = (p + 1)ε, and the shortcut counts E as data:
// it is off by tr(H⁻¹E) ≤ γ Σ_ij |H⁻¹_ij| √(H_ii H_jj), and inverting the
// factor adds as much again. Tiny for a well-conditioned H; whole degrees of
// freedom once λ_j S_j outweighs the data by many orders of magnitude.
double shortcut_rounding_bound(const Matrix& chol, const Matrix& h_inverse) {
    const std::size_t p = chol.rows();
    Vector root_diagonal(p);  // √H_ii, H_ii = Σ_k L_ik²
    for (std::size_t i = 0; i < p; ++i) {
        double sum = 0.0;
        for (std::size_t k = 0; k <= i; ++k) sum += chol(i, k) * chol(i, k);
        root_diagonal[i] = std::sqrt(sum);
    }
    double scaled = 0.0;
    for (std::size_t i = 0; i < p; ++i)
        for (std::size_t j = 0; j < p; ++j) scaled += std::abs(h_inverse(i, j)) * root_diagonal[i] * root_diagonal[j];
    const double gamma = static_cast<double>(p + 1) * std::numeric_limits<double>::epsilon();
    return 2.0 * gamma * scaled;
}

// Largest rounding bound at which the shortcut is still taken; the fits of
// ordinary data stay orders of magnitude below it.
constexpr double shortcut_tolerance = 1e-6;

// The factor is that of H = XᵀWX + S_λ with the final working weights, so
// tr(H⁻¹XᵀWX) = p − Σ_j λ_j tr(H⁻¹S_j): no further pass over the data.
void edf_by_shortcut(FitSummaries& out, std::size_t p, std::span<const Matrix> penalties,
                     std::span<const double> rho) {
    double penalized_trace = 0.0;
    out.edf_per_term.reserve(penalties.size());
    for (std::size_t j = 0; j < penalties.size(); ++j) {
        const double trace = std::exp(rho[j]) * trace_of_product(out.h_inverse, penalties[j]);
        penalized_trace += trace;
        const auto rows = static_cast<double>(std::ranges::count(nonzero_rows(penalties[j]), true));
        out.edf_per_term.push_back(rows - trace);
    }
    out.edf_total = static_cast<double>(p) - penalized_trace;
}

// The diagonal of F = H⁻¹XᵀWX from the data, for a factor that carries a
// ridge or whose rounding the shortcut cannot absorb. tr(F) ≥ 0 term by term
// for W ≥ 0. Per penalty, rows_j − λ_j tr(H⁻¹S_j) stands for
// Σ_{i ∈ rows_j} (F + Σ_{k≠j} λ_k H⁻¹S_k)_ii, which is taken instead.
void edf_from_data(FitSummaries& out, const ModelMatrix& x, std::span<const double> w,
                   std::span<const Matrix> penalties, std::span<const double> rho) {
    const std::size_t p = x.cols(), m = penalties.size();
    const Vector data_diagonal = diagonal_of_product(out.h_inverse, x.crossproducts(w, w).xtwx);
    std::vector<Vector> penalty_diagonals;  // diagonal of λ_k H⁻¹S_k
    penalty_diagonals.reserve(m);
    for (std::size_t k = 0; k < m; ++k) {
        Vector diagonal = diagonal_of_product(out.h_inverse, penalties[k]);
        const double lambda = std::exp(rho[k]);
        for (double& v : diagonal) v *= lambda;
        penalty_diagonals.push_back(std::move(diagonal));
    }
    out.edf_total = 0.0;
    for (const double v : data_diagonal) out.edf_total += v;
    out.edf_per_term.reserve(m);
    for (std::size_t j = 0; j < m; ++j) {
        const std::vector<bool> rows = nonzero_rows(penalties[j]);
        double edf = 0.0;
        for (std::size_t i = 0; i < p; ++i) {
            if (!rows[i]) continue;
            edf += data_diagonal[i];
            for (std::size_t k = 0; k < m; ++k)
                if (k != j) edf += penalty_diagonals[k][i];
        }
        out.edf_per_term.push_back(edf);
    }
}

}  // namespace

FitSummaries summarise_inner_fit(const InnerFitResult& fit, const ModelMatrix& x, std::span<const Matrix> penalties,
                                 std::span<const double> rho) {
    FitSummaries out;
    out.h_inverse = inverse_from_cholesky(fit.chol);
    const bool shortcut_holds =
        !fit.factor_ridge && shortcut_rounding_bound(fit.chol, out.h_inverse) <= shortcut_tolerance;
    if (shortcut_holds) {
        edf_by_shortcut(out, x.cols(), penalties, rho);
    } else {
        assert(fit.working_weights.size() == x.rows());
        edf_from_data(out, x, fit.working_weights, penalties, rho);
    }
    return out;
}

Matrix posterior_covariance(Matrix h_inverse, double scale) {
    if (scale == 1.0 || std::isnan(scale)) return h_inverse;
    for (std::size_t i = 0; i < h_inverse.size(); ++i) h_inverse.data()[i] *= scale;
    return h_inverse;
}

FittedGam assemble_record(RecordParts parts) {
    FittedGam record;
    record.beta = std::move(parts.final_fit.beta);
    record.lambda.reserve(parts.rho.size());
    for (const double r : parts.rho) record.lambda.push_back(std::exp(r));
    record.rho = std::move(parts.rho);
    record.scale = parts.scale;
    record.edf_total = parts.summaries.edf_total;
    record.edf_per_term = std::move(parts.summaries.edf_per_term);
    record.n = parts.n;
    record.n_iters = parts.search.iterations;
    record.converged = parts.search.converged && parts.final_fit.converged;
    record.reml_value = parts.search.value;
    record.vcov = posterior_covariance(std::move(parts.summaries.h_inverse),
                                       parts.covariance_scale.value_or(parts.scale));
    record.link_kind = parts.link_kind;
    record.shape_params = std::move(parts.shape_params);
    record.predictor = std::move(parts.predictor);
    return record;
}

}  // namespace pelun
