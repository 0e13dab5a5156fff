/*
 * Builds Family values and checks a response against its family's domain. The named constructors
 * pair a kind with its parameter struct without checking it. make_family reads the parameters
 * through the family row's reader and passes on its error. check_response picks a predicate from
 * the kind's response domain, scans the rows in order and reports the first failing value with its
 * row.
 */
#include "family/family.hpp"

#include <cmath>
#include <string>
#include <utility>

#include "util/format.hpp"

namespace pelun {

namespace {

// The default is NoParams, so only the families with parameters pass a struct.
Family of_kind(FamilyKind kind, FamilyParams params = NoParams{}) { return Family{kind, std::move(params)}; }

}  // namespace

Family gaussian_identity() { return of_kind(FamilyKind::Gaussian); }
Family bernoulli_logit() { return of_kind(FamilyKind::Bernoulli); }
Family quasibinomial_logit() { return of_kind(FamilyKind::QuasiBinomial); }
Family poisson_log() { return of_kind(FamilyKind::Poisson); }
Family quasipoisson_log() { return of_kind(FamilyKind::QuasiPoisson); }
Family gamma_log() { return of_kind(FamilyKind::Gamma); }
Family inverse_gaussian_log() { return of_kind(FamilyKind::InverseGaussian); }
Family negbin_log(double theta) { return of_kind(FamilyKind::NegBin, NegBinParams{theta}); }
Family tdist_identity(double nu, double sigma2) { return of_kind(FamilyKind::TDist, TDistParams{nu, sigma2}); }
Family tweedie_log(double p, double phi) { return of_kind(FamilyKind::Tweedie, TweedieParams{p, phi}); }
Family ocat_identity(std::size_t n_categories) {
    // r categories give a zero vector of r − 2 entries (4 give 2). Fewer than two give an empty
    // vector, which keeps the unsigned subtraction from wrapping.
    return of_kind(FamilyKind::Ocat,
                   OcatParams{n_categories, std::vector<double>(n_categories >= 2 ? n_categories - 2 : 0, 0.0)});
}
Family elf_identity(double tau, double sigma, double lambda) {
    return of_kind(FamilyKind::Elf, ElfParams{tau, sigma, lambda});
}

Result<Family> make_family(const FamilyRow& row, const FamilyArguments& arguments) {
    auto params = row.read_parameters(arguments);
    if (!params) return fail(std::move(params.error()));
    return Family{row.kind, std::move(*params)};
}

namespace {

// Index of the first y for which `fails` holds, or y.size().
template <class Predicate>
std::size_t first_failing_row(VectorView y, Predicate fails) {
    for (std::size_t i = 0; i < y.size(); ++i)
        if (fails(y[i])) return i;
    return y.size();
}

}  // namespace

Result<void> check_response(const Family& family, VectorView y) {
    // row == y.size() means no row failed, and the Any domain returns at once.
    std::size_t row = y.size();
    const char* requirement = "";
    switch (response_domain(family.kind)) {
        case ResponseDomain::Any: return {};
        case ResponseDomain::NonNegative:
            row = first_failing_row(y, [](double v) { return v < 0.0; });
            requirement = " requires y \u2265 0; got y=";
            break;
        case ResponseDomain::UnitInterval:
            // NaN is tested explicitly because both comparisons are false for it.
            row = first_failing_row(y, [](double v) { return v < 0.0 || v > 1.0 || std::isnan(v); });
            requirement = " requires y in [0, 1]; got y=";
            break;
        case ResponseDomain::Positive:
            row = first_failing_row(y, [](double v) { return v <= 0.0; });
            requirement = " requires y > 0; got y=";
            break;
        case ResponseDomain::OrderedCategories: {
            const std::size_t r = family.parameters<OcatParams>().n_categories;
            const double top = static_cast<double>(r);
            // round() takes halves away from zero; NaN fails both comparisons.
            row = first_failing_row(y, [top](double v) {
                // For example, with r = 3, 3.5 rounds to 4 and fails, and 0.5 rounds to 1 and
                // passes.
                const double c = std::round(v);
                return !(c >= 1.0 && c <= top);
            });
            // Ocat builds its own message, so it never reaches the shared one below.
            if (row == y.size()) return {};
            return fail_invalid("Ocat requires y to be an integer in 1..=" + std::to_string(r) + "; got y=" +
                                format_double(y[row]) + " at row " + std::to_string(row));
        }
    }
    if (row == y.size()) return {};
    // The message is the display name, then the requirement, then the failing value and its row.
    return fail_invalid(std::string(display_name(family.kind)) + requirement + format_double(y[row]) +
                        " at row " + std::to_string(row));
}

}  // namespace pelun
