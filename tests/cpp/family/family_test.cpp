/*
 * Checks family values end to end. Each constructor must give its kind, and the kind must give the
 * display name, link and scale rule; shape constructors must keep their parameters. check_response
 * must report the first out-of-domain row, counted in view positions. visit_family must send each
 * kind to its traits type, with quasi kinds reaching their parent's formulas, and must abort for
 * kinds without traits. pearson_scale must equal the Pearson sum from its definition divided by n
 * − τ.
 */
#include "family/family.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "family/visit_family.hpp"

namespace pelun {
namespace {

// NaN and ±infinity used as responses to show which domain checks let non-finite values through
// and which reject them.
constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();
constexpr double inf_value = std::numeric_limits<double>::infinity();

// One expected set of metadata for one constructor; display, link and scale are read back through
// the kind, not the Family value.
struct KindRow {
    Family family;
    FamilyKind kind;
    const char* display;
    LinkKind link;
    ScaleKind scale;
};

// Scale rules as listed: Estimated only for Gaussian, Fixed for Bernoulli and Poisson, Pearson for
// the two quasi kinds plus Gamma and InverseGaussian, FamilySpecific for the five shape families.
TEST(Family, ConstructorsCarryKindLinkDisplayNameAndScale) {
    const KindRow rows[] = {
        {gaussian_identity(), FamilyKind::Gaussian, "Gaussian", LinkKind::Identity, ScaleKind::Estimated},
        {bernoulli_logit(), FamilyKind::Bernoulli, "Bernoulli", LinkKind::Logit, ScaleKind::Fixed},
        {quasibinomial_logit(), FamilyKind::QuasiBinomial, "QuasiBinomial", LinkKind::Logit, ScaleKind::Pearson},
        {poisson_log(), FamilyKind::Poisson, "Poisson", LinkKind::Log, ScaleKind::Fixed},
        {quasipoisson_log(), FamilyKind::QuasiPoisson, "QuasiPoisson", LinkKind::Log, ScaleKind::Pearson},
        {gamma_log(), FamilyKind::Gamma, "Gamma", LinkKind::Log, ScaleKind::Pearson},
        {inverse_gaussian_log(), FamilyKind::InverseGaussian, "InverseGaussian", LinkKind::Log, ScaleKind::Pearson},
        {negbin_log(2.0), FamilyKind::NegBin, "NegBin", LinkKind::Log, ScaleKind::FamilySpecific},
        {tdist_identity(5.0, 1.0), FamilyKind::TDist, "TDist", LinkKind::Identity, ScaleKind::FamilySpecific},
        {tweedie_log(1.5, 1.0), FamilyKind::Tweedie, "Tweedie", LinkKind::Log, ScaleKind::FamilySpecific},
        {ocat_identity(4), FamilyKind::Ocat, "Ocat", LinkKind::Identity, ScaleKind::FamilySpecific},
        {elf_identity(0.5, 0.0, 0.0), FamilyKind::Elf, "ELF", LinkKind::Identity, ScaleKind::FamilySpecific},
    };
    for (const KindRow& row : rows) {
        SCOPED_TRACE(row.display);
        EXPECT_EQ(row.family.kind, row.kind);
        EXPECT_EQ(display_name(row.kind), row.display);
        EXPECT_EQ(link_kind(row.kind), row.link);
        EXPECT_EQ(scale_kind(row.kind), row.scale);
    }
}

// Compared exactly: each parameter is read back through the params type that matches the
// constructor's kind.
TEST(Family, ShapeConstructorsKeepTheirParameters) {
    EXPECT_EQ(negbin_log(3.5).parameters<NegBinParams>().theta, 3.5);
    const TDistParams t = tdist_identity(7.0, 0.25).parameters<TDistParams>();
    EXPECT_EQ(t.nu, 7.0);
    EXPECT_EQ(t.sigma2, 0.25);
    const TweedieParams tw = tweedie_log(1.3, 2.0).parameters<TweedieParams>();
    EXPECT_EQ(tw.power, 1.3);
    EXPECT_EQ(tw.phi, 2.0);
    EXPECT_EQ(ocat_identity(5).parameters<OcatParams>().n_categories, 5u);
    const ElfParams e = elf_identity(0.9, 0.2, 0.1).parameters<ElfParams>();
    EXPECT_EQ(e.tau, 0.9);
    EXPECT_EQ(e.sigma, 0.2);
    EXPECT_EQ(e.lambda, 0.1);
}

struct ResponseCase {
    const char* name;
    Family family;
    std::vector<double> y;
    // Expected error text, or null when the check must pass.
    const char* message;  // nullptr: the response passes
};

// Rules as the cases show them: the y ≥ 0 kinds reject negatives and −inf but let NaN pass; the
// [0, 1] kinds reject NaN; Gamma and InverseGaussian need y > 0, so 0 fails; Gaussian and TDist
// are not checked; an empty response passes. Only the first failing row is named, so y = −3 at row
// 3 of the first case never shows.
TEST(Family, ResponseCheckReportsTheFirstFailingRow) {
    const ResponseCase cases[] = {
        {"poisson negative", poisson_log(), {0, 2, -1, -3}, "Poisson requires y \u2265 0; got y=-1 at row 2"},
        {"quasipoisson NaN passes", quasipoisson_log(), {nan_value, 0.5, -0.5},
         "QuasiPoisson requires y \u2265 0; got y=-0.5 at row 2"},
        {"poisson -inf", poisson_log(), {-inf_value}, "Poisson requires y \u2265 0; got y=-inf at row 0"},
        {"poisson counts", poisson_log(), {0, 1, 7.5, nan_value}, nullptr},
        {"bernoulli fractions", bernoulli_logit(), {0, 1, 0.5, 0.25}, nullptr},
        {"bernoulli NaN fails", bernoulli_logit(), {0, nan_value}, "Bernoulli requires y in [0, 1]; got y=NaN at row 1"},
        {"bernoulli below", bernoulli_logit(), {-2, 3}, "Bernoulli requires y in [0, 1]; got y=-2 at row 0"},
        {"quasibinomial above", quasibinomial_logit(), {1, 1.5}, "QuasiBinomial requires y in [0, 1]; got y=1.5 at row 1"},
        {"gamma zero", gamma_log(), {1, 0}, "Gamma requires y > 0; got y=0 at row 1"},
        {"inverse gaussian", inverse_gaussian_log(), {nan_value, 2, -1e-300},
         "InverseGaussian requires y > 0; got y=-1e-300 at row 2"},
        {"gamma positive", gamma_log(), {1e-300, 2, 1e300}, nullptr},
        {"gaussian unchecked", gaussian_identity(), {-inf_value, nan_value, -3}, nullptr},
        {"negbin", negbin_log(2.0), {-1}, "NegBin requires y \u2265 0; got y=-1 at row 0"},
        {"tweedie", tweedie_log(1.5, 1.0), {3, -2.5}, "Tweedie requires y \u2265 0; got y=-2.5 at row 1"},
        {"tdist unchecked", tdist_identity(5.0, 1.0), {-5}, nullptr},
        {"empty", poisson_log(), {}, nullptr},
    };
    for (const ResponseCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Result<void> checked = check_response(c.family, VectorView(c.y));
        if (c.message == nullptr) {
            // gtest evaluates the streamed message only when the expectation fails, so error() is
            // read only when there is no value.
            EXPECT_TRUE(checked.has_value()) << checked.error().text;
        } else {
            // ASSERT leaves the whole test on failure, so error() below is never read from a
            // successful result.
            ASSERT_FALSE(checked.has_value());
            EXPECT_EQ(checked.error().kind, ErrorKind::InvalidParameter);
            EXPECT_EQ(checked.error().text, c.message);
        }
    }
}

// Row numbers count positions in the view, not offsets into the storage: the −2 is data[2] but row
// 2.
TEST(Family, ResponseCheckCountsRowsOfAStridedView) {
    // Every other element, read backwards: rows are 6, 4, -2, 0.
    const std::vector<double> data = {0, 9, -2, 9, 4, 9, 6};
    // The stride is in bytes and negative: starting at data[6] and stepping back two doubles gives
    // rows data[6], data[4], data[2], data[0].
    const VectorView y(data.data() + 6, 4, -2 * static_cast<std::ptrdiff_t>(sizeof(double)));
    const Result<void> checked = check_response(poisson_log(), y);
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error().text, "Poisson requires y \u2265 0; got y=-2 at row 2");
}

// Whose per-observation formulas a family value dispatches to (a quasi
// family's traits derive from its parent's and change only the scale).
enum class Traits { Gaussian, Bernoulli, Poisson, Gamma, InverseGaussian, NegBin, TDist, Tweedie };

// is_base_of lets a quasi kind's traits, derived from a standard family's, map to the parent;
// shape traits are matched exactly. The kind check shows each traits type carries the visited
// family's own kind, so QuasiBinomial's traits report QuasiBinomial even though they derive from
// Bernoulli's.
Traits traits_of(const Family& family) {
    return visit_family(family, [&](const auto& traits) {
        using T = std::decay_t<decltype(traits)>;
        EXPECT_EQ(T::kind, family.kind);
        if constexpr (std::is_base_of_v<GaussianTraits, T>) return Traits::Gaussian;
        if constexpr (std::is_base_of_v<BernoulliTraits, T>) return Traits::Bernoulli;
        if constexpr (std::is_base_of_v<PoissonTraits, T>) return Traits::Poisson;
        if constexpr (std::is_base_of_v<GammaTraits, T>) return Traits::Gamma;
        if constexpr (std::is_base_of_v<InverseGaussianTraits, T>) return Traits::InverseGaussian;
        if constexpr (std::is_same_v<NegBinTraits, T>) return Traits::NegBin;
        if constexpr (std::is_same_v<TDistTraits, T>) return Traits::TDist;
        if constexpr (std::is_same_v<TweedieTraits, T>) return Traits::Tweedie;
    });
}

TEST(Family, QuasiFamiliesDispatchToTheirParentsTraits) {
    EXPECT_EQ(traits_of(gaussian_identity()), Traits::Gaussian);
    EXPECT_EQ(traits_of(bernoulli_logit()), Traits::Bernoulli);
    EXPECT_EQ(traits_of(quasibinomial_logit()), Traits::Bernoulli);
    EXPECT_EQ(traits_of(poisson_log()), Traits::Poisson);
    EXPECT_EQ(traits_of(quasipoisson_log()), Traits::Poisson);
    EXPECT_EQ(traits_of(gamma_log()), Traits::Gamma);
    EXPECT_EQ(traits_of(inverse_gaussian_log()), Traits::InverseGaussian);
    EXPECT_EQ(traits_of(negbin_log(1)), Traits::NegBin);
    EXPECT_EQ(traits_of(tdist_identity(5, 1)), Traits::TDist);
    EXPECT_EQ(traits_of(tweedie_log(1.5, 1)), Traits::Tweedie);
    // has_family_traits holds for these ten kinds and fails for ocat and ELF, the two that the
    // death test below shows visit_family aborts on.
    for (const Family& f : {gaussian_identity(), bernoulli_logit(), quasibinomial_logit(), poisson_log(),
                            quasipoisson_log(), gamma_log(), inverse_gaussian_log(), negbin_log(1),
                            tdist_identity(5, 1), tweedie_log(1.5, 1)})
        EXPECT_TRUE(has_family_traits(f.kind));
    for (const Family& f : {ocat_identity(3), elf_identity(0.5, 0, 0)})
        EXPECT_FALSE(has_family_traits(f.kind));
    // The traits link is the family's link.
    visit_family(quasibinomial_logit(), [](const auto& traits) {
        // The traits type's Link alias must name the same link that link_kind reports for the
        // kind.
        EXPECT_EQ(std::decay_t<decltype(traits)>::Link::kind, link_kind(FamilyKind::QuasiBinomial));
    });
}

// A shape family's traits: per-observation formulas with a parameter, but no
// Pearson term or profiled scale, which only the standard path reads.
struct ShapeTraitsForTest {
    using Link = LogLink;
    using Params = NegBinParams;
    // The visit matches on this constant to decide which family this traits type serves.
    static constexpr FamilyKind kind = FamilyKind::NegBin;
    // A visit must fill this from the family's stored parameters; variance reads θ from it.
    NegBinParams params;
    static double initial_mean(double y) { return y; }
    double variance(double mu) const { return mu + mu * mu / params.theta; }
    static double unit_deviance(double y, double mu) { return (y - mu) * (y - mu); }
};

// List holds one standard and one shape traits type, so visit_list is tried on a custom list
// rather than the full one.
TEST(Family, VisitsBuildTraitsFromTheParametersAndStandardVisitsSkipOtherPaths) {
    using List = TraitsList<GaussianTraits, ShapeTraitsForTest>;
    using visit_family_detail::visit_list;
    using visit_family_detail::Visiting;
    // Every family: the shape traits carry the family's θ.
    const auto variance_at_two = [](const auto& traits) { return traits.variance(2.0); };
    // θ = 4 reaches params: 2 + 2²/4 = 3. Gaussian variance is 1 at any mean.
    EXPECT_EQ(visit_list<Visiting::AllFamilies>(negbin_log(4.0), variance_at_two, List{}), 3.0);
    EXPECT_EQ(visit_list<Visiting::AllFamilies>(gaussian_identity(), variance_at_two, List{}), 1.0);
    // Standard path only: a callable that needs pearson_term compiles because
    // the shape traits are never passed to it.
    const auto pearson = [](const auto& traits) { return traits.pearson_term(3.0, 1.0); };
    // The shape traits have no pearson_term, so this lambda compiles only because the StandardPath
    // visit never instantiates it with them. Gaussian gives (3 − 1)² = 4.
    EXPECT_EQ(visit_list<Visiting::StandardPath>(gaussian_identity(), pearson, List{}), 4.0);
}

TEST(FamilyDeathTest, VisitingAFamilyWithoutTraitsAborts) {
    // "threadsafe" makes the death test re-run the binary up to the statement, which gtest advises
    // when other threads may exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(traits_of(ocat_identity(3)), "no traits");
}

// The Pearson statistic written out from its definition for each family:
// Σ w (y − μ̃)² / V(μ̃).
double direct_pearson(FamilyKind kind, const std::vector<double>& y, const std::vector<double>& mu,
                      const std::vector<double>& w) {
    double total = 0.0;
    for (std::size_t i = 0; i < y.size(); ++i) {
        // Means are floored at 1e-300 before the variance, so μ = 0 gives a finite term; the
        // floored mean also enters the residual.
        double m = std::max(mu[i], 1e-300), v = 0.0;
        switch (kind) {
            case FamilyKind::QuasiPoisson: v = m; break;
            case FamilyKind::Gamma: v = std::pow(m, 2.0); break;
            case FamilyKind::InverseGaussian: v = std::pow(m, 3.0); break;
            case FamilyKind::QuasiBinomial:
                // QuasiBinomial clamps the mean to [1e-15, 1 − 1e-15] instead, and the variance
                // μ(1 − μ) uses the clamped value.
                m = std::min(std::max(mu[i], 1e-15), 0.999999999999999);
                v = m * (1.0 - m);
                break;
            // Only the four Pearson-scale kinds have a formula here; any other kind fails the
            // test.
            default: ADD_FAILURE(); break;
        }
        total += w[i] * std::pow(y[i] - m, 2.0) / v;
    }
    return total;
}

// τ stands for the degrees of freedom used by the fit: with n = 5 and τ = 2.5 the Pearson sum is
// divided by 2.5.
TEST(Family, PearsonScaleMatchesTheDefinition) {
    const std::vector<double> w = {1.0, 0.5, 2.0, 1.5, 1.0};
    const std::vector<double> ones(5, 1.0);
    const double tau = 2.5;
    struct Case {
        Family family;
        std::vector<double> y;
        std::vector<double> mu;
    };
    const Case cases[] = {
        // μ = 0 meets the floor 1e-300.
        {quasipoisson_log(), {0.0, 3.0, 1.0, 6.0, 2.0}, {0.4, 2.5, 0.0, 5.0, 2.2}},
        {gamma_log(), {0.5, 3.0, 1.2, 6.0, 2.0}, {0.4, 2.5, 1e-3, 5.0, 2.2}},
        {inverse_gaussian_log(), {0.5, 3.0, 1.2, 6.0, 2.0}, {0.4, 2.5, 0.9, 5.0, 2.2}},
        // 0 and 1 meet the probability clamps.
        {quasibinomial_logit(), {0.0, 1.0, 1.0, 0.0, 1.0}, {0.2, 0.7, 1.0, 0.0, 0.5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(display_name(c.family.kind));
        const double weighted = pearson_scale(c.family, VectorView(c.y), c.mu, w, tau);
        EXPECT_NEAR(weighted, direct_pearson(c.family.kind, c.y, c.mu, w) / (5.0 - tau),
                    1e-13 * std::abs(weighted));
        // The overload without weights must match the definition with all weights 1.
        const double unweighted = pearson_scale(c.family, VectorView(c.y), c.mu, tau);
        EXPECT_NEAR(unweighted, direct_pearson(c.family.kind, c.y, c.mu, ones) / (5.0 - tau),
                    1e-13 * std::abs(unweighted));
        // No residual degrees of freedom left: NaN, not an error.
        EXPECT_TRUE(std::isnan(pearson_scale(c.family, VectorView(c.y), c.mu, 5.0)));
        // n − τ is 0 for τ = 5 and −2 for τ = 7; both give NaN, with and without weights.
        EXPECT_TRUE(std::isnan(pearson_scale(c.family, VectorView(c.y), c.mu, w, 7.0)));
    }
}

}  // namespace
}  // namespace pelun
