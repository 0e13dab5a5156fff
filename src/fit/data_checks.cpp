#include "fit/data_checks.hpp"

#include <string>

namespace pelun {

Result<void> check_fit_data(const Family& family, std::size_t rows, VectorView y,
                            const std::optional<Vector>& weights) {
    if (rows != y.size())
        return fail_invalid("x and y must have the same number of rows; got x.nrows()=" + std::to_string(rows) +
                            ", y.len()=" + std::to_string(y.size()));
    if (weights && weights->size() != rows)
        return fail_invalid("prior_weights length must match x rows; got weights.len()=" +
                            std::to_string(weights->size()) + ", x.nrows()=" + std::to_string(rows));
    return check_response(family, y);
}

}  // namespace pelun
