/*
 * Writes each alternative of the Predictor variant as a JSON object tagged by "kind" and reads it
 * back. Each payload type has a key table, write_field and read_field overloads chosen by its
 * field enum, and a stored_problem check. keys_of selects the right ones, so write_payload and
 * read_payload can be written once for all kinds. read_predictor reads an object twice, first for
 * its tag and then, after rewinding, for the fields of that kind. Additive predictors recurse
 * through write_predictor and read_terms. Every structural problem is reported at the predictor's
 * opening brace.
 */
#include "persistence/predictor_json.hpp"

#include <cmath>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "basis/cr_spline.hpp"
#include "design/predictor_shape.hpp"
#include "persistence/array_json.hpp"
#include "persistence/json_numbers.hpp"
#include "persistence/json_walk.hpp"
#include "util/format.hpp"

namespace pelun {

namespace {

// The predictor kinds by their tag.
enum class PredictorKind { cr, re, cr_stable, additive, tensor, linear, factor };
// find casts a name's index to PredictorKind, so the tags must stay in enumerator order; the
// static_assert checks only the count and that the names are distinct.
constexpr auto predictor_tags =
    name_table<PredictorKind>({"cr", "re", "cr_stable", "additive", "tensor", "linear", "factor"});
static_assert(names_each_once(predictor_tags, PredictorKind::factor));

// Every predictor object holds its tag under "kind"; the first reading of
// the object looks for that key alone.
enum class TagField { kind };
// With UnknownKeys::Skip this one-key table makes walk_object pass over every other member and
// still require "kind" exactly once.
constexpr auto tag_key = name_table<TagField>({"kind"});
static_assert(names_each_once(tag_key, TagField::kind));

// The reader's wording of a shape problem:
// "{kind} predictor: {field} must be {rule} for {knot counts} knots; got {rows} × {cols}".
std::string shape_message(std::string_view kind, const ShapeProblem& problem, std::string_view rule,
                          const std::string& knot_counts) {
    // For example: "cr predictor: centring must be k × (k − 1) for k = 5 knots; got " followed by
    // the stored shape's text.
    return std::string(kind) + " predictor: " + std::string(problem.field) + " must be " + std::string(rule) +
           " for " + knot_counts + " knots; got " + shape_text(problem.actual);
}

// knot_count("k", 5) gives "k = 5".
std::string knot_count(std::string_view name, std::size_t k) { return std::string(name) + " = " + std::to_string(k); }

// A spline's knots once its matrices fit them: evaluation takes the knots as
// given, so knots a design builder cannot place are refused on reading.
std::optional<std::string> knots_problem(std::string_view kind, const Vector& knots) {
    auto valid = validate_knots(knots);
    if (valid) return std::nullopt;
    return std::string(kind) + " predictor: invalid knots: " + valid.error().text;
}

// "[0, 2]"
std::string index_list(const std::vector<std::size_t>& indices) {
    std::string out = "[";
    // index_list({0, 2}) gives "[0, 2]"; an empty list gives "[]".
    for (std::size_t i = 0; i < indices.size(); ++i) out += (i > 0 ? ", " : "") + std::to_string(indices[i]);
    return out + "]";
}

// Each kind below has the keys of its object (the tag "kind" first), the
// writer and the reader of each field, and the reader's check of the whole
// (stored_problem). The reader skips "kind": read_predictor read it first,
// to choose the kind.

// --- cr ---------------------------------------------------------------------

enum class CrField { kind, knots, centring };
constexpr auto cr_keys = name_table<CrField>({"kind", "knots", "centring"});
static_assert(names_each_once(cr_keys, CrField::centring));
// Overloading on the payload type lets the generic write_payload and read_payload find this table.
constexpr const auto& keys_of(const CrPredictor&) { return cr_keys; }

void write_field(JsonWriter& w, const CrPredictor& p, CrField field) {
    switch (field) {
        // write_object emits the keys in table order, so the tag is always the first member
        // written.
        case CrField::kind: return w.string(predictor_tags[PredictorKind::cr]);
        case CrField::knots: return write_vector(w, p.knots);
        case CrField::centring: return write_matrix(w, p.centring);
    }
}

JsonResult<void> read_field(JsonReader& r, CrPredictor& p, CrField field) {
    switch (field) {
        // The tag is skipped because read_predictor has already read it and used it to choose this
        // overload.
        case CrField::kind: return r.skip_value();
        case CrField::knots: return read_vector(r, p.knots);
        case CrField::centring: return read_matrix(r, p.centring);
    }
    // Field values only come from table indices, so the switch above covers every case.
    std::unreachable();
}

std::optional<std::string> stored_problem(const CrPredictor& p) {
    const auto problem = find_shape_problem(p);
    // Knots are validated only after the shapes fit them. For 5 knots, centring must be 5 × 4.
    if (!problem) return knots_problem("cr", p.knots);
    return shape_message("cr", *problem, "k × (k − 1)", knot_count("k", p.knots.size()));
}

// --- re ---------------------------------------------------------------------

enum class ReField { kind, levels };
constexpr auto re_keys = name_table<ReField>({"kind", "levels"});
static_assert(names_each_once(re_keys, ReField::levels));
constexpr const auto& keys_of(const RePredictor&) { return re_keys; }

void write_field(JsonWriter& w, const RePredictor& p, ReField field) {
    switch (field) {
        case ReField::kind: return w.string(predictor_tags[PredictorKind::re]);
        case ReField::levels: return write_float_list(w, p.levels);
    }
}

JsonResult<void> read_field(JsonReader& r, RePredictor& p, ReField field) {
    switch (field) {
        case ReField::kind: return r.skip_value();
        case ReField::levels: return read_float_list(r, p.levels);
    }
    std::unreachable();
}

// The builder keeps the distinct values of a finite column in ascending
// order, and looking a value up relies on that order.
std::optional<std::string> levels_problem(std::string_view kind, const std::vector<double>& levels) {
    // Each level is checked for NaN before it is compared, so the comparison never involves a NaN.
    // !(a < b) rejects both repeated and descending values; an empty list passes.
    const std::string rule = std::string(kind) + " predictor: levels must be strictly increasing and not NaN; got ";
    const auto level = [&](std::size_t i) { return "levels[" + std::to_string(i) + "]=" + format_double(levels[i]); };
    for (std::size_t i = 0; i < levels.size(); ++i) {
        if (std::isnan(levels[i])) return rule + level(i);
        // For example, levels [1, 3, 3] fail at levels[2]=3 after levels[1]=3.
        if (i > 0 && !(levels[i - 1] < levels[i])) return rule + level(i) + " after " + level(i - 1);
    }
    return std::nullopt;
}

std::optional<std::string> stored_problem(const RePredictor& p) { return levels_problem("re", p.levels); }

// --- linear and factor ------------------------------------------------------

enum class LinearField { kind };
constexpr auto linear_keys = name_table<LinearField>({"kind"});
static_assert(names_each_once(linear_keys, LinearField::kind));
constexpr const auto& keys_of(const LinearPredictor&) { return linear_keys; }

// The object is always {"kind": "linear"}, so the writer ignores the field value.
void write_field(JsonWriter& w, const LinearPredictor&, LinearField) { w.string(predictor_tags[PredictorKind::linear]); }

JsonResult<void> read_field(JsonReader& r, LinearPredictor&, LinearField) { return r.skip_value(); }

// A linear predictor stores nothing beyond its tag, so there is nothing to check.
std::optional<std::string> stored_problem(const LinearPredictor&) { return std::nullopt; }

enum class FactorField { kind, levels };
constexpr auto factor_keys = name_table<FactorField>({"kind", "levels"});
static_assert(names_each_once(factor_keys, FactorField::levels));
constexpr const auto& keys_of(const FactorPredictor&) { return factor_keys; }

void write_field(JsonWriter& w, const FactorPredictor& p, FactorField field) {
    switch (field) {
        case FactorField::kind: return w.string(predictor_tags[PredictorKind::factor]);
        case FactorField::levels: return write_float_list(w, p.levels);
    }
}

JsonResult<void> read_field(JsonReader& r, FactorPredictor& p, FactorField field) {
    switch (field) {
        case FactorField::kind: return r.skip_value();
        case FactorField::levels: return read_float_list(r, p.levels);
    }
    std::unreachable();
}

// A factor is coded against its first level, so it has at least two.
std::optional<std::string> stored_problem(const FactorPredictor& p) {
    // The count is checked before the order, so a single level reports the count and not the
    // ordering.
    if (p.levels.size() < 2)
        return "factor predictor: levels must hold at least two values; got " + std::to_string(p.levels.size());
    return levels_problem("factor", p.levels);
}

// --- cr_stable --------------------------------------------------------------

enum class CrStableField { kind, knots, centring, reparam_v };
constexpr auto cr_stable_keys = name_table<CrStableField>({"kind", "knots", "centring", "reparam_v"});
static_assert(names_each_once(cr_stable_keys, CrStableField::reparam_v));
constexpr const auto& keys_of(const CrStablePredictor&) { return cr_stable_keys; }

void write_field(JsonWriter& w, const CrStablePredictor& p, CrStableField field) {
    switch (field) {
        case CrStableField::kind: return w.string(predictor_tags[PredictorKind::cr_stable]);
        case CrStableField::knots: return write_vector(w, p.knots);
        case CrStableField::centring: return write_matrix(w, p.centring);
        case CrStableField::reparam_v: return write_matrix(w, p.reparam_v);
    }
}

JsonResult<void> read_field(JsonReader& r, CrStablePredictor& p, CrStableField field) {
    switch (field) {
        case CrStableField::kind: return r.skip_value();
        case CrStableField::knots: return read_vector(r, p.knots);
        case CrStableField::centring: return read_matrix(r, p.centring);
        case CrStableField::reparam_v: return read_matrix(r, p.reparam_v);
    }
    std::unreachable();
}

std::optional<std::string> stored_problem(const CrStablePredictor& p) {
    const auto problem = find_shape_problem(p);
    if (!problem) return knots_problem("cr_stable", p.knots);
    // The problem's field name tells which rule to quote: reparam_v is square with k − 1 rows, and
    // centring is k × (k − 1).
    const bool reparam_v = problem->field == cr_stable_keys[CrStableField::reparam_v];
    return shape_message("cr_stable", *problem, reparam_v ? "(k − 1) × (k − 1)" : "k × (k − 1)",
                         knot_count("k", p.knots.size()));
}

// --- additive ---------------------------------------------------------------

enum class AdditiveField { kind, term_predictors, cols_used, term_col_ranges };
constexpr auto additive_keys =
    name_table<AdditiveField>({"kind", "term_predictors", "cols_used", "term_col_ranges"});
static_assert(names_each_once(additive_keys, AdditiveField::term_col_ranges));
constexpr const auto& keys_of(const AdditivePredictor&) { return additive_keys; }

void write_field(JsonWriter& w, const AdditivePredictor& p, AdditiveField field) {
    switch (field) {
        case AdditiveField::kind: return w.string(predictor_tags[PredictorKind::additive]);
        case AdditiveField::term_predictors:
            w.begin_array();
            // Each term is written through write_predictor, so nested terms carry their own tag.
            for (const Predictor& term : p.term_predictors) write_predictor(w, term);
            return w.end_array();
        case AdditiveField::cols_used: return write_index_lists(w, p.cols_used);
        case AdditiveField::term_col_ranges: return write_column_ranges(w, p.term_col_ranges);
    }
}

// Each term goes through read_predictor, including its own stored_problem check, before it is
// added, so only terms that passed their checks are kept.
JsonResult<void> read_terms(JsonReader& r, std::vector<Predictor>& terms) {
    return walk_array(r, [&]() -> JsonResult<void> {
        auto term = read_predictor(r);
        if (!term) return propagate(term);
        terms.push_back(std::move(*term));
        return {};
    });
}

JsonResult<void> read_field(JsonReader& r, AdditivePredictor& p, AdditiveField field) {
    switch (field) {
        case AdditiveField::kind: return r.skip_value();
        case AdditiveField::term_predictors: return read_terms(r, p.term_predictors);
        case AdditiveField::cols_used: return read_index_lists(r, p.cols_used);
        case AdditiveField::term_col_ranges: return read_column_ranges(r, p.term_col_ranges);
    }
    std::unreachable();
}

// The term blocks follow the intercept column in term order, each as wide as
// the columns its term's predictor builds, so that they tile the model matrix.
std::optional<std::string> column_ranges_problem(const AdditivePredictor& p) {
    const auto range_text = [&](std::size_t i) {
        return "[" + std::to_string(p.term_col_ranges[i].first) + ", " + std::to_string(p.term_col_ranges[i].second) +
               "] for term " + std::to_string(i);
    };
    for (std::size_t i = 0; i < p.term_col_ranges.size(); ++i) {
        const auto [first, last] = p.term_col_ranges[i];
        if (i == 0 && first != 1)
            return "additive predictor: term_col_ranges must start at column 1; got " + range_text(i);
        if (i > 0 && first != p.term_col_ranges[i - 1].second)
            return "additive predictor: term_col_ranges must be consecutive; got " + range_text(i) + " after " +
                   range_text(i - 1);
        // Empty or reversed ranges are refused before the width test, so last − first below cannot
        // wrap.
        if (last <= first) return "additive predictor: term_col_ranges must not be empty; got " + range_text(i);
        // Indexing term_predictors[i] is in range because stored_problem checked that the sizes
        // match before calling this.
        const std::size_t width = model_matrix_columns(p.term_predictors[i]) - 1;
        if (last - first != width)
            return "additive predictor: term_col_ranges must span the " + std::to_string(width) +
                   " columns of the term's block; got " + range_text(i);
    }
    return std::nullopt;
}

std::optional<std::string> stored_problem(const AdditivePredictor& p) {
    const std::size_t terms = p.term_predictors.size();
    // The three lists must have equal lengths before the loop below indexes them together.
    if (p.cols_used.size() != terms || p.term_col_ranges.size() != terms)
        return "additive predictor: " + std::to_string(terms) + " term predictors need as many cols_used and "
               "term_col_ranges entries; got " + std::to_string(p.cols_used.size()) + " and " +
               std::to_string(p.term_col_ranges.size());
    for (std::size_t i = 0; i < terms; ++i) {
        // A tensor term reads its two columns itself; any other term is
        // evaluated on the single column it names.
        const std::size_t expected = std::holds_alternative<TensorPredictor>(p.term_predictors[i].value) ? 2 : 1;
        if (p.cols_used[i].size() != expected)
            return "additive predictor: term " + std::to_string(i) + " must name " + std::to_string(expected) +
                   (expected == 1 ? " column" : " columns") + " in cols_used; got " +
                   std::to_string(p.cols_used[i].size());
        if (const auto* tensor = std::get_if<TensorPredictor>(&p.term_predictors[i].value)) {
            const std::vector<std::size_t> columns = {tensor->col_a, tensor->col_b};
            // The order counts: cols_used must be exactly [col_a, col_b], not the reverse.
            if (p.cols_used[i] != columns)
                return "additive predictor: term " + std::to_string(i) + " must name its tensor's columns " +
                       index_list(columns) + " in cols_used; got " + index_list(p.cols_used[i]);
        }
    }
    return column_ranges_problem(p);
}

// --- tensor -----------------------------------------------------------------

// A margin's basis by its name.
constexpr auto margin_bases = name_table<MarginBasis>({"cr"});
// MarginBasis::Cr is the last enumerator, so the table covers the whole enum.
static_assert(names_each_once(margin_bases, MarginBasis::Cr));

enum class TensorField { kind, col_a, col_b, bs_a, bs_b, knots_a, knots_b, xp_a, xp_b, centring };
constexpr auto tensor_keys = name_table<TensorField>(
    {"kind", "col_a", "col_b", "bs_a", "bs_b", "knots_a", "knots_b", "xp_a", "xp_b", "centring"});
static_assert(names_each_once(tensor_keys, TensorField::centring));
constexpr const auto& keys_of(const TensorPredictor&) { return tensor_keys; }

void write_field(JsonWriter& w, const TensorPredictor& p, TensorField field) {
    switch (field) {
        case TensorField::kind: return w.string(predictor_tags[PredictorKind::tensor]);
        case TensorField::col_a: return w.unsigned_value(p.col_a);
        case TensorField::col_b: return w.unsigned_value(p.col_b);
        case TensorField::bs_a: return w.string(margin_bases[p.bs_a]);
        case TensorField::bs_b: return w.string(margin_bases[p.bs_b]);
        case TensorField::knots_a: return write_vector(w, p.knots_a);
        case TensorField::knots_b: return write_vector(w, p.knots_b);
        case TensorField::xp_a: return write_matrix(w, p.xp_a);
        case TensorField::xp_b: return write_matrix(w, p.xp_b);
        case TensorField::centring: return write_matrix(w, p.centring);
    }
}

JsonResult<void> read_margin_basis(JsonReader& r, MarginBasis& out) {
    auto name = r.read_string();
    if (!name) return propagate(name);
    const auto basis = margin_bases.find(*name);
    // A known string that names no basis is refused with the list of accepted names.
    if (!basis)
        return fail_at(r, r.token_offset(),
                       "unknown variant " + quoted(*name) + ", expected " + name_list(margin_bases.names));
    out = *basis;
    return {};
}

JsonResult<void> read_field(JsonReader& r, TensorPredictor& p, TensorField field) {
    switch (field) {
        case TensorField::kind: return r.skip_value();
        case TensorField::col_a: return read_index(r, p.col_a);
        case TensorField::col_b: return read_index(r, p.col_b);
        case TensorField::bs_a: return read_margin_basis(r, p.bs_a);
        case TensorField::bs_b: return read_margin_basis(r, p.bs_b);
        case TensorField::knots_a: return read_vector(r, p.knots_a);
        case TensorField::knots_b: return read_vector(r, p.knots_b);
        case TensorField::xp_a: return read_matrix(r, p.xp_a);
        case TensorField::xp_b: return read_matrix(r, p.xp_b);
        case TensorField::centring: return read_matrix(r, p.centring);
    }
    std::unreachable();
}

// A tensor term reads two distinct columns; evaluation needs valid margin
// knots and takes them as given, so a damaged frame is refused here instead.
std::optional<std::string> stored_problem(const TensorPredictor& p) {
    // Distinct columns are checked before the shapes, so this error takes precedence.
    if (p.col_a == p.col_b)
        return "tensor predictor: col_a and col_b must be distinct columns; got col_a = col_b = " +
               std::to_string(p.col_a);
    const auto problem = find_shape_problem(p);
    if (!problem) return std::nullopt;
    // A non-empty knots_error means the margin's knots failed validation, not that a shape is
    // wrong.
    if (!problem->knots_error.empty())
        return "tensor predictor: invalid " + std::string(problem->field) + ": " + problem->knots_error;
    const std::string k_a = knot_count("k_a", p.knots_a.size()), k_b = knot_count("k_b", p.knots_b.size());
    // The field name chooses the rule; any other field is the centring.
    if (problem->field == tensor_keys[TensorField::xp_a]) return shape_message("tensor", *problem, "k_a × k_a", k_a);
    if (problem->field == tensor_keys[TensorField::xp_b]) return shape_message("tensor", *problem, "k_b × k_b", k_b);
    // For k_a = 4 and k_b = 5, centring must be 20 × 19.
    return shape_message("tensor", *problem, "(k_a·k_b) × (k_a·k_b − 1)", k_a + " and " + k_b);
}

// --- every kind -------------------------------------------------------------

template <class Payload>
void write_payload(JsonWriter& w, const Payload& p) {
    // write_object writes every key in table order, and write_field is chosen by the type of the
    // field enum.
    write_object(w, keys_of(p), [&](auto field) { write_field(w, p, field); });
}

// The fields of one kind, then the check of the whole, whose failure is
// reported at the predictor's opening brace `start`.
template <class Payload>
JsonResult<Predictor> read_payload(JsonReader& r, std::size_t start) {
    Payload p;
    // Unknown keys are skipped, but walk_object still requires every key in the table, including
    // "kind".
    auto end = walk_object(r, keys_of(p), UnknownKeys::Skip, [&](auto field) { return read_field(r, p, field); });
    if (!end) return propagate(end);
    // The whole payload is checked only after its object has been read completely, and the error
    // points back at the opening brace.
    if (auto problem = stored_problem(p)) return fail_at(r, start, *problem);
    return Predictor{std::move(p)};
}

}  // namespace

void write_predictor(JsonWriter& w, const Predictor& predictor) {
    std::visit([&](const auto& payload) { write_payload(w, payload); }, predictor.value);
}

// The tag may come anywhere in the object, so the object is read twice: once
// for "kind" (checking its syntax and skipping the rest), then for the fields
// of the kind it names.
JsonResult<Predictor> read_predictor(JsonReader& r) {
    auto next = r.peek();
    if (!next) return propagate(next);
    // A value that is not an object fails here, before any mark is taken.
    if (*next != JsonKind::Object) return std::unexpected(r.type_error("a predictor object"));
    const std::size_t start = r.token_offset();
    // The mark is taken at the opening brace, so rewinding lets the second pass read the same
    // object from its start.
    const JsonReader::Mark mark = r.mark();

    std::string tag;
    std::size_t tag_offset = 0;
    // A "kind" that is not a string fails inside read_string. All other members, including nested
    // predictors, are only skipped in this pass.
    auto tagged = walk_object(r, tag_key, UnknownKeys::Skip, [&](TagField) -> JsonResult<void> {
        auto value = r.read_string();
        if (!value) return propagate(value);
        tag = std::move(*value);
        tag_offset = r.token_offset();
        return {};
    });
    if (!tagged) return propagate(tagged);
    const auto kind = predictor_tags.find(tag);
    // A tag that names no kind is reported where the tag was read, not at the brace.
    if (!kind)
        return fail_at(r, tag_offset,
                       "unknown variant " + quoted(tag) + ", expected one of " + name_list(predictor_tags.names));

    // The second pass rereads every member; its read_field skips "kind" again, and the check at
    // the end reports at `start`.
    r.rewind(mark);
    switch (*kind) {
        case PredictorKind::cr: return read_payload<CrPredictor>(r, start);
        case PredictorKind::re: return read_payload<RePredictor>(r, start);
        case PredictorKind::cr_stable: return read_payload<CrStablePredictor>(r, start);
        case PredictorKind::additive: return read_payload<AdditivePredictor>(r, start);
        case PredictorKind::tensor: return read_payload<TensorPredictor>(r, start);
        case PredictorKind::linear: return read_payload<LinearPredictor>(r, start);
        case PredictorKind::factor: return read_payload<FactorPredictor>(r, start);
    }
    std::unreachable();
}

}  // namespace pelun
