/*
 * Hands the inner loops a contiguous response: the caller's memory where possible, otherwise a
 * copy, or y minus the offset.
 */
#include "fit/contiguous_response.hpp"

namespace pelun {

std::span<const double> contiguous_response(VectorView y, Vector& storage) {
    // A view of size zero or one counts as contiguous, so no copy is made.
    if (y.is_contiguous() || y.size() <= 1) return {y.contiguous_data(), y.size()};
    storage = to_vector(y);
    return storage;
}

std::span<const double> response_less_offset(std::span<const double> y, std::span<const double> offset,
                                             Vector& storage) {
    storage.resize(y.size());
    for (std::size_t i = 0; i < y.size(); ++i) storage[i] = y[i] - offset[i];
    return storage;
}

}  // namespace pelun
