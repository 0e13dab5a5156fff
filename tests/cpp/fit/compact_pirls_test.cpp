// Inner fits from the compact model matrix alone against the same fits from
// the dense rows: the same fit to rounding, for every standard family.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <span>
#include <utility>
#include <vector>

#include "../inner/inner_test_data.hpp"
#include "design/additive_design.hpp"
#include "design/cr_design.hpp"
#include "design/compact_design.hpp"
#include "family/family_ops.hpp"
#include "inner/closed_form.hpp"
#include "inner/pirls.hpp"
#include "inner/penalized_solve.hpp"
#include "linalg/blas.hpp"
#include "linalg/lapack.hpp"

namespace pelun {
namespace {

struct Data {
    Matrix x;  // covariates: three continuous columns and one of 6 levels (column 2)
    Vector y_counts, y_binary, y_positive, weights, offset;
};

Data simulated(std::size_t n) {
    std::mt19937 rng(2026);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    Data d{Matrix(n, 4), Vector(n), Vector(n), Vector(n), Vector(n), Vector(n)};
    for (std::size_t r = 0; r < n; ++r) {
        d.x(r, 0) = unit(rng);
        d.x(r, 1) = unit(rng);
        d.x(r, 2) = static_cast<double>(r % 6);
        d.x(r, 3) = unit(rng);
        const double eta = std::sin(5 * d.x(r, 0)) + d.x(r, 1) * d.x(r, 3) + 0.2 * d.x(r, 2) - 0.5;
        d.y_counts[r] = static_cast<double>(std::poisson_distribution<int>(std::exp(eta + 1.0))(rng));
        d.y_binary[r] = unit(rng) < 1.0 / (1.0 + std::exp(-eta)) ? 1.0 : 0.0;
        d.y_positive[r] = std::gamma_distribution<double>(3.0, std::exp(eta) / 3.0)(rng);
        d.weights[r] = r % 7 == 0 ? 0.0 : 0.5 + unit(rng);
        d.offset[r] = 0.3 * std::cos(7.0 * static_cast<double>(r) / static_cast<double>(n));
    }
    return d;
}

double largest_gap(std::span<const double> a, std::span<const double> b) {
    double gap = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) gap = std::max(gap, std::abs(a[i] - b[i]));
    return gap;
}

double largest_entry(std::span<const double> a) {
    double m = 0.0;
    for (const double v : a) m = std::max(m, std::abs(v));
    return m;
}

// Also the record's working values, which belong to the last iteration made
// (before its step): the compact fit forms them ahead, in each candidate's pass.
template <class F>
void expect_same_fit(const F& family, const Design& design, std::span<const double> y, const Data& d,
                     std::span<const double> rho, std::size_t max_iter = 50) {
    const std::span<const double> w = d.weights, offset = d.offset;
    const PirlsProblem dense{design.penalties, design.x, y, w, std::nullopt, max_iter, 1e-9, offset};
    // The compact form alone: no dense row is read.
    const PirlsProblem compact{design.penalties, ModelMatrix(*design.compact), y, w, std::nullopt, max_iter, 1e-9,
                               offset};
    const auto a = pirls(family, dense, rho);
    const auto b = pirls(family, compact, rho);
    ASSERT_TRUE(a.has_value()) << a.error().text;
    ASSERT_TRUE(b.has_value()) << b.error().text;
    EXPECT_EQ(a->iterations, b->iterations);
    EXPECT_EQ(a->converged, b->converged);
    EXPECT_NEAR(a->deviance, b->deviance, 1e-11 * a->deviance);
    double largest = 0.0, moved = 0.0;
    for (std::size_t j = 0; j < a->beta.size(); ++j) {
        largest = std::max(largest, std::abs(a->beta[j]));
        moved = std::max(moved, std::abs(a->beta[j] - b->beta[j]));
    }
    EXPECT_LE(moved, 1e-10 * largest);
    EXPECT_LE(largest_gap(a->working_weights, b->working_weights), 1e-10 * largest_entry(a->working_weights));
    EXPECT_LE(largest_gap(a->working_response, b->working_response), 1e-10 * largest_entry(a->working_response));
    EXPECT_NEAR(a->wrss, b->wrss, 1e-10 * a->wrss);
    // The inverse Gaussian's observed information reads the rows themselves.
    ASSERT_EQ(a->log_det_h.has_value(), b->log_det_h.has_value());
    if (a->log_det_h) {
        EXPECT_NEAR(*a->log_det_h, *b->log_det_h, 1e-9 * std::abs(*a->log_det_h));
    }
    ASSERT_EQ(a->gradient_correction.has_value(), b->gradient_correction.has_value());
    if (a->gradient_correction) {
        for (std::size_t j = 0; j < rho.size(); ++j)
            EXPECT_NEAR(a->gradient_correction->weight_terms[j], b->gradient_correction->weight_terms[j],
                        1e-8 * (1.0 + std::abs(a->gradient_correction->weight_terms[j])));
    }
}

// A cr, a tensor and a random-effect term on the data, the dense design
// with its compact form set beside it (value() throws, failing the test,
// should either fail to build).
Design design_in_both_forms(const Data& d) {
    const std::vector<TermSpec> terms{CrTermSpec{0, 12}, TensorTermSpec{1, 3, 4, 5}, ReTermSpec{2}};
    Design design = build_additive_design(terms, d.x).value();
    design.compact = compact_model_matrix(design.predictor, d.x).value();
    return design;
}

TEST(CompactPirls, FitsAsTheDenseRowsDo) {
    const Data d = simulated(3000);
    const Design design = design_in_both_forms(d);
    for (const Vector& rho : {Vector{0.0, 1.0, 2.0, -1.0}, Vector{6.0, -2.0, 4.0, 1.0}}) {
        expect_same_fit(PoissonTraits{}, design, d.y_counts, d, rho);
        expect_same_fit(BernoulliTraits{}, design, d.y_binary, d, rho);
        expect_same_fit(GammaTraits{}, design, d.y_positive, d, rho);
        expect_same_fit(InverseGaussianTraits{}, design, d.y_positive, d, rho);
    }
    // Stopped by the iteration limit before converging.
    const Vector rho{0.0, 1.0, 2.0, -1.0};
    expect_same_fit(PoissonTraits{}, design, d.y_counts, d, rho, 2);
    expect_same_fit(GammaTraits{}, design, d.y_positive, d, rho, 3);
}

// The passes that read rows (leverages, Xᵀv) and the Gaussian closed form,
// whose residual sum of squares is expanded about a pilot fit formed row by
// row: from the compact form alone as from the dense matrix.
TEST(CompactPirls, RowPassesAndTheGaussianFitAsTheDenseRowsDo) {
    const Data d = simulated(2500);
    const Design design = design_in_both_forms(d);
    const ModelMatrix dense(design.x), compact(*design.compact);
    const std::size_t p = design.x.cols();

    const Vector v = dense.transposed_times(d.y_positive);
    EXPECT_LE(largest_gap(v, compact.transposed_times(d.y_positive)), 1e-12 * largest_entry(v));

    // A factor of XᵀX + I, whose leverages lie in (0, 1).
    Matrix h = crossprod(design.x);
    for (std::size_t i = 0; i < p; ++i) h(i, i) += 1.0;
    const Matrix l = *cholesky_lower(h);
    const Vector a = row_quadratic_forms(dense, l), b = row_quadratic_forms(compact, l);
    EXPECT_LE(largest_gap(a, b), 1e-12);
    // Against the definition for a few rows: xᵢᵀ H⁻¹ xᵢ by a solve.
    for (const std::size_t r : {0u, 1024u, 2499u}) {
        const Vector row(design.x.row(r).begin(), design.x.row(r).end());
        const Vector solved = cholesky_substitute(l, row);
        double form = 0.0;
        for (std::size_t j = 0; j < p; ++j) form += row[j] * solved[j];
        EXPECT_NEAR(b[r], form, 1e-12) << r;
    }

    // Σᵢ sᵢaᵢxᵢ in one pass of the compact form, against the sum over the
    // dense rows of the leverages checked above.
    {
        Vector want(p, 0.0);
        for (std::size_t r = 0; r < design.x.rows(); ++r)
            for (std::size_t j = 0; j < p; ++j) want[j] += d.offset[r] * a[r] * design.x(r, j);
        const Vector got = leverage_weighted_sum(compact, l, d.offset);
        EXPECT_LE(largest_gap(got, want), 1e-11 * largest_entry(want));
        EXPECT_LE(largest_gap(leverage_weighted_sum(dense, l, d.offset), want), 1e-11 * largest_entry(want));
    }

    const std::span<const double> w = d.weights;
    auto from_dense = make_gaussian_problem(design.penalties, dense, d.y_positive, w);
    auto from_compact = make_gaussian_problem(design.penalties, compact, d.y_positive, w);
    ASSERT_TRUE(from_dense && from_compact);
    ASSERT_TRUE(from_dense->rss_expansion && from_compact->rss_expansion);
    EXPECT_NEAR(from_dense->rss_expansion->pilot_rss, from_compact->rss_expansion->pilot_rss,
                1e-11 * from_dense->rss_expansion->pilot_rss);
    for (const Vector& rho : {Vector{0.0, 1.0, 2.0, -1.0}, Vector{6.0, -2.0, 4.0, 1.0}})
        for (const auto output :
             {ClosedFormOutput::FullRecord, ClosedFormOutput::CoefficientsOnly, ClosedFormOutput::FinalFit}) {
            const auto fa = gaussian_closed_form(*from_dense, rho, output);
            const auto fb = gaussian_closed_form(*from_compact, rho, output);
            ASSERT_TRUE(fa && fb);
            EXPECT_NEAR(fa->deviance, fb->deviance, 1e-11 * fa->deviance);
            EXPECT_LE(largest_gap(fa->beta, fb->beta), 1e-10 * largest_entry(fa->beta));
            EXPECT_LE(largest_gap(fa->mu, fb->mu), 1e-10 * largest_entry(fa->mu));
            if (output == ClosedFormOutput::FinalFit) {
                // Summed a slice at a time as the full record sums its μ.
                const auto full = gaussian_closed_form(*from_compact, rho, ClosedFormOutput::FullRecord);
                ASSERT_TRUE(full);
                EXPECT_EQ(fb->deviance, full->deviance);
            }
        }
}

// y = 1000 + f(x) + noise of sd 1e-9 at n = 400,000: the residuals are
// twelve orders below y. Fitted from the compact form alone, the criterion's
// RSS is at least ten times closer to a compensated reference over the
// dense rows than the row-order sum over those rows that evaluations used
// before (about 60 times here; 2 times if the intercept's part of Xβ were
// not kept apart from the rest).
TEST(CompactPirls, TheGaussianPilotKeepsALargeOffsetApart) {
    const std::size_t n = 400'000;
    std::mt19937 rng(47);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::normal_distribution<double> noise(0.0, 1e-9);
    Matrix x(n, 1);
    Vector y(n);
    for (std::size_t r = 0; r < n; ++r) {
        x(r, 0) = unit(rng);
        y[r] = 1000.0 + testing::smooth_curve(x(r, 0)) + noise(rng);
    }
    auto design = build_cr_design(x, 20);
    ASSERT_TRUE(design.has_value());
    auto compact_form = compact_model_matrix(design->predictor, x);
    ASSERT_TRUE(compact_form.has_value());
    const Vector rho{-15.0};

    auto compact = make_gaussian_problem(design->penalties, ModelMatrix(*compact_form), y);
    ASSERT_TRUE(compact && compact->rss_expansion);
    auto over_rows = make_gaussian_problem(design->penalties, design->x, y);
    ASSERT_TRUE(over_rows);
    over_rows->rss_expansion.reset();
    const auto now = gaussian_closed_form(*compact, rho, ClosedFormOutput::CoefficientsOnly);
    const auto before = gaussian_closed_form(*over_rows, rho, ClosedFormOutput::CoefficientsOnly);
    ASSERT_TRUE(now && before);
    const double now_error =
        testing::relative_error(now->deviance, testing::reference_rss(design->x, y, std::nullopt, now->beta));
    const double before_error =
        testing::relative_error(before->deviance, testing::reference_rss(design->x, y, std::nullopt, before->beta));
    std::printf("large offset from the compact form: relative error %.3g, summed over the rows %.3g\n", now_error,
                before_error);
    EXPECT_LE(now_error, 0.1 * before_error);
}

// A fit from a start formed once for the problem is the fit that forms its
// own first iteration, and a fit in scratch vectors lent by the caller (and
// lent again to the next fit, with whatever the last one left in them, its
// record's vectors among them) is the fit in its own: to the bit, in either form of the model matrix, to
// convergence and when stopped after the first iteration.
template <class F>
void expect_start_and_scratch_change_nothing(const F& family, const ModelMatrix& x, const Design& design,
                                  std::span<const double> y, const Data& d) {
    Vector mu(y.size()), eta(y.size());
    initial_mean(family, VectorView(y), d.weights, mu);
    initial_eta(family, mu, eta);
    const std::span<const double> w = d.weights, offset = d.offset;
    const Vector rho{1.0, 0.0, 2.0, -1.0};
    for (const std::size_t max_iter : {std::size_t{50}, std::size_t{1}}) {
        PirlsProblem problem{design.penalties, x, y, w, std::span<const double>(eta), max_iter, 1e-9, offset};
        const auto own = pirls(family, problem, rho);
        const PirlsStart start = pirls_start(family, problem);
        problem.start = &start;
        PirlsScratch scratch;
        problem.scratch = &scratch;
        // A fit elsewhere leaves other values in the scratch, and its record's
        // vectors are handed back as spares for the next record.
        auto elsewhere = pirls(family, problem, Vector{4.0, 2.0, -1.0, 0.0});
        ASSERT_TRUE(elsewhere);
        scratch.hand_back(std::move(*elsewhere));
        ASSERT_EQ(scratch.spare.size(), 4u);
        const auto from_start = pirls(family, problem, rho);
        ASSERT_TRUE(own && from_start);
        EXPECT_EQ(own->iterations, from_start->iterations);
        EXPECT_EQ(own->deviance, from_start->deviance);
        EXPECT_EQ(own->beta, from_start->beta);
        EXPECT_EQ(own->eta, from_start->eta);
        EXPECT_EQ(own->mu, from_start->mu);
        EXPECT_EQ(own->working_weights, from_start->working_weights);
        EXPECT_EQ(own->working_response, from_start->working_response);
        EXPECT_EQ(own->chol.values(), from_start->chol.values());
    }
}

// A first step that is rejected leaves the record at the start: its η, μ
// and working values, which a fit from a start formed once copies only then.
TEST(CompactPirls, ARejectedFirstStepKeepsTheStart) {
    const Data d = simulated(1500);
    const Design design = design_in_both_forms(d);
    Vector mu(d.y_counts.size()), eta(d.y_counts.size());
    initial_mean(PoissonTraits{}, VectorView(d.y_counts), d.weights, mu);
    initial_eta(PoissonTraits{}, mu, eta);
    for (const ModelMatrix& x : {ModelMatrix(design.x), ModelMatrix(*design.compact)}) {
        PirlsProblem problem{design.penalties, x, d.y_counts, std::span<const double>(d.weights),
                             std::span<const double>(eta)};
        PirlsStart start = pirls_start(PoissonTraits{}, problem);
        start.crossproducts.xtwz[0] = std::numeric_limits<double>::quiet_NaN();  // a NaN step
        problem.start = &start;
        PirlsScratch scratch;
        problem.scratch = &scratch;
        const auto fit = pirls(PoissonTraits{}, problem, Vector{0.0, 1.0, 2.0, -1.0});
        ASSERT_TRUE(fit);
        EXPECT_EQ(fit->iterations, 1u);
        EXPECT_FALSE(fit->converged);
        EXPECT_EQ(fit->eta, eta);
        EXPECT_EQ(fit->mu, start.mu);
        EXPECT_EQ(fit->working_weights, start.working_weights);
        EXPECT_EQ(fit->working_response, start.working_response);
        EXPECT_EQ(fit->deviance, start.deviance);
    }
}

TEST(CompactPirls, AStartFormedOnceAndLentScratchChangeNoFit) {
    const Data d = simulated(2000);
    const Design design = design_in_both_forms(d);
    for (const ModelMatrix& x : {ModelMatrix(design.x), ModelMatrix(*design.compact)}) {
        expect_start_and_scratch_change_nothing(PoissonTraits{}, x, design, d.y_counts, d);
        expect_start_and_scratch_change_nothing(GammaTraits{}, x, design, d.y_positive, d);
        expect_start_and_scratch_change_nothing(InverseGaussianTraits{}, x, design, d.y_positive, d);
        // Working weights that do not move: the dense fit keeps its first XᵀWX.
        expect_start_and_scratch_change_nothing(GaussianTraits{}, x, design, d.y_positive, d);
    }
}

}  // namespace
}  // namespace pelun
