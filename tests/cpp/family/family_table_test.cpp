// The family table: name lookup, and each family's arguments reaching the
// right parameter with its default when absent.
#include "family/family_table.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "family/family.hpp"

namespace pelun {
namespace {

// Every non-empty name must be new to the set and must resolve back to a row of the same kind, so
// an alias shared by two rows, or a lookup that lands on another family's row, fails here. Empty
// entries in a row's names are skipped, but each row's first name must be present.
TEST(FamilyTable, EveryNameFindsItsOwnRowAndNoNameIsShared) {
    std::set<std::string_view> seen;
    for (const FamilyRow& row : family_table) {
        SCOPED_TRACE(std::string(row.display_name));
        ASSERT_FALSE(row.names[0].empty());
        for (const std::string_view name : row.names) {
            if (name.empty()) continue;
            EXPECT_TRUE(seen.insert(name).second) << name << " names two families";
            ASSERT_NE(find_family(name), nullptr) << name;
            EXPECT_EQ(find_family(name)->kind, row.kind) << name;
        }
    }
}

// Lookup does no case folding, trimming or mapping of spaces to separators: capitalised, padded or
// space-separated forms, and the empty string, all return null.
TEST(FamilyTable, LookupIsExact) {
    for (const std::string_view name : {"", "Gaussian", "gaussian ", " poisson", "inverse gaussian", "NB"})
        EXPECT_EQ(find_family(name), nullptr) << '"' << name << '"';
    // Additive fits take the standard families under any of their names and
    // nothing else.
    EXPECT_EQ(find_additive_family("inverse.gaussian")->kind, FamilyKind::InverseGaussian);
    // The additive lookup takes "binomial" as an alias, and it resolves to the Bernoulli kind.
    EXPECT_EQ(find_additive_family("binomial")->kind, FamilyKind::Bernoulli);
    // Except "unknown", these are names that find_family resolves elsewhere in this file (nb,
    // tdist, tw, ocat, quantile), so the additive lookup rejects them even though they are real
    // families.
    for (const std::string_view name : {"nb", "tdist", "tw", "ocat", "quantile", "unknown"})
        EXPECT_EQ(find_additive_family(name), nullptr) << name;
}

// Records a failure with the error text instead of stopping, and returns a default Family when
// construction fails, so the caller's equality check also fails.
Family family_named(std::string_view name, const FamilyArguments& arguments) {
    const FamilyRow* row = find_family(name);
    EXPECT_NE(row, nullptr) << name;
    auto family = make_family(*row, arguments);
    EXPECT_TRUE(family.has_value()) << name << ": " << (family ? "" : family.error().text);
    return family.value_or(Family{});
}

// Each argument gets a value no other argument has, so if one is routed to the wrong parameter
// (theta into nu, say) the built family differs and the equality fails.
TEST(FamilyTable, EachArgumentReachesItsOwnParameter) {
    FamilyArguments given;
    given.theta = 3.0;
    given.nu = 7.0;
    given.sigma2 = 0.5;
    given.tweedie_p = 1.25;
    given.tweedie_phi = 4.0;
    given.r = 6;
    given.tau = 0.9;
    given.elf_sigma = 0.3;
    given.elf_lambda = 0.2;
    EXPECT_EQ(family_named("nb", given), negbin_log(3.0));
    EXPECT_EQ(family_named("scat", given), tdist_identity(7.0, 0.5));
    EXPECT_EQ(family_named("tw", given), tweedie_log(1.25, 4.0));
    EXPECT_EQ(family_named("ocat", given), ocat_identity(6));
    EXPECT_EQ(family_named("quantile", given), elf_identity(0.9, 0.3, 0.2));
    // Families without parameters ignore every argument.
    EXPECT_EQ(family_named("quasipoisson", given), quasipoisson_log());
}

// Defaults as checked: θ = 2, ν = 5 with σ² = 1, power 1.5 with φ = 1, and τ = 0.5 with σ and λ at
// 0. ocat has no default for r, so building it is an error with this exact text.
TEST(FamilyTable, AbsentArgumentsTakeTheDefaults) {
    FamilyArguments none;
    EXPECT_EQ(family_named("negbin", none), negbin_log(2.0));
    EXPECT_EQ(family_named("tdist", none), tdist_identity(5.0, 1.0));
    EXPECT_EQ(family_named("tweedie", none), tweedie_log(1.5, 1.0));
    EXPECT_EQ(family_named("elf", none), elf_identity(0.5, 0.0, 0.0));
    auto ocat = make_family(*find_family("ocat"), none);
    ASSERT_FALSE(ocat.has_value());
    EXPECT_EQ(ocat.error().text, "family='ocat' requires r=K (number of ordered categories, K >= 3)");
}

// Both lists are comma-joined in table order; the additive list joins a row's names with a slash
// and holds only the seven standard families.
TEST(FamilyTable, ListsFollowTheTableOrder) {
    EXPECT_EQ(family_names_list(),
              "gaussian, bernoulli, poisson, quasipoisson, quasibinomial, gamma, inverse_gaussian, negbin, tdist, "
              "tweedie, ocat, elf");
    EXPECT_EQ(additive_families_list(),
              "gaussian, bernoulli/binomial, poisson, quasipoisson, quasibinomial, gamma, inverse_gaussian");
}

}  // namespace
}  // namespace pelun
