#include "design/sliced_basis_sums.hpp"

#include <algorithm>
#include <cmath>

namespace pelun {

BasisSums sliced_basis_sums(std::size_t n, std::size_t w, const BasisSlice& slice, bool with_norm) {
    BasisSums sums{Vector(w, 0.0), 0.0};
    Vector buffer(std::min(n, basis_slice_rows) * w);
    for (std::size_t first = 0; first < n; first += basis_slice_rows) {
        const std::size_t rows = std::min(basis_slice_rows, n - first);
        const std::span<double> values = std::span<double>(buffer).first(rows * w);
        slice(first, values);
        for (std::size_t r = 0; r < rows; ++r) {
            const double* row = values.data() + r * w;
            for (std::size_t j = 0; j < w; ++j) sums.column_sums[j] += row[j];
            if (!with_norm) continue;
            double abs_sum = 0.0;
            for (std::size_t j = 0; j < w; ++j) abs_sum += std::abs(row[j]);
            sums.infinity_norm = std::max(sums.infinity_norm, abs_sum);
        }
    }
    return sums;
}

}  // namespace pelun
