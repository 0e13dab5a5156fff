// The response family of a fit as a plain value: which family and its
// parameters. What goes with a kind (display name, link, kind of scale,
// response domain, fit path) is read from the family table.
#pragma once

#include <cstddef>
#include <string_view>
#include <variant>

#include "family/family_table.hpp"
#include "family/link.hpp"
#include "linalg/views.hpp"
#include "util/error.hpp"

namespace pelun {

// A family and its parameters: `params` holds the parameter struct of `kind`
// (NoParams for the families without any). Values are built by the
// constructors below, which do not validate: the fit drivers check
// user-supplied parameters.
struct Family {
    FamilyKind kind = FamilyKind::Gaussian;
    FamilyParams params;

    // The parameters of `kind`; asking for another family's struct is a
    // programming error.
    template <class Params>
    const Params& parameters() const {
        return std::get<Params>(params);
    }

    bool operator==(const Family&) const = default;
};

Family gaussian_identity();
Family bernoulli_logit();
Family quasibinomial_logit();
Family poisson_log();
Family quasipoisson_log();
Family gamma_log();
Family inverse_gaussian_log();
Family negbin_log(double theta);
Family tdist_identity(double nu, double sigma2);
Family tweedie_log(double p, double phi);
Family ocat_identity(std::size_t n_categories);
Family elf_identity(double tau, double sigma, double lambda);

// The family of `row` with its parameters read from the arguments of `fit`
// (defaults applied, the checks that precede the design run).
Result<Family> make_family(const FamilyRow& row, const FamilyArguments& arguments);

// The family's name as it appears in messages: "Poisson", "QuasiBinomial",
// "InverseGaussian", "NegBin", ... (the member name; "ELF" for Elf).
constexpr std::string_view display_name(FamilyKind kind) { return family_row(kind).display_name; }
constexpr LinkKind link_kind(FamilyKind kind) { return family_row(kind).link; }
constexpr ScaleKind scale_kind(FamilyKind kind) { return family_row(kind).scale; }
constexpr ResponseDomain response_domain(FamilyKind kind) { return family_row(kind).domain; }

// Checks the response against the family's domain, rows in order from 0; the
// first failing row gives InvalidParameter, e.g.
// "Poisson requires y ≥ 0; got y=-1 at row 3".
Result<void> check_response(const Family& family, VectorView y);

}  // namespace pelun
