/*
 * Reads and writes the numbers and lists of numbers in a stored fit. Each list reader appends to
 * `out` through walk_array. It creates each element with emplace_back and then has the scalar
 * reader fill it in place. Floats and indices are the leaves that the array, matrix and predictor
 * readers build on.
 */
#include "persistence/json_numbers.hpp"

#include <array>
#include <limits>

#include "persistence/json_errors.hpp"
#include "persistence/json_walk.hpp"

namespace pelun {

JsonResult<double> read_float(JsonReader& r) {
    // A fit may hold NaN (or ±inf, written as null too); null reads as NaN.
    auto null = r.try_null();
    // try_null consumes a null token if one is next, so a null is never passed on to read_double.
    if (!null) return propagate(null);
    if (*null) return std::numeric_limits<double>::quiet_NaN();
    return r.read_double();
}

JsonResult<void> read_float(JsonReader& r, double& out) {
    auto x = read_float(r);
    if (!x) return propagate(x);
    out = *x;
    return {};
}

JsonResult<void> read_index(JsonReader& r, std::size_t& out) {
    auto value = r.read_unsigned();
    if (!value) return propagate(value);
    out = static_cast<std::size_t>(*value);
    return {};
}

void write_float_list(JsonWriter& w, std::span<const double> values) {
    w.begin_array();
    for (const double x : values) w.number(x);
    w.end_array();
}

JsonResult<void> read_float_list(JsonReader& r, std::vector<double>& out) {
    // Each element starts as 0.0 and is overwritten by read_float.
    return walk_array(r, [&] { return read_float(r, out.emplace_back()); });
}

void write_index_lists(JsonWriter& w, const std::vector<std::vector<std::size_t>>& lists) {
    w.begin_array();
    for (const auto& list : lists) {
        w.begin_array();
        for (const std::size_t i : list) w.unsigned_value(i);
        w.end_array();
    }
    w.end_array();
}

JsonResult<void> read_index_lists(JsonReader& r, std::vector<std::vector<std::size_t>>& out) {
    return walk_array(r, [&] {
        std::vector<std::size_t>& list = out.emplace_back();
        // The inner list is created before its elements are read, so an empty inner array still
        // adds an empty list.
        return walk_array(r, [&] { return read_index(r, list.emplace_back()); });
    });
}

void write_column_ranges(JsonWriter& w, const std::vector<std::pair<std::size_t, std::size_t>>& ranges) {
    w.begin_array();
    for (const auto& [first, last] : ranges) {
        w.begin_array();
        w.unsigned_value(first);
        w.unsigned_value(last);
        w.end_array();
    }
    w.end_array();
}

JsonResult<void> read_column_ranges(JsonReader& r, std::vector<std::pair<std::size_t, std::size_t>>& out) {
    return walk_array(r, [&]() -> JsonResult<void> {
        auto next = r.peek();
        if (!next) return propagate(next);
        // Records where the pair starts, so every shape error points at its opening bracket and
        // not at the offending element.
        const std::size_t pair_start = r.token_offset();
        const auto not_a_pair = [&] {
            return fail_at(r, pair_start, "a column range must be a pair [first, last_exclusive]");
        };
        std::array<std::size_t, 2> bounds{};
        std::size_t count = 0;
        auto read = walk_array(r, [&]() -> JsonResult<void> {
            // A third element is refused before it is read, and the count check after the walk
            // catches shorter arrays. For example, [1, 4, 7] fails at its third element and [3]
            // fails with count 1.
            if (count == bounds.size()) return not_a_pair();
            return read_index(r, bounds[count++]);
        });
        // The walk already returns JsonResult<void>, so its error can be returned unchanged.
        if (!read) return read;
        if (count != bounds.size()) return not_a_pair();
        out.emplace_back(bounds[0], bounds[1]);
        return {};
    });
}

}  // namespace pelun
