#include "fit/contiguous_response.hpp"

namespace pelun {

std::span<const double> contiguous_response(VectorView y, Vector& storage) {
    if (y.is_contiguous() || y.size() <= 1) return {y.contiguous_data(), y.size()};
    storage = to_vector(y);
    return storage;
}

}  // namespace pelun
