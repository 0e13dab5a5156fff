#include "fit/data_checks.hpp"

#include <cmath>
#include <string>

#include "util/format.hpp"

namespace pelun {

namespace {

// Every y finite; the family's domain check has already reported the values
// outside its domain, so this catches the rest (NaN and ±inf where the domain
// lets them through, and any non-finite y of an unrestricted family).
Result<void> check_finite_response(VectorView y) {
    for (std::size_t r = 0; r < y.size(); ++r)
        if (!std::isfinite(y[r]))
            return fail_invalid("y must be finite (got y[" + std::to_string(r) + "] = " + format_double(y[r]) + ")");
    return {};
}

// Every weight finite and ≥ 0, and at least one of them positive: a negative
// weight has no meaning, and with no positive weight there is nothing to fit.
Result<void> check_weights(const Vector& weights) {
    std::size_t zeros = 0;
    for (std::size_t r = 0; r < weights.size(); ++r) {
        const double w = weights[r];
        if (!std::isfinite(w) || w < 0.0)
            return fail_invalid("weights must be finite and non-negative (got weights[" + std::to_string(r) +
                                "] = " + format_double(w) + ")");
        if (w == 0.0) ++zeros;
    }
    if (!weights.empty() && zeros == weights.size())
        return fail_invalid("weights must not all be zero (got " + std::to_string(zeros) + " zero weights)");
    return {};
}

}  // namespace

Result<void> check_fit_data(const Family& family, std::size_t rows, VectorView y,
                            const std::optional<Vector>& weights) {
    if (rows != y.size())
        return fail_invalid("x and y must have the same number of rows; got x.nrows()=" + std::to_string(rows) +
                            ", y.len()=" + std::to_string(y.size()));
    if (weights && weights->size() != rows)
        return fail_invalid("prior_weights length must match x rows; got weights.len()=" +
                            std::to_string(weights->size()) + ", x.nrows()=" + std::to_string(rows));
    if (const CheckStartValues check = family_row(family.kind).check_start_values; check != nullptr)
        if (auto start = check(family.params); !start) return start;
    if (auto domain = check_response(family, y); !domain) return domain;
    if (auto finite = check_finite_response(y); !finite) return finite;
    if (weights) return check_weights(*weights);
    return {};
}

Result<void> check_offset(std::optional<std::span<const double>> offset, std::size_t rows,
                          std::string_view matrix) {
    if (!offset) return {};
    const std::string name(matrix);
    if (offset->size() != rows)
        return fail_invalid("offset length must match " + name + " rows; got offset.len()=" +
                            std::to_string(offset->size()) + ", " + name + ".nrows()=" + std::to_string(rows));
    for (std::size_t r = 0; r < offset->size(); ++r)
        if (!std::isfinite((*offset)[r]))
            return fail_invalid("offset must be finite (got offset[" + std::to_string(r) +
                                "] = " + format_double((*offset)[r]) + ")");
    return {};
}

}  // namespace pelun
