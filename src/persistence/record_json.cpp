/*
 * Writes and reads a FittedGam as one JSON object keyed by its field names. RecordField and
 * record_keys pair each field with its key by position. write_field and read_field dispatch on the
 * enum, while write_object and walk_object drive them across the table. read_record decodes every
 * field and notes where each value starts. It then runs find_record_problem on the whole fit and
 * reports any disagreement at the start of the named field's value.
 */
#include "persistence/record_json.hpp"

#include <array>
#include <string>
#include <utility>

#include "design/predictor_shape.hpp"
#include "persistence/array_json.hpp"
#include "persistence/json_numbers.hpp"
#include "persistence/json_walk.hpp"
#include "persistence/predictor_json.hpp"
#include "persistence/record_consistency.hpp"

namespace pelun {

namespace {

// FittedGam's fields in declaration order, which is the writing order.
enum class RecordField {
    // The enumerator order must match record_keys, since an enumerator's value is also its index
    // into value_offsets.
    beta, rho, lambda, scale, edf_total, edf_per_term, n,
    n_iters, converged, reml_value, predictor, vcov, link_kind, shape_params,
};
constexpr auto record_keys = name_table<RecordField>({
    "beta", "rho", "lambda", "scale", "edf_total", "edf_per_term", "n",
    "n_iters", "converged", "reml_value", "predictor", "vcov", "link_kind", "shape_params",
});
// FittedGam has 14 fields: one added there needs its key, writer and reader here.
static_assert(record_keys.size() == 14, "one key per field of FittedGam");
static_assert(names_each_once(record_keys, RecordField::shape_params), "one distinct key per RecordField");

void write_field(JsonWriter& w, const FittedGam& fit, RecordField field) {
    switch (field) {
        case RecordField::beta: return write_vector(w, fit.beta);
        case RecordField::rho: return write_vector(w, fit.rho);
        case RecordField::lambda: return write_vector(w, fit.lambda);
        case RecordField::scale: return w.number(fit.scale);
        case RecordField::edf_total: return w.number(fit.edf_total);
        case RecordField::edf_per_term: return write_vector(w, fit.edf_per_term);
        // Counts are written as unsigned integers and read back with read_index.
        case RecordField::n: return w.unsigned_value(fit.n);
        case RecordField::n_iters: return w.unsigned_value(fit.n_iters);
        case RecordField::converged: return w.bool_value(fit.converged);
        case RecordField::reml_value: return w.number(fit.reml_value);
        case RecordField::predictor: return write_predictor(w, fit.predictor);
        case RecordField::vcov: return write_matrix(w, fit.vcov);
        // The link is stored by name and read back with link_kind_from_name; a name that does not
        // map is refused in read_link_kind.
        case RecordField::link_kind: return w.string(link_kind_name(fit.link_kind));
        case RecordField::shape_params: return write_vector(w, fit.shape_params);
    }
}

// Adapts a value-returning reader to the out-parameter form read_field uses; on failure `out` is
// left untouched.
JsonResult<void> read_flag(JsonReader& r, bool& out) {
    auto flag = r.read_bool();
    if (!flag) return propagate(flag);
    out = *flag;
    return {};
}

JsonResult<void> read_predictor_into(JsonReader& r, Predictor& out) {
    auto predictor = read_predictor(r);
    if (!predictor) return propagate(predictor);
    out = std::move(*predictor);
    return {};
}

JsonResult<void> read_vcov(JsonReader& r, Matrix& out) {
    // Peeking first positions the reader at the value's first token, so token_offset gives where
    // the matrix begins. Any shape error is then reported there.
    auto next = r.peek();
    if (!next) return propagate(next);
    const std::size_t at = r.token_offset();
    if (auto read = read_matrix(r, out); !read) return read;
    // For example, a 2 × 3 matrix is refused here with its shape. Agreement with beta's length, p
    // × p, is checked later by find_record_problem.
    if (!out.is_square())
        return fail_at(r, at, "vcov must be square; got " + shape_text(MatrixShape{out.rows(), out.cols()}));
    return {};
}

JsonResult<void> read_link_kind(JsonReader& r, LinkKind& out) {
    auto name = r.read_string();
    if (!name) return propagate(name);
    const auto link = link_kind_from_name(*name);
    if (!link)
        return fail_at(r, r.token_offset(),
                       "unknown variant " + quoted(*name) + ", expected one of `Identity`, `Log`, `Logit`");
    out = *link;
    return {};
}

JsonResult<void> read_field(JsonReader& r, FittedGam& fit, RecordField field) {
    switch (field) {
        case RecordField::beta: return read_vector(r, fit.beta);
        case RecordField::rho: return read_vector(r, fit.rho);
        case RecordField::lambda: return read_vector(r, fit.lambda);
        case RecordField::scale: return read_float(r, fit.scale);
        case RecordField::edf_total: return read_float(r, fit.edf_total);
        case RecordField::edf_per_term: return read_vector(r, fit.edf_per_term);
        case RecordField::n: return read_index(r, fit.n);
        case RecordField::n_iters: return read_index(r, fit.n_iters);
        case RecordField::converged: return read_flag(r, fit.converged);
        case RecordField::reml_value: return read_float(r, fit.reml_value);
        case RecordField::predictor: return read_predictor_into(r, fit.predictor);
        case RecordField::vcov: return read_vcov(r, fit.vcov);
        case RecordField::link_kind: return read_link_kind(r, fit.link_kind);
        case RecordField::shape_params: return read_vector(r, fit.shape_params);
    }
    // Every enumerator returns inside the switch, so only a value outside the enum could reach
    // this line.
    std::unreachable();
}

}  // namespace

void write_record(JsonWriter& w, const FittedGam& fit) {
    write_object(w, record_keys, [&](RecordField field) { write_field(w, fit, field); });
}

JsonResult<FittedGam> read_record(JsonReader& r) {
    // Fields are filled as their keys arrive. The returned fit is only complete because
    // walk_object requires each key once.
    FittedGam fit;
    // Where each field's value starts, to point a disagreement between fields
    // at the one found wrong.
    std::array<std::size_t, record_keys.size()> value_offsets{};
    // Unknown keys are skipped rather than refused, so a frame with extra keys still reads.
    auto end = walk_object(r, record_keys, UnknownKeys::Skip, [&](RecordField field) -> JsonResult<void> {
        auto next = r.peek();
        if (!next) return propagate(next);
        // Indexed by the enumerator's value. Because every field is required, each slot is set
        // once walk_object succeeds.
        value_offsets[static_cast<std::size_t>(field)] = r.token_offset();
        return read_field(r, fit, field);
    });
    if (!end) return propagate(end);
    // The cross-field checks need every field decoded, so they can only run after the whole object
    // is read.
    if (auto problem = find_record_problem(fit)) {
        const auto field = record_keys.find(problem->field);
        // The problem's field name is looked up in the key table. If it is not found, the error
        // falls back to the offset carried by walk_object's result.
        return fail_at(r, field ? value_offsets[static_cast<std::size_t>(*field)] : *end, problem->message);
    }
    return fit;
}

}  // namespace pelun
