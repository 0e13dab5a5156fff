// The one table of response families: a row per family with everything the
// rest of the system asks of it by kind (its Python names, link, scale rule,
// response domain, parameters and fit path). Predicates, name lookups,
// messages and docstrings are read from here; adding a family means adding
// its row (and its file with its parameters and per-observation formulas).
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "family/elf.hpp"
#include "family/family_arguments.hpp"
#include "family/link.hpp"
#include "family/negbin.hpp"
#include "family/ocat.hpp"
#include "family/tdist.hpp"
#include "family/tweedie.hpp"
#include "util/error.hpp"

namespace pelun {

enum class FamilyKind {
    Gaussian,
    Bernoulli,
    QuasiBinomial,
    Poisson,
    QuasiPoisson,
    Gamma,
    InverseGaussian,
    NegBin,
    TDist,
    Tweedie,
    Ocat,
    Elf,
};

// How the scale of a fit is obtained.
enum class ScaleKind {
    Fixed,           // 1 (Bernoulli, Poisson)
    Estimated,       // profiled from the closed-form fit (Gaussian)
    Pearson,         // Pearson statistic over residual degrees of freedom
    FamilySpecific,  // set by the family's own fit path (shape families, Ocat, ELF)
};

// The values a response may take.
enum class ResponseDomain {
    Any,           // no check
    NonNegative,   // y ≥ 0; NaN passes
    UnitInterval,  // 0 ≤ y ≤ 1; NaN fails
    Positive,      // y > 0; NaN passes
    OrderedCategories,  // y rounds (halves away from zero) to one of 1 … R; NaN fails
};

// The driver that fits a family.
enum class FitPath {
    Standard,            // Newton search over ρ, closed form or PIRLS
    ShapeAware,          // joint search over ρ and the shape parameters
    OrderedCategorical,  // estimated cut-points, full-Newton inner fit
    Quantile,            // extended log-F, damped Newton inner fit
};

// The parameters of a family: one struct per family that has any, declared
// with its defaults in the family's own header.
struct NoParams {
    bool operator==(const NoParams&) const = default;
};
using FamilyParams = std::variant<NoParams, NegBinParams, TDistParams, TweedieParams, OcatParams, ElfParams>;

// Reads a family's parameters from the arguments of `fit`, applying the
// defaults and the checks that come before the design is built.
using ReadParameters = Result<FamilyParams> (*)(const FamilyArguments&);
// The optional arguments a family reads, with their defaults, as one line of
// the docstring of `fit`.
using DescribeParameters = std::string (*)();
// The checks of a family's starting values that come after the design, rows
// and weights-length checks and before the response checks.
using CheckStartValues = Result<void> (*)(const FamilyParams&);

struct FamilyRow {
    FamilyKind kind;
    std::string_view display_name;  // in messages: "Poisson", "QuasiBinomial", "ELF"
    std::string_view constructor;   // the family value's constructor: "poisson_log"
    // The names `fit` and `fit_additive` accept, exactly: the name, then an
    // alias or "".
    std::array<std::string_view, 2> names;
    // How the list of additive families in `fit_additive`'s refusal shows
    // this family; "" for a family that is not fitted additively.
    std::string_view additive_listing;
    LinkKind link;
    ScaleKind scale;
    ResponseDomain domain;
    FitPath path;
    ReadParameters read_parameters;
    DescribeParameters describe_parameters;  // nullptr for a family without parameters
    CheckStartValues check_start_values;     // nullptr when there is nothing to check there
};

namespace family_table_detail {

Result<FamilyParams> no_parameters(const FamilyArguments&);

template <class Params, Result<Params> (*Read)(const FamilyArguments&)>
Result<FamilyParams> read_into_variant(const FamilyArguments& arguments) {
    auto params = Read(arguments);
    if (!params) return fail(std::move(params.error()));
    return FamilyParams{std::move(*params)};
}

template <class Params, Result<void> (*Check)(const Params&)>
Result<void> check_in_variant(const FamilyParams& params) {
    return Check(std::get<Params>(params));
}

}  // namespace family_table_detail

// Rows in the order in which messages and the docstring of `fit` list the
// families.
inline constexpr std::array<FamilyRow, 12> family_table = {{
    {FamilyKind::Gaussian, "Gaussian", "gaussian_identity", {"gaussian", ""}, "gaussian", LinkKind::Identity,
     ScaleKind::Estimated, ResponseDomain::Any, FitPath::Standard, &family_table_detail::no_parameters, nullptr, nullptr},
    {FamilyKind::Bernoulli, "Bernoulli", "bernoulli_logit", {"bernoulli", "binomial"}, "bernoulli/binomial",
     LinkKind::Logit, ScaleKind::Fixed, ResponseDomain::UnitInterval, FitPath::Standard,
     &family_table_detail::no_parameters, nullptr, nullptr},
    {FamilyKind::Poisson, "Poisson", "poisson_log", {"poisson", ""}, "poisson", LinkKind::Log, ScaleKind::Fixed,
     ResponseDomain::NonNegative, FitPath::Standard, &family_table_detail::no_parameters, nullptr, nullptr},
    {FamilyKind::QuasiPoisson, "QuasiPoisson", "quasipoisson_log", {"quasipoisson", ""}, "quasipoisson",
     LinkKind::Log, ScaleKind::Pearson, ResponseDomain::NonNegative, FitPath::Standard,
     &family_table_detail::no_parameters, nullptr, nullptr},
    {FamilyKind::QuasiBinomial, "QuasiBinomial", "quasibinomial_logit", {"quasibinomial", ""}, "quasibinomial",
     LinkKind::Logit, ScaleKind::Pearson, ResponseDomain::UnitInterval, FitPath::Standard,
     &family_table_detail::no_parameters, nullptr, nullptr},
    {FamilyKind::Gamma, "Gamma", "gamma_log", {"gamma", ""}, "gamma", LinkKind::Log, ScaleKind::Pearson,
     ResponseDomain::Positive, FitPath::Standard, &family_table_detail::no_parameters, nullptr, nullptr},
    {FamilyKind::InverseGaussian, "InverseGaussian", "inverse_gaussian_log", {"inverse_gaussian", "inverse.gaussian"},
     "inverse_gaussian", LinkKind::Log, ScaleKind::Pearson, ResponseDomain::Positive, FitPath::Standard,
     &family_table_detail::no_parameters, nullptr, nullptr},
    {FamilyKind::NegBin, "NegBin", "negbin_log", {"negbin", "nb"}, "", LinkKind::Log, ScaleKind::FamilySpecific,
     ResponseDomain::NonNegative, FitPath::ShapeAware,
     &family_table_detail::read_into_variant<NegBinParams, &read_negbin_parameters>, &describe_negbin_parameters,
     &family_table_detail::check_in_variant<NegBinParams, &check_negbin_start_values>},
    {FamilyKind::TDist, "TDist", "tdist_identity", {"tdist", "scat"}, "", LinkKind::Identity,
     ScaleKind::FamilySpecific, ResponseDomain::Any, FitPath::ShapeAware,
     &family_table_detail::read_into_variant<TDistParams, &read_tdist_parameters>, &describe_tdist_parameters,
     &family_table_detail::check_in_variant<TDistParams, &check_tdist_start_values>},
    {FamilyKind::Tweedie, "Tweedie", "tweedie_log", {"tweedie", "tw"}, "", LinkKind::Log, ScaleKind::FamilySpecific,
     ResponseDomain::NonNegative, FitPath::ShapeAware,
     &family_table_detail::read_into_variant<TweedieParams, &read_tweedie_parameters>,
     &describe_tweedie_parameters,
     &family_table_detail::check_in_variant<TweedieParams, &check_tweedie_start_values>},
    {FamilyKind::Ocat, "Ocat", "ocat_identity", {"ocat", ""}, "", LinkKind::Identity, ScaleKind::FamilySpecific,
     ResponseDomain::OrderedCategories, FitPath::OrderedCategorical,
     &family_table_detail::read_into_variant<OcatParams, &read_ocat_parameters>, &describe_ocat_parameters,
     &family_table_detail::check_in_variant<OcatParams, &check_ocat_start_values>},
    {FamilyKind::Elf, "ELF", "elf_identity", {"elf", "quantile"}, "", LinkKind::Identity, ScaleKind::FamilySpecific,
     ResponseDomain::Any, FitPath::Quantile, &family_table_detail::read_into_variant<ElfParams, &read_elf_parameters>,
     &describe_elf_parameters, &family_table_detail::check_in_variant<ElfParams, &check_elf_start_values>},
}};

namespace family_table_detail {

constexpr std::size_t count_rows(FamilyKind kind) {
    std::size_t count = 0;
    for (const FamilyRow& row : family_table) count += row.kind == kind ? 1 : 0;
    return count;
}

constexpr bool one_row_per_kind() {
    for (const FamilyRow& row : family_table)
        if (count_rows(row.kind) != 1) return false;
    return family_table.size() == static_cast<std::size_t>(FamilyKind::Elf) + 1;
}

// Only the standard path fits additive models, and every such family is
// listed in the refusal message.
constexpr bool additive_listing_matches_path() {
    for (const FamilyRow& row : family_table)
        if (row.additive_listing.empty() != (row.path != FitPath::Standard)) return false;
    return true;
}

}  // namespace family_table_detail

static_assert(family_table_detail::one_row_per_kind(), "family_table needs exactly one row per FamilyKind");

// The row of `kind`.
constexpr const FamilyRow& family_row(FamilyKind kind) {
    for (const FamilyRow& row : family_table)
        if (row.kind == kind) return row;
    return family_table.front();  // unreachable: every kind has its row
}
static_assert(family_table_detail::additive_listing_matches_path(),
              "additive_listing must be set exactly for the standard families");

// The row whose names include `name` (exact, case-sensitive); nullptr for
// any other text.
const FamilyRow* find_family(std::string_view name);

// True when `fit_additive` fits the family (the standard path).
constexpr bool fits_additively(FamilyKind kind) { return family_row(kind).path == FitPath::Standard; }

// find_family, restricted to the families `fit_additive` fits.
const FamilyRow* find_additive_family(std::string_view name);

// "gaussian, bernoulli, …, elf": the first name of every family, in table order.
std::string family_names_list();

// "gaussian, bernoulli/binomial, …, inverse_gaussian": the additive families.
std::string additive_families_list();

}  // namespace pelun
