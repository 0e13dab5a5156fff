#include "design/sliced_basis_sums.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "transform/centring.hpp"

namespace pelun {
namespace {

// Magnitudes over twenty orders and both signs, so that summing in any
// other order than row by row changes the last bits.
Matrix spread_values(std::size_t n, std::size_t w) {
    std::mt19937 rng(31);
    std::uniform_real_distribution<double> exponent(-10.0, 10.0);
    std::bernoulli_distribution negative(0.5);
    Matrix a(n, w);
    for (std::size_t i = 0; i < a.size(); ++i)
        a.data()[i] = (negative(rng) ? -1.0 : 1.0) * std::pow(10.0, exponent(rng));
    return a;
}

class SlicedBasisSums : public ::testing::TestWithParam<std::tuple<std::size_t, std::size_t>> {};

// The sums of the whole matrix to the bit, and each slice asked for once,
// in order, none longer than a slice.
TEST_P(SlicedBasisSums, AreTheWholeMatrixSums) {
    const auto [n, w] = GetParam();
    const Matrix a = spread_values(n, w);
    std::size_t next = 0;
    bool in_order = true;
    const BasisSlice slice = [&](std::size_t first, std::span<double> out) {
        const std::size_t rows = out.size() / w;
        in_order = in_order && first == next && rows > 0 && rows <= basis_slice_rows && out.size() == rows * w;
        std::copy(a.data() + first * w, a.data() + (first + rows) * w, out.begin());
        next = first + rows;
    };

    EXPECT_EQ(sliced_column_sums(n, w, slice), column_sums(a));
    EXPECT_TRUE(in_order);
    EXPECT_EQ(next, n);
}

INSTANTIATE_TEST_SUITE_P(Sizes, SlicedBasisSums,
                         ::testing::Combine(::testing::Values(std::size_t{0}, std::size_t{1}, basis_slice_rows - 1,
                                                              basis_slice_rows, basis_slice_rows + 1,
                                                              std::size_t{10'007}),
                                            ::testing::Values(std::size_t{1}, std::size_t{7})),
                         [](const auto& info) {
                             return "n" + std::to_string(std::get<0>(info.param)) + "_w" +
                                    std::to_string(std::get<1>(info.param));
                         });

}  // namespace
}  // namespace pelun
