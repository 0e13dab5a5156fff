/*
 * Sums the columns of an n × w basis slice by slice, through a callback, into one reused buffer.
 */
#include "design/sliced_basis_sums.hpp"

#include <algorithm>

namespace pelun {

Vector sliced_column_sums(std::size_t n, std::size_t w, const BasisSlice& slice) {
    Vector sums(w, 0.0);
    Vector buffer(std::min(n, basis_slice_rows) * w);
    for (std::size_t first = 0; first < n; first += basis_slice_rows) {
        const std::size_t rows = std::min(basis_slice_rows, n - first);
        // A shorter last slice passes only rows·w values, and the callback takes its row count
        // from their size.
        const std::span<double> values = std::span<double>(buffer).first(rows * w);
        slice(first, values);
        for (std::size_t r = 0; r < rows; ++r) {
            const double* row = values.data() + r * w;
            for (std::size_t j = 0; j < w; ++j) sums[j] += row[j];
        }
    }
    return sums;
}

}  // namespace pelun
