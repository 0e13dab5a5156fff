/*
 * Builds the model matrix and penalties of an additive model from a list of term specifications.
 * `build_additive_design` first checks every spec against the covariate matrix without allocating:
 * columns in range, no covariate shared by terms whose coefficients would then be unidentifiable,
 * and sizes that `check_design_size` accepts. Each term is then built by the `build_term` overload
 * its spec selects, giving a `BuiltTerm`. The blocks are placed after the intercept column in term
 * order, and each penalty is embedded at full p × p size with its rank and log pseudo-determinant;
 * a tensor term's two penalties are also grouped. In the compact form no blocks are formed, and
 * `with_compact_form` builds the matrix from the finished predictor instead.
 */
#include "design/additive_design.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "design/compact_design.hpp"
#include "design/cr_design.hpp"
#include "design/cr_stable_design.hpp"
#include "design/design_size.hpp"
#include "design/parametric_terms.hpp"
#include "design/penalty.hpp"
#include "design/re_design.hpp"
#include "design/tensor_design.hpp"

namespace pelun {

namespace {

// One term as built, before it is placed in the model matrix.
struct BuiltTerm {
    // The predictor of this term alone; it is later moved into the additive predictor's list of
    // terms.
    Predictor predictor;
    std::size_t width = 0;          // w, its columns in the model matrix
    Matrix block;                   // n × w; empty in the compact form
    std::vector<Matrix> penalties;  // w × w each, in smoothing-parameter order
};

// The covariate columns a spec reads: both of a tensor term's columns, and one for every other
// kind. The result serves the range check and the identifiability check, and is stored as the
// predictor's `cols_used`.
std::vector<std::size_t> columns_read(const TermSpec& term_spec) {
    return std::visit(
        [](const auto& s) -> std::vector<std::size_t> {
            if constexpr (std::is_same_v<std::decay_t<decltype(s)>, TensorTermSpec>) return {s.col_a, s.col_b};
            else return {s.col};
        },
        term_spec);
}

Result<BuiltTerm> build_term(const CrTermSpec& term_spec, MatrixView x, ModelForm form) {
    auto term = build_cr_term(x, term_spec.col, term_spec.k, form);
    if (!term) return fail(term.error());
    // The width comes from the centring's columns rather than from k, so it matches the block the
    // builder returned.
    const std::size_t width = term->centring.cols();
    BuiltTerm built{Predictor{CrPredictor{std::move(term->knots), std::move(term->centring)}}, width,
                    std::move(term->basis), {}};
    built.penalties.push_back(std::move(term->penalty));
    return built;
}

Result<BuiltTerm> build_term(const CrStableTermSpec& term_spec, MatrixView x, ModelForm form) {
    auto term = build_cr_stable_term(x, term_spec.col, term_spec.k, form);
    if (!term) return fail(term.error());
    // The width is the reparameterisation's columns, since it is applied after the centring;
    // `cr_stable_term_block` forms the same product.
    const std::size_t width = term->reparam_v.cols();
    BuiltTerm built{Predictor{CrStablePredictor{std::move(term->knots), std::move(term->centring),
                                                std::move(term->reparam_v)}},
                    width, std::move(term->basis), {}};
    built.penalties.push_back(std::move(term->penalty));
    return built;
}

Result<BuiltTerm> build_term(const ReTermSpec& term_spec, MatrixView x, ModelForm form) {
    auto term = build_re_term(x, term_spec.col, form);
    if (!term) return fail(term.error());
    const std::size_t levels = term->levels.size();
    BuiltTerm built{Predictor{RePredictor{std::move(term->levels)}}, levels, std::move(term->indicator), {}};
    // One identity penalty over the levels, so every level's coefficient is shrunk alike, and the
    // penalty has full rank.
    built.penalties.push_back(Matrix::identity(levels));
    return built;
}

Result<BuiltTerm> build_term(const TensorTermSpec& term_spec, MatrixView x, ModelForm form) {
    auto term = build_tensor_term(x, term_spec.col_a, term_spec.col_b, term_spec.k_a, term_spec.k_b, form);
    if (!term) return fail(term.error());
    const std::size_t width = term->centring.cols();
    // The tensor predictor keeps both columns, both margins' knots and transforms, and the
    // centring, which is everything the compact form reads back.
    TensorPredictor predictor;
    predictor.col_a = term_spec.col_a;
    predictor.col_b = term_spec.col_b;
    predictor.bs_a = MarginBasis::Cr;
    predictor.bs_b = MarginBasis::Cr;
    predictor.knots_a = std::move(term->knots_a);
    predictor.knots_b = std::move(term->knots_b);
    predictor.xp_a = std::move(term->xp_a);
    predictor.xp_b = std::move(term->xp_b);
    predictor.centring = std::move(term->centring);
    BuiltTerm built{Predictor{std::move(predictor)}, width, std::move(term->basis), {}};
    // The penalties are pushed in smoothing-parameter order, first margin then second, and the
    // design's penalty indices follow this order.
    built.penalties.push_back(std::move(term->penalty_a));
    built.penalties.push_back(std::move(term->penalty_b));
    return built;
}

Result<BuiltTerm> build_term(const LinearTermSpec& term_spec, MatrixView x, ModelForm form) {
    // In the compact form only the column is checked and no block is allocated; the compact matrix
    // later takes the column itself as its weights.
    if (form == ModelForm::Compact) {
        if (auto checked = check_linear_column(x, term_spec.col); !checked) return fail(checked.error());
        return BuiltTerm{Predictor{LinearPredictor{}}, 1, Matrix(), {}};
    }
    auto block = build_linear_block(x, term_spec.col);
    if (!block) return fail(block.error());
    return BuiltTerm{Predictor{LinearPredictor{}}, 1, std::move(*block), {}};
}

Result<BuiltTerm> build_term(const FactorTermSpec& term_spec, MatrixView x, ModelForm form) {
    auto term = build_factor_term(x, term_spec.col, form);
    if (!term) return fail(term.error());
    // One column for each level but the first, against which the factor is coded. There is no
    // penalty, so the whole term adds to the null space.
    const std::size_t width = term->levels.size() - 1;
    return BuiltTerm{Predictor{FactorPredictor{std::move(term->levels)}}, width, std::move(term->indicator), {}};
}

// What a term will add to the design, known before it is built: its name for
// messages, its columns (saturating at SIZE_MAX, which no memory holds) and
// its penalties.
struct TermSize {
    std::string name;
    std::size_t width = 0;
    // Smoothing parameters the term adds; 0 for the unpenalized linear and factor terms.
    std::size_t penalties = 1;
};

// Sums and products saturate at SIZE_MAX, so an absurd k or level count gives a size error instead
// of wrapping to a small number that would pass the check.
std::size_t saturating_add(std::size_t a, std::size_t b) {
    std::size_t out = 0;
    return __builtin_add_overflow(a, b, &out) ? SIZE_MAX : out;
}

std::size_t saturating_mul(std::size_t a, std::size_t b) {
    std::size_t out = 0;
    return __builtin_mul_overflow(a, b, &out) ? SIZE_MAX : out;
}

std::string column_text(std::size_t col) { return "(column " + std::to_string(col) + ")"; }

TermSize term_size(const CrTermSpec& s, std::size_t i, MatrixView) {
    // The width is estimated as k − 1 columns; k = 0 stays 0 instead of wrapping, and the builder
    // then reports it.
    return {"cr term " + std::to_string(i) + " " + column_text(s.col) + " with k = " + std::to_string(s.k),
            s.k > 0 ? s.k - 1 : 0, 1};
}

TermSize term_size(const CrStableTermSpec& s, std::size_t i, MatrixView) {
    return {"cr_stable term " + std::to_string(i) + " " + column_text(s.col) + " with k = " + std::to_string(s.k),
            s.k > 0 ? s.k - 1 : 0, 1};
}

TermSize term_size(const ReTermSpec& s, std::size_t i, MatrixView x) {
    // A column that fails its own checks adds nothing here; the term builder
    // reports it.
    const auto levels = re_levels(x, s.col);
    const std::size_t count = levels ? levels->size() : 0;
    return {"re term " + std::to_string(i) + " " + column_text(s.col) + " with " + std::to_string(count) + " levels",
            count, 1};
}

TermSize term_size(const TensorTermSpec& s, std::size_t i, MatrixView) {
    // Example: margins of 10 and 10 give 100 products and 99 columns. A product that overflowed
    // stays SIZE_MAX instead of having 1 taken off.
    const std::size_t product = saturating_mul(s.k_a, s.k_b);
    return {"te term " + std::to_string(i) + " (columns " + std::to_string(s.col_a) + ", " + std::to_string(s.col_b) +
                ") with margins (" + std::to_string(s.k_a) + ", " + std::to_string(s.k_b) + ")",
            product == SIZE_MAX ? SIZE_MAX : (product > 0 ? product - 1 : 0), 2};
}

TermSize term_size(const LinearTermSpec& s, std::size_t i, MatrixView) {
    // One column and no penalty.
    return {"linear term " + std::to_string(i) + " " + column_text(s.col), 1, 0};
}

TermSize term_size(const FactorTermSpec& s, std::size_t i, MatrixView x) {
    const auto levels = re_levels(x, s.col);
    const std::size_t count = levels ? levels->size() : 0;
    // A factor of 4 levels adds 3 columns; a column whose levels cannot be read counts 0.
    return {"factor term " + std::to_string(i) + " " + column_text(s.col) + " with " + std::to_string(count) +
                " levels",
            count > 0 ? count - 1 : 0, 0};
}

// Two terms of one covariate that can describe the same function of it make
// the coefficients unidentifiable: a cr, cr_stable or linear term each holds
// the linear function in its span unpenalized, a tensor term holds the
// linear function of each of its columns unpenalized, and a factor holds
// every function of its column. So a column may enter at most one of the cr,
// cr_stable and linear terms, a linear term's column no tensor term, and a
// factored column no other term.
Result<void> check_identifiable(std::span<const TermSpec> terms) {
    // Each kind's name serves both in the error message and as the key of the clash rules.
    const auto kind = [](const TermSpec& t) -> std::string_view {
        return std::visit(
            [](const auto& s) -> std::string_view {
                using S = std::decay_t<decltype(s)>;
                if constexpr (std::is_same_v<S, CrTermSpec>) return "cr";
                if constexpr (std::is_same_v<S, CrStableTermSpec>) return "cr_stable";
                if constexpr (std::is_same_v<S, ReTermSpec>) return "re";
                if constexpr (std::is_same_v<S, LinearTermSpec>) return "linear";
                if constexpr (std::is_same_v<S, FactorTermSpec>) return "factor";
                return "te";
            },
            t);
    };
    const auto holds_linear = [](std::string_view k) { return k == "cr" || k == "cr_stable" || k == "linear"; };
    // Every rule is symmetric in a and b. Example: cr with linear clashes, and anything with
    // factor clashes; cr with te, re with cr, re with re and re with te do not.
    const auto clash = [&](std::string_view a, std::string_view b) {
        if (a == "factor" || b == "factor") return true;
        if (a == "te" || b == "te") return a == "linear" || b == "linear";
        return holds_linear(a) && holds_linear(b);
    };
    // Each pair i < j is compared once, and the first clash, ordered by j and then by i, ends the
    // check.
    for (std::size_t j = 0; j < terms.size(); ++j) {
        for (std::size_t i = 0; i < j; ++i) {
            const std::string_view a = kind(terms[i]), b = kind(terms[j]);
            // Two tensor terms never clash, so their columns are not compared at all.
            if (a == "te" && b == "te") continue;
            for (const std::size_t col : columns_read(terms[i])) {
                const std::vector<std::size_t> other = columns_read(terms[j]);
                if (std::find(other.begin(), other.end(), col) == other.end() || !clash(a, b)) continue;
                return fail_invalid("column " + std::to_string(col) + " enters both term " + std::to_string(i) +
                                    " (" + std::string(a) + ") and term " + std::to_string(j) + " (" +
                                    std::string(b) + "); the same covariate in two such terms is not identifiable");
            }
        }
    }
    return {};
}

// Every term alone, then the whole design, must fit in memory before any
// term's matrices are allocated.
Result<void> check_additive_size(std::span<const TermSpec> terms, MatrixView x) {
    const std::size_t n = x.rows();
    // p starts at 1 for the intercept; m counts the smoothing parameters.
    std::size_t p = 1, m = 0;
    for (std::size_t i = 0; i < terms.size(); ++i) {
        const TermSize size = std::visit([&](const auto& s) { return term_size(s, i, x); }, terms[i]);
        // A term alone is checked with the intercept column added, so one oversized term is named
        // in the message before the totals are.
        const std::size_t alone = saturating_add(size.width, 1);
        if (auto fits = check_design_size(size.name, n, alone, size.penalties); !fits) return fits;
        p = saturating_add(p, size.width);
        m += size.penalties;
    }
    return check_design_size("additive design of " + std::to_string(terms.size()) + " terms with " +
                                 std::to_string(p) + " coefficients and " + std::to_string(m) + " penalties",
                             n, p, m);
}

}  // namespace

Result<Design> build_additive_design(std::span<const TermSpec> terms, MatrixView x, ModelForm form) {
    if (terms.empty()) return fail_invalid("Additive design needs at least one term (got 0)");

    // The columns each term reads, kept in the predictor so that the compact form reads the same
    // columns again.
    std::vector<std::vector<std::size_t>> cols_used;
    cols_used.reserve(terms.size());
    for (std::size_t i = 0; i < terms.size(); ++i) {
        cols_used.push_back(columns_read(terms[i]));
        for (const std::size_t col : cols_used.back())
            if (col >= x.cols())
                return fail_invalid("Additive term " + std::to_string(i) + " reads column " + std::to_string(col) +
                                    " but x has only " + std::to_string(x.cols()) + " columns");
    }
    if (auto identifiable = check_identifiable(terms); !identifiable) return fail(identifiable.error());
    if (auto size = check_additive_size(terms, x); !size) return fail(size.error());

    std::vector<BuiltTerm> built;
    built.reserve(terms.size());
    for (const TermSpec& term_spec : terms) {
        // The overload is chosen by the spec's kind. The first failing term stops the build, and
        // the terms built so far are dropped.
        auto term = std::visit([&](const auto& s) { return build_term(s, x, form); }, term_spec);
        if (!term) return fail(term.error());
        built.push_back(std::move(*term));
    }

    AdditivePredictor predictor;
    predictor.cols_used = std::move(cols_used);
    std::vector<Matrix> blocks;
    blocks.reserve(built.size());
    // Column 0 is the intercept, so the term blocks start at 1. Example: a cr term of width 9
    // followed by a linear term gets the ranges [1, 10) and [10, 11), and p ends at 11.
    std::size_t p = 1;
    for (BuiltTerm& term : built) {
        predictor.term_col_ranges.emplace_back(p, p + term.width);
        p += term.width;
        blocks.push_back(std::move(term.block));
    }

    Design design;
    // In the dense form the model matrix is formed from the blocks after the intercept. Clearing
    // the blocks next frees them before the penalties are embedded.
    if (form == ModelForm::Dense) design.x = intercept_and_blocks(x.rows(), blocks, 0);
    blocks.clear();
    // Terms have disjoint columns, so the rank of the summed penalties is the
    // sum over terms; within a term of several penalties it is the rank of
    // their sum.
    std::size_t rank_sum = 0;
    for (std::size_t i = 0; i < built.size(); ++i) {
        const std::size_t first = predictor.term_col_ranges[i].first;
        std::vector<std::size_t> members;
        std::size_t term_rank = 0;
        for (const Matrix& block_penalty : built[i].penalties) {
            // The penalty is placed at the term's first column in the p × p size, so its index in
            // `design.penalties` is that of its smoothing parameter.
            Matrix penalty = embed_penalty(block_penalty, p, first);
            const auto summary = penalty_rank_logdet(penalty);
            if (!summary) return fail(summary.error());
            term_rank += summary->rank;
            // `members` records where this term's penalties sit in the design's list, for the
            // group.
            members.push_back(design.penalties.size());
            design.penalties.push_back(std::move(penalty));
            design.penalty_ranks.push_back(summary->rank);
            design.penalty_logdets.push_back(summary->logdet);
        }
        // A term with several penalties is grouped. The rank of their sum can be below the sum of
        // their ranks, so the group's rank replaces the sum.
        if (members.size() > 1) {
            auto group = make_penalty_group(built[i].penalties, std::move(members));
            if (!group) return fail(std::move(group.error()));
            term_rank = group->rank;
            design.penalty_groups.push_back(std::move(*group));
        }
        rank_sum += term_rank;
        predictor.term_predictors.push_back(std::move(built[i].predictor));
    }
    // Example: p = 11 with ranks summing to 8 gives 3. A rank sum above p gives 0 instead of
    // wrapping.
    design.null_space_dim = p > rank_sum ? p - rank_sum : 0;
    design.predictor = Predictor{std::move(predictor)};
    // The compact matrix is built from the finished predictor, so it sees the same term order and
    // column ranges.
    if (form == ModelForm::Compact) return with_compact_form(std::move(design), x);
    return design;
}

}  // namespace pelun
